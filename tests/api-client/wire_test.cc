// The API client on the wire: every operation against the project's API test
// server, the answer table against a server that writes raw HTTP answers,
// and the request bodies checked by an independent decoder (Python's gzip
// and json).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "api-client/client.h"
#include "api-client/stats.h"
#include "apiserver/api_server.h"
#include "expect_reply.h"

namespace api = rza::api_client;
namespace http = rza::core::http;
namespace apiserver = rza::testing::apiserver;
using namespace std::chrono_literals;

namespace {

// Drives the API client through the real libcurl transport and checks what crosses the wire,
// against three kinds of peer. WireTest points the process-wide base URI at an in-process API test
// server that records each request, and wraps the real transport in Recording so each body is also
// kept exactly as the client handed it over. The two records are matched index by index, because
// both follow the order in which requests were sent. The answer table starts one RawAnswerServer
// per case and checks how each raw reply becomes a status, an error text and a decoded map. One
// test writes the recorded bodies to files and compares an outside Python script's decoding of
// them with a fixed text. kToken is given both to the server's options and to the client, so a
// request is refused only when a test builds a client with another token.
constexpr char kToken[] = "wire-token-0123456789";

// The transport under test: the process's own (libcurl).
std::shared_ptr<http::Transport> RealTransport() { return http::Default(); }

// Passes requests on and keeps their bodies as sent.
class Recording final : public http::Transport {
 public:
  // Recording shares ownership of the inner transport, which does all of the sending.
  explicit Recording(std::shared_ptr<http::Transport> inner) : inner_(std::move(inner)) {}
  // The body is stored under the mutex before forwarding, so Bodies lists bodies in the order they
  // reached Do. The inner result and the stop token pass through unchanged.
  rza::core::errors::Result<http::Response> Do(const http::Request& req,
                                               std::stop_token st) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      bodies_.push_back(req.body);
    }
    return inner_->Do(req, st);
  }
  // Returns a copy taken under the lock, so a caller can index it while later requests keep
  // appending.
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> g(mu_);
    return bodies_;
  }

 private:
  std::shared_ptr<http::Transport> inner_;
  std::mutex mu_;
  std::vector<std::string> bodies_;
};

class WireTest : public ::testing::Test {
 protected:
  // The members below are built before SetUp runs. The base URI is process-wide, so it must be set
  // here, before any request, for the client to reach this fixture's server.
  void SetUp() override {
    ASSERT_GT(server.Port(), 0);
    api::SetBaseURI(server.BaseURI());
  }
  // The server accepts only kToken as the bearer token, which is the token the fixture's client
  // sends.
  apiserver::Server server{apiserver::Options{kToken}};
  std::shared_ptr<Recording> recording = std::make_shared<Recording>(RealTransport());
  api::Client client{kToken, recording};
};

// Each field is chosen at an edge: Query is the largest uint64, Database holds a byte that is not
// UTF-8, Text holds NUL and control bytes, and Plan lists its keys out of order and includes a
// null.
api::QuerySample Sample() {
  api::QuerySample s;
  s.Query = std::numeric_limits<uint64_t>::max();
  s.Database = std::string("db\xff", 3);  // captured bytes, not UTF-8
  s.User = "u";
  s.Origin = "10.0.0.1";
  s.Host = 9;
  s.Ts = 1700000000;
  s.Latency = 1.5;
  // The explicit length of 9 (7 for "select " plus two bytes) keeps the embedded NUL, which a
  // plain literal would cut off.
  s.Text = std::string("select \x00\x01", 9);
  s.Truncated = true;
  s.Plan = api::Json::parse(R"({"z":1,"a":null})");
  // The expected decoding shows only {"id":"r"}, so the empty second field is left out of the
  // JSON.
  s.FailedRules = std::vector<api::RuleResult>{{"r", ""}};
  return s;
}

