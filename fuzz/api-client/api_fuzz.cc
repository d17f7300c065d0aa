// API answers through the client: a fake transport hands back the input's
// answer to one of the calls the agent makes, so the body goes through the
// envelope's status rule and the decoding into the call's target. Input:
// one byte choosing the call, one the status, one how the body's length is
// declared, then the body. No error may show the API token, unless the
// answer itself carries it (an error may quote the answer).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "api-client/client.h"
#include "support/fuzz_support.h"

namespace api = rza::api_client;
namespace http = rza::core::http;
using rza::fuzzing::CheckNoSecret;
using rza::fuzzing::Input;

namespace {

constexpr char kToken[] = "Zq9tK7apitoken";

class Answer final : public http::Transport {
 public:
  rza::core::errors::Result<http::Response> Do(const http::Request& req, std::stop_token) override {
    CheckNoSecret(req.url);
    return {response, {}};
  }
  http::Response response;
};

struct Harness {
  Harness() {
    rza::fuzzing::QuietLog();
    rza::fuzzing::Secrets().push_back(kToken);
    api::SetBaseURI("http://api.test:8080");
  }
  std::shared_ptr<Answer> answer = std::make_shared<Answer>();
  api::Client client{kToken, answer};
};

http::Response Response(uint8_t status, uint8_t length, std::string_view body) {
  static constexpr int kStatuses[] = {200, 200, 201, 204, 304, 100, 302, 301, 400, 401, 404, 500};
  http::Response r;
  r.status = kStatuses[status % std::size(kStatuses)];
  r.status_text = status & 0x80 ? "" : "Status";
  if (status & 0x40) r.headers.emplace_back("Location", "http://elsewhere/");
  r.body = std::string(body);
  switch (length % 4) {
    case 0:
      r.content_length = static_cast<int64_t>(body.size());
      break;
    case 1:
      break;  // chunked
    case 2:
      r.content_length = 0;
      break;
    default:
      r.content_length = static_cast<int64_t>(body.size()) + 1;
  }
  return r;
}

void CheckReply(const std::optional<api::ApiResponse>& response,
                const rza::core::errors::Error& err, const http::Response& sent) {
  CheckNoSecret(err.text());
  if (!response) return;
  RZA_FUZZ_CHECK(response->StatusCode == sent.status);
  if (sent.status > 299) RZA_FUZZ_CHECK(err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* h = new Harness;
  Input in(data, size);
  const uint8_t call = in.Byte();
  const uint8_t status = in.Byte();
  const uint8_t length = in.Byte();
  h->answer->response = Response(status, length, in.Rest());
  rza::fuzzing::NoteInput(h->answer->response.body);
  const http::Response& sent = h->answer->response;
  switch (call % 5) {
    case 0: {
      auto r = h->client.Agents.GetConfig(7, "ro-zavur-azereza");
      CheckReply(r.response, r.err, sent);
      if (r.map) {
        for (const auto& [k, v] : *r.map) CheckNoSecret(k + v);
      }
      break;
    }
    case 1: {
      auto r = h->client.Hosts.GetCredentials(7, "divoz");
      CheckReply(r.response, r.err, sent);
      RZA_FUZZ_CHECK(r.map.has_value());
      break;
    }
    case 2: {
      api::ConfigData config;
      auto r = h->client.Agents.ReportConfig(7, "ro-zavur-azereza", config);
      CheckReply(r.response, r.err, sent);
      break;
    }
    case 3: {
      auto r = h->client.Agents.CheckIn(7, "ro-zavur-azereza", api::AgentStatus{});
      CheckReply(r.response, r.err, sent);
      break;
    }
    default: {
      auto r = h->client.Queries.AddSamples(api::QuerySampleBatch{});
      CheckReply(r.response, r.err, sent);
    }
  }
  return 0;
}
