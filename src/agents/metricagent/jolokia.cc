#include "agents/metricagent/jolokia.h"

#include <mutex>

#include <fmt/format.h>

#include "agents/metricagent/jolokia_url.h"
#include "core/fault/fault.h"
#include "core/gofmt/gofmt.h"
#include "core/http/answer.h"

namespace rza::agents::metricagent {

namespace http = core::http;
using core::errors::Error;
using core::errors::Result;
using nlohmann::json;

namespace {

constexpr std::string_view kRedirected = "HTTP redirects attempted";
constexpr std::string_view kEmptyBody = "empty body";
constexpr std::string_view kBlank = "blank response";
constexpr std::string_view kNoStatus = "response lacks status element";
constexpr std::string_view kStatusNotNumber = "response status element is not a number";
constexpr std::string_view kNoRequest = "malformed response [request element missing]";
constexpr std::string_view kBadRequest = "malformed response [request element]";
constexpr std::string_view kNoValue = "malformed response [value element missing]";
constexpr std::string_view kBadValue = "malformed response [value element]";
constexpr std::string_view kTooDeep = "json: exceeded max depth of {}: value nested too deeply";
// Arrays and objects within one another, the answer's object included. An
// answer is a handful deep; the limit bounds what prints a value (dump recurses).
constexpr size_t kMaxNesting = 100;

std::mutex g_netns_mu;
NetNamespaceEnter g_netns_enter;

// Holds the calling thread in the joined namespace for one scope.
class InNetNamespace {
 public:
  InNetNamespace() {
    NetNamespaceEnter enter;
    {
      std::lock_guard<std::mutex> l(g_netns_mu);
      enter = g_netns_enter;
    }
    if (!enter) return;
    auto [scope, err] = enter();
    // The scope may hold a release even with an error: run it in any case.
    scope_ = std::move(scope);
    err_ = std::move(err);
  }
  ~InNetNamespace() {
    if (scope_.release) scope_.release();
  }
  InNetNamespace(const InNetNamespace&) = delete;
  InNetNamespace& operator=(const InNetNamespace&) = delete;
  uint64_t key() const { return scope_.key; }
  // Why the thread is not inside the joined namespace; nothing when it is.
  const Error& err() const { return err_; }

 private:
  NetNamespaceScope scope_;
  Error err_;
};

Error New(std::string_view text) { return core::errors::New(std::string(text)); }

// The document builder, refusing values nested deeper than kMaxNesting
// before it builds them (the parser itself does not recurse).
class BoundedDom {
 public:
  explicit BoundedDom(json& out) : dom_(out, true) {}
  bool too_deep() const { return too_deep_; }

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) {
    return dom_.number_float(v, s);
  }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return Open() && dom_.start_object(n); }
  bool key(json::string_t& v) { return dom_.key(v); }
  bool end_object() { return Close() && dom_.end_object(); }
  bool start_array(std::size_t n) { return Open() && dom_.start_array(n); }
  bool end_array() { return Close() && dom_.end_array(); }
  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& ex) {
    return dom_.parse_error(at, token, ex);
  }

 private:
  bool Open() {
    if (depth_ == kMaxNesting) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  size_t depth_ = 0;
  bool too_deep_ = false;
};

// Decodes the first JSON value of the body and nothing after it. A JSON
// null is no object at all (and no error).
Result<json> DecodeFirstObject(std::string_view body) {
  json out;
  try {
    BoundedDom sax(out);
    json::sax_parse(body, &sax, json::input_format_t::json, /*strict=*/false);
    if (sax.too_deep()) return {{}, core::errors::New(fmt::format(kTooDeep, kMaxNesting))};
  } catch (const json::exception& e) {
    std::string_view what = e.what();
    if (what.starts_with('[')) what.remove_prefix(std::min(what.find("] ") + 2, what.size()));
    return {{}, core::errors::New(std::string(what))};
  }
  if (!out.is_object() && !out.is_null()) {
    return {{},
            core::errors::New(
                fmt::format("json: cannot unmarshal {} into an object", http::JsonKindName(out)))};
  }
  return {std::move(out), {}};
}

}  // namespace