TEST_F(WireTest, EveryOperationIsAcceptedAndAnswered) {
  // The preset config and credentials give GetConfig and GetCredentials something to return.
  server.SetConfig({{"log-level", "6"}});
  // The second argument comes back as the X-Qm-Meta-Credential-Type response header, which is
  // checked below.
  server.SetCredentials({{"jolokia", "http://127.0.0.1:8778/jolokia/"}}, "environment");

  api::AgentStatus status{4242, "1.0.0", 10, "abc", 20, {{"connectToDB", "OK", "", 15}}};
  EXPECT_FALSE(client.Agents.CheckIn(12, "ro-zavur-azereza", status).err);
  auto cfg = client.Agents.GetConfig(12, "ro-zavur-azereza");
  EXPECT_FALSE(cfg.err) << cfg.err.text();
  EXPECT_EQ(cfg.map, (api::StringMap{{"log-level", "6"}}));
  api::ConfigData report;
  report.Elems["api-token"] = {"****", true};
  EXPECT_FALSE(client.Agents.ReportConfig(12, "ro-zavur-azereza", report).err);
  EXPECT_FALSE(client.Agents.SendProfile(12, "ro-zavur-azereza", "cpu", "\x01\x02\x03").err);
  api::Event ev;
  ev.UUID = "u1";
  ev.Type = "Agent Startup";
  EXPECT_FALSE(client.Events.Create(ev).err);
  auto creds = client.Hosts.GetCredentials(12, "divoz");
  EXPECT_FALSE(creds.err) << creds.err.text();
  EXPECT_EQ(creds.map, (api::StringMap{{"jolokia", "http://127.0.0.1:8778/jolokia/"}}));
  ASSERT_TRUE(creds.response);
  EXPECT_EQ(creds.response->Get("X-Qm-Meta-Credential-Type"), "environment");
  EXPECT_FALSE(
      client.Queries.AddSamples(std::vector{std::make_shared<api::QuerySample>(Sample())}).err);

  // Requests are listed in arrival order, so index i lines up with both endpoints[i] and
  // recording->Bodies()[i].
  std::vector<apiserver::Recorded> reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 7u);
  const char* endpoints[] = {"checkin", "config",      "config-report", "profile",
                             "events",  "credentials", "samples"};
  for (size_t i = 0; i < reqs.size(); ++i) {
    SCOPED_TRACE(endpoints[i]);
    EXPECT_EQ(reqs[i].refused, "");
    EXPECT_EQ(reqs[i].endpoint, endpoints[i]);
    EXPECT_EQ(reqs[i].Header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(reqs[i].Header("Content-Encoding"), "gzip");
    // The size the server read from the wire equals the body as handed to the transport, so the
    // body is already gzip-compressed before the transport sees it.
    EXPECT_EQ(reqs[i].wire_length, recording->Bodies()[i].size());
  }
  EXPECT_EQ(reqs[1].method, "GET");
  // The GET request still carries a body, which the server decodes to an empty object.
  EXPECT_EQ(reqs[1].body, "{}");
  EXPECT_EQ(reqs[5].method, "GET");
  EXPECT_EQ(reqs[5].query.at("type"), "divoz");
  EXPECT_EQ(reqs[2].query.at("version"), "1");
  EXPECT_EQ(reqs[0].path, "/v2/hosts/12/agents/ro-zavur-azereza/checkin");
}

