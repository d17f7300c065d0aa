#include "agents/metricagent/jolokia.h"

#include <mutex>

#include <fmt/format.h>

#include "agents/metricagent/jolokia_url.h"
#include "core/fault/fault.h"
#include "core/gofmt/gofmt.h"
#include "core/http/answer.h"
#include "core/steady/steady.h"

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

// The answer's tree, built from the parser's events through the library's
// public SAX interface. Values nested deeper than kMaxNesting are refused
// before they are built (the parser itself does not recurse).
class BoundedDom {
 public:
  explicit BoundedDom(json& root) : root_(root) {}
  bool too_deep() const { return too_deep_; }
  // The parser's error text; empty unless it found one.
  const std::string& error() const { return error_; }

  bool null() { return Put(nullptr); }
  bool boolean(bool v) { return Put(v); }
  bool number_integer(json::number_integer_t v) { return Put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return Put(v); }
  bool number_float(json::number_float_t v, const json::string_t& /*text*/) { return Put(v); }
  // Texts are copied: moved out, the parser's buffer would grow anew for
  // every text.
  bool string(json::string_t& v) { return Put(v); }
  bool binary(json::binary_t& /*v*/) { return false; }  // JSON text holds none
  bool start_object(std::size_t /*size*/) { return Open(json::value_t::object); }
  bool key(json::string_t& k) {
    // A member named twice keeps its last value.
    member_ = &open_.back()->get_ref<json::object_t&>()[k];
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t /*size*/) { return Open(json::value_t::array); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t /*at*/, const std::string& /*token*/, const json::exception& e) {
    error_ = e.what();
    return false;
  }

 private:
  template <class V>
  bool Put(V&& v) {
    Place(std::forward<V>(v));
    return true;
  }
  // The value goes where the parser is: the root, the end of the innermost
  // open array, or the member just named. Only the innermost open container
  // grows, so the open ones that open_ points at stay where they are.
  template <class V>
  json* Place(V&& v) {
    if (open_.empty()) {
      root_ = json(std::forward<V>(v));
      return &root_;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.emplace_back(std::forward<V>(v));
      return &parent.back();
    }
    *member_ = json(std::forward<V>(v));
    return member_;
  }
  bool Open(json::value_t type) {
    if (open_.size() == kMaxNesting) {
      too_deep_ = true;
      return false;
    }
    open_.push_back(Place(type));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  json& root_;
  std::vector<json*> open_;  // the open arrays and objects, innermost last
  json* member_ = nullptr;   // the member of the innermost object just named
  bool too_deep_ = false;
  std::string error_;
};

// Decodes the first JSON value of the body and nothing after it. A JSON
// null is no object at all (and no error).
Result<json> DecodeFirstObject(std::string_view body) {
  json out;
  BoundedDom dom(out);
  if (!json::sax_parse(body, &dom, json::input_format_t::json, /*strict=*/false)) {
    if (dom.too_deep()) return {{}, core::errors::New(fmt::format(kTooDeep, kMaxNesting))};
    // "[json.exception.parse_error.101] parse error at ...": the text after the tag.
    std::string_view what = dom.error();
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

RZA_STEADY std::vector<Result<JolokiaReply>> DivozDB::RequestAll(
    std::string_view verb, const std::vector<std::string>& requests, std::stop_token st) const {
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