Result<JolokiaAnswer> CheckAnswer(const JolokiaReply& reply) {
  if (reply.status != 200) return {{}, core::errors::New(fmt::format("HTTP {}", reply.status))};
  if (reply.body.empty()) return {{}, New(kEmptyBody)};
  auto [obj, err] = DecodeFirstObject(reply.body);
  if (err) return {{}, err};
  if (!obj.is_object() || obj.empty()) return {{}, New(kBlank)};
  auto status = obj.find("status");
  if (status == obj.end() || status->is_null()) return {{}, New(kNoStatus)};
  if (!status->is_number()) return {{}, New(kStatusNotNumber)};
  if (double s = status->get<double>(); s != 200) {
    return {{}, core::errors::New("inner HTTP " + core::gofmt::FloatV(s))};
  }
  auto request = obj.find("request");
  if (request == obj.end() || request->is_null()) return {{}, New(kNoRequest)};
  if (!request->is_object() || request->empty()) return {{}, New(kBadRequest)};
  auto value = obj.find("value");
  if (value == obj.end() || value->is_null()) return {{}, New(kNoValue)};
  if (!value->is_object() || value->empty()) return {{}, New(kBadValue)};
  return {JolokiaAnswer{std::move(*request), std::move(*value)}, {}};
}

DivozDB::DivozDB(core::url::URL uri, std::shared_ptr<http::Transport> transport)
    : uri_(std::move(uri)), transport_(std::move(transport)) {}

void DivozDB::Clear() {
  uri_ = core::url::URL{};
  transport_.reset();
}

std::string DivozDB::String() const {
  if (!Valid()) core::fault::Raise("String(): access to uninitialized divozDB");
  return UrlMaskPassword(uri_);
}

Result<JolokiaAnswer> DivozDB::Request(std::string_view verb, std::string_view request,
                                       std::stop_token st) const {
  auto [reply, err] = std::move(RequestAll(verb, {std::string(request)}, std::move(st)).front());
  if (err) return {{}, std::move(err)};
  return CheckAnswer(reply);
}

std::vector<Result<JolokiaReply>> DivozDB::RequestAll(std::string_view verb,
                                                      const std::vector<std::string>& requests,
                                                      std::stop_token st) const {
  if (!Valid()) core::fault::Raise("Request(): access to closed/uninitialized divozDB");
  auto target_of = [&](const std::string& request) {
    core::url::URL target = uri_;
    target.path = fmt::format("/jolokia/{}", verb);
    if (!request.empty()) fmt::format_to(std::back_inserter(target.path), "/{}", request);
    return target;
  };
  std::vector<http::Request> reqs;
  for (const std::string& request : requests) {
    core::url::URL target = target_of(request);
    // The credentials travel as Basic authentication, never in the URL handed on.
    http::Request req;
    if (target.user) {
      req.basic_user = target.user->username;
      req.basic_password = target.user->password;
      target.user.reset();
    }
    req.url = target.String();
    req.timeout = kJolokiaTimeout;
    req.max_body_size = kMaxAnswerSize;
    reqs.push_back(std::move(req));
  }
  // Errors name the URL as String() shows it (masked only then: most
  // exchanges succeed, and they run every second).
  auto failed = [&](size_t i, std::string_view why) {
    return core::errors::New(fmt::format(
        "Get {}: {}", core::gofmt::Quote(UrlMaskPassword(target_of(requests[i]))), why));
  };

  std::vector<Result<JolokiaReply>> out(requests.size());
  InNetNamespace netns;
  if (netns.err()) {
    for (size_t i = 0; i < out.size(); ++i) out[i].err = failed(i, netns.err().text());
    return out;
  }
  for (auto& req : reqs) req.net_namespace = netns.key();
  auto transport = transport_ ? transport_ : http::Default();
  auto answers = transport->DoAll(reqs, st);
  for (size_t i = 0; i < out.size() && i < answers.size(); ++i) {
    auto& [resp, err] = answers[i];
    if (err) {
      out[i].err = failed(i, err.text());
    } else if (http::IsRedirect(resp)) {
      out[i].err = failed(i, kRedirected);
    } else {
      out[i].value = JolokiaReply{resp.status, std::move(resp.body)};
    }
  }
  return out;
}

Result<std::shared_ptr<DivozDB>> NewDivozDB(std::string_view url,
                                            std::shared_ptr<http::Transport> transport) {
  // Nothing here touches the network: a thread that cannot enter is of no
  // consequence until a request is made, and that request then fails.
  InNetNamespace netns;
  auto [uri, err] = ParseURL(url);
  if (err) return {nullptr, err};
  return {std::make_shared<DivozDB>(std::move(uri), std::move(transport)), {}};
}

void SetNetNamespaceEnter(NetNamespaceEnter enter) {
  std::lock_guard<std::mutex> l(g_netns_mu);
  g_netns_enter = std::move(enter);
}

}  // namespace rza::agents::metricagent