TEST_F(WireTest, ScriptedAnswers) {
  apiserver::Answer not_found;
  not_found.status = 404;
  not_found.body = R"({"error":"no host"})";
  // Each rule answers one request (count 1). Three identical calls receive the three answers in
  // turn, the newest rule first.
  server.Script("POST", "/v2/events", not_found, 1);
  apiserver::Answer redirect;
  redirect.status = 302;
  redirect.body = "";
  redirect.location = "http://elsewhere/";
  server.Script("POST", "/v2/events", redirect, 1);
  apiserver::Answer slow;
  // Only a delay is set, and the first call succeeds, so a 50 ms wait stays within what the client
  // tolerates.
  slow.delay = 50ms;
  server.Script("POST", "/v2/events", slow, 1);

  // Later rules first: the slow one, then the redirect, then the 404.
  auto a = client.Events.Create(api::Event{});
  EXPECT_FALSE(a.err) << a.err.text();
  auto b = client.Events.Create(api::Event{});
  ASSERT_TRUE(b.response);
  EXPECT_EQ(b.response->StatusCode, 302);
  // A redirect produces both a response and an error; the Location is never requested.
  EXPECT_EQ(b.err.text(), "api-client does not follow HTTP redirects");
  std::optional<api::StringMap> target;
  // MakeRequest is called directly so the 404's JSON body can be decoded into target. Error bodies
  // are decoded as well.
  auto c = client.MakeRequest("POST", "/events", {}, api::ToJson(api::Event{}),
                              api::IntoOptionalMap(target));
  EXPECT_EQ(c.err.text(), "HTTP Status Code: 404 Not Found");
  EXPECT_EQ(target, (api::StringMap{{"error", "no host"}}));
  // All three calls reached the server, with no retry and no extra request for the redirect.
  EXPECT_EQ(server.RequestsTo("events").size(), 3u);
}

TEST_F(WireTest, WrongTokenIsRefused) {
  // The client shares the recording transport and the server but sends a different token.
  api::Client other("not-the-token", recording);
  auto r = other.Events.Create(api::Event{});
  EXPECT_EQ(r.err.text(), "HTTP Status Code: 401 Unauthorized");
  EXPECT_EQ(server.Requests().at(0).refused, "missing or wrong bearer token");
}

TEST_F(WireTest, BodiesDecodeWithAnIndependentDecoder) {
  // The body check depends on the system interpreter, so the test is skipped where it is missing.
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  api::Event ev;
  ev.Start = 1700000000;
  ev.UUID = "0123456789abcdef0123456789abcdef";
  ev.Host = 18446744073709551615ull;
  ev.Type = "Agent Startup";
  ev.Level = "info";
  ev.Message = "ro-zavur-azereza starting version 1.0.0";
  // Return values are ignored: only the recorded bodies matter, and the calls run in the order of
  // the expected output's lines.
  client.Events.Create(ev);
  client.Queries.AddSamples(std::vector{std::make_shared<api::QuerySample>(Sample())});
  // A missing sample list is sent as JSON null (see the third expected line).
  client.Queries.AddSamples(std::nullopt);
  client.Agents.GetConfig(1, "a");
  api::ConfigData report;
  report.Elems["b"] = {"2", false};
  report.Elems["a"] = {"1", true};
  client.Agents.ReportConfig(1, "a", report);
  client.Agents.SendProfile(1, "a", "heap", std::string("\0\xff", 2));
  client.Agents.CheckIn(1, "a", api::AgentStatus{7, "1.0.0", 1, "", 2, {}});

  // The directory name includes the process id, so test processes running at the same time do not
  // share files.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("rza-wire-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // RZA_SOURCE_DIR is a string macro joined to the literal at compile time. The script receives
  // one file per body, in sending order.
  std::string cmd = "/usr/bin/python3 " RZA_SOURCE_DIR "/tests/api-client/decode_bodies.py";
  std::vector<std::string> bodies = recording->Bodies();
  for (size_t i = 0; i < bodies.size(); ++i) {
    std::filesystem::path p = dir / std::to_string(i);
    std::ofstream(p, std::ios::binary) << bodies[i];
    cmd += " " + p.string();
  }
  FILE* out = ::popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string decoded;
  char buf[4096];
  // All output is read to EOF before pclose, so the child never blocks on a full pipe.
  for (size_t n; (n = fread(buf, 1, sizeof buf, out)) > 0;) decoded.append(buf, n);
  int status = ::pclose(out);
  // The files are removed before the assertion, because a failing ASSERT returns early and would
  // leave them behind.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(status, 0) << decoded;

  // Each line is one body. Unset event fields still appear with zero or empty values. host is the
  // largest uint64 as a number, while query is the same value as a string. The byte that is not
  // UTF-8 comes out replaced, and text and the profile bytes appear encoded. Elems keys come out a
  // before b although b was inserted first, while plan keeps z before a.
  const std::string expected =
      R"({"start":1700000000,"uuid":"0123456789abcdef0123456789abcdef","host":18446744073709551615,)"
      R"("type":"Agent Startup","metric":"","duration":0.0,"level":"info","score":0.0,"digest":"0",)"
      R"("message":"ro-zavur-azereza starting version 1.0.0","meta":""})"
      "\n"
      R"([{"query":"18446744073709551615","db":"db�","user":"u","origin":"10.0.0.1",)"
      R"("applicationName":"","host":9,"ts":1700000000,"latency":1.5,"text":"c2VsZWN0IAAB",)"
      R"("truncated":true,"plan":{"z":1,"a":null},"FailedRules":[{"id":"r"}]}])"
      "\n"
      "null\n"
      "{}\n"
      R"({"Elems":{"a":{"Value":"1","Sensitive":true},"b":{"Value":"2","Sensitive":false}}})"
      "\n"
      R"("AP8=")"
      "\n"
      R"({"pid":7,"version":"1.0.0","started":1,"sha":"","ts":2,"tasks":[]})"
      "\n";
  EXPECT_EQ(decoded, expected);
}

// A loopback server that answers every request with fixed raw bytes and then
// closes the connection.
class RawAnswerServer {
 public:
  // Binding to port 0 (sin_port is zeroed by value-initialization) lets the kernel choose a free
  // port, which getsockname reads back. The thread starts last, once port_ is known.
  explicit RawAnswerServer(std::string answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // stop_ is set first. shutdown then wakes the accept4 blocked in Serve, which returns an error
  // and ends the loop, so join does not hang.
  ~RawAnswerServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string BaseURI() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // Connections are served one at a time, and the whole request is read before the fixed answer is
  // written.
  void Serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // Read the head, then as much body as it announces.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      // If the peer closed before the blank line, head_end is npos and the body loop below is
      // skipped.
      size_t head_end = req.find("\r\n\r\n");
      size_t want = 0;
      size_t cl = req.find("Content-Length: ");
      // 16 is the length of "Content-Length: ". For "Content-Length: 9\r\n", stoul reads 9 and
      // stops at the CR. Only this exact spelling of the header is matched.
      if (cl != std::string::npos) want = std::stoul(req.substr(cl + 16));
      // The loop waits for the head, its 4-byte blank line and the announced body. For example,
      // head_end 100 and want 9 need 113 bytes.
      while (head_end != std::string::npos && req.size() < head_end + 4 + want) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      size_t off = 0;
      // The loop continues after partial writes and gives up on an error or a closed peer.
      while (off < answer_.size()) {
        ssize_t n = ::write(c, answer_.data() + off, answer_.size() - off);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      // The whole request was read, so closing sends an orderly end, not a reset.
      ::close(c);
    }
  }

  std::string answer_;
  int fd_ = -1;
  int port_ = 0;
  // stop_ is written by the destructor's thread and read by the Serve thread, so it is atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(WireAnswers, AnswerTable) {
  // Each case pairs raw reply bytes with the expected result. A reply with no body decodes nothing
  // and reports no error. A body of only white space gives "EOF". A 404 body with a trailing space
  // (15 bytes) still decodes.
  struct Case {
    const char* name;
    std::string raw;  // "" : nothing listens (connection refused)
    bool has_response;
    int status;
    const char* status_text;
    const char* error;  // nullptr: any transport error text; "": none
    std::optional<api::StringMap> target;
  } cases[] = {
      {"200 with JSON",
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
       "9\r\n\r\n{\"a\":\"x\"}",
       true, 200, "200 OK", "", api::StringMap{{"a", "x"}}},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", true, 204, "204 No Content", "", std::nullopt},
      {"404 with JSON", "HTTP/1.1 404 Not Found\r\nContent-Length: 15\r\n\r\n{\"error\":\"no\"} ",
       true, 404, "404 Not Found", "HTTP Status Code: 404 Not Found",
       api::StringMap{{"error", "no"}}},
      {"404 with the server's own reason", "HTTP/1.1 404 Nobody Home\r\nContent-Length: 0\r\n\r\n",
       true, 404, "404 Nobody Home", "HTTP Status Code: 404 Nobody Home", std::nullopt},
      {"302 with Location",
       "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/v2/x\r\nContent-Length: 0\r\n\r\n", true,
       302, "302 Found", "api-client does not follow HTTP redirects", std::nullopt},
      {"white space with a length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n \r\n", true, 200,
       "200 OK", "EOF", std::nullopt},
      {"chunked empty", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", true, 200,
       "200 OK", "", std::nullopt},
      {"close-delimited empty", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", true, 200, "200 OK",
       "", std::nullopt},
      {"JSON value cut short", "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n{\"a\":\"", true, 200,
       "200 OK", "unexpected EOF", std::nullopt},
      // A body shorter than it was announced is the decoder's business: a
      // whole value in it decodes, a value cut short is its error.
      {"body cut short after a whole value",
       "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"a\":\"x\"}", true, 200, "200 OK", "",
       api::StringMap{{"a", "x"}}},
      {"body cut short in a value", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"a\":\"x", true,
       200, "200 OK", "unexpected EOF", std::nullopt},
      {"connection refused", "", false, 0, "", nullptr, std::nullopt},
  };
  // One client is reused for every case, and only the base URI changes between cases.
  auto transport = RealTransport();
  api::Client client(kToken, transport);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The optional server is destroyed at the end of each iteration, before the next case binds.
    // It stays empty for the refused case.
    std::optional<RawAnswerServer> server;
    if (!c.raw.empty()) {
      server.emplace(c.raw);
      api::SetBaseURI(server->BaseURI());
    } else {
      api::SetBaseURI("http://127.0.0.1:1");  // nothing listens on port 1
    }
    // Stats are snapshots, so comparing before and after shows each call counts as exactly one
    // request, even when the connection is refused, under the endpoint key "answers" for the path
    // /answers/x.
    api::Stats before = api::GetStats();
    std::optional<api::StringMap> target;
    api::Reply r = client.MakeRequest("POST", "/answers/x", {}, api::Json::object(),
                                      api::IntoOptionalMap(target));
    api::Stats after = api::GetStats();
    rza::testing::ExpectResponse(r, c.has_response, c.status, c.status_text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.err);
    } else {
      // A case's "" means no error, so a missing error is compared as the empty text.
      EXPECT_EQ(r.err ? r.err.text() : "", c.error);
    }
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(after.requests, before.requests + 1);
    EXPECT_GT(after.per_endpoint["answers"], before.per_endpoint["answers"]);
  }
}

// A call that decodes nothing does not fail on a body cut short.
TEST(WireAnswers, BodyCutShortWithoutDecoderIsNoError) {
  // The reply announces 50 bytes but sends 5, and then the server closes the connection.
  RawAnswerServer server("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"a\":");
  api::SetBaseURI(server.BaseURI());
  api::Client client(kToken, RealTransport());
  // No decode target is passed, so the short body is never parsed.
  api::Reply r = client.MakeRequest("POST", "/answers/x", {}, api::Json::object());
  rza::testing::ExpectResponse(r, true, 200, "200 OK");
  EXPECT_FALSE(r.err) << r.err.text();
}

}  // namespace
