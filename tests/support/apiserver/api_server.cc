/*
 * Runs an HTTP server on its own thread. Every request goes through Impl::Handle. Paths under
 * /_test/ are served by Control and are not recorded. Any other request is copied into a Recorded
 * with its parsed JSON and endpoint name. It is then checked by Refusal and EndpointRefusal, and
 * answered either with an error, the newest matching scripted rule, or a default. The request log,
 * rules, configuration and credentials are shared under one mutex. Its condition variable wakes
 * WaitForRequests and cuts short delayed answers when the server stops.
 */
#include "apiserver/api_server.h"

#include <strings.h>

#include <chrono>
#include <thread>

#include <httplib.h>
#include <re2/re2.h>

#if defined(__SANITIZE_THREAD__)
// Debian's cpp-httplib is a shared library built without ThreadSanitizer: its
// own synchronisation (atomics in the thread pool) is invisible to the
// sanitizer, which then reports races between the library's threads that are
// not races. The library's calls are left out; the project's code stays checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\nrace:libcpp-httplib.so\n";
}
#endif

namespace rza::testing::apiserver {

namespace {
// Only the prefix is checked, so any client version after the slash is accepted.
constexpr char kUserAgentPrefix[] = "quillmar-api-client/";
constexpr char kJson[] = "application/json";
// Set on credentials answers only when a credential type was given to SetCredentials.
constexpr char kCredentialTypeHeader[] = "X-Qm-Meta-Credential-Type";
// Marks a GET whose body the pre-routing step made readable (see Impl::Install).
constexpr char kOriginalMethodHeader[] = "X-Rza-Test-Original-Method";

struct Endpoint {
  const char* name;
  const char* method;
  std::shared_ptr<RE2> path;
};

// Built on first use and never destroyed. A request gets an endpoint only when both the method and
// the whole path match, so a GET to the check-in path has none and is refused with 404.
const std::vector<Endpoint>& Endpoints() {
  static const auto* e = new std::vector<Endpoint>{
      {"checkin", "POST", std::make_shared<RE2>(R"(/v2/hosts/\d+/agents/[^/]+/checkin)")},
      {"config", "GET", std::make_shared<RE2>(R"(/v2/hosts/\d+/agents/[^/]+/config)")},
      {"config-report", "PUT",
       std::make_shared<RE2>(R"(/v2/hosts/\d+/agents/[^/]+/config/current)")},
      {"profile", "POST", std::make_shared<RE2>(R"(/v2/hosts/\d+/agents/[^/]+/profiles/[^/]+)")},
      {"events", "POST", std::make_shared<RE2>(R"(/v2/events)")},
      {"credentials", "GET", std::make_shared<RE2>(R"(/v2/hosts/\d+/credentials)")},
      {"samples", "POST", std::make_shared<RE2>(R"(/v2/queries/samples)")},
  };
  return *e;
}

// The sizes must match first because strncasecmp compares only a.size() bytes; "content-type" and
// "Content-Type" are then equal.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

struct Rule {
  std::string method;
  std::shared_ptr<RE2> path;
  Answer answer;
  int times;
};

// Returns the first failure found, or "" for a request that passes. The token is checked first so
// that Handle can answer 401 for it. Each fixed header must appear exactly once, so duplicates are
// refused too.
std::string Refusal(const Recorded& r, const std::string& token) {
  if (r.HeaderCount("Authorization") != 1 || r.Header("Authorization") != "Bearer " + token)
    return "missing or wrong bearer token";
  const std::pair<const char*, const char*> fixed[] = {
      {"Accept", kJson},
      {"Cache-Control", "no-cache, no-store"},
      {"Pragma", "no-cache"},
      {"Content-Type", kJson},
  };
  for (const auto& [name, value] : fixed) {
    if (r.HeaderCount(name) != 1 || r.Header(name) != value)
      return std::string("bad header ") + name;
  }
  if (r.HeaderCount("User-Agent") != 1 || r.Header("User-Agent").rfind(kUserAgentPrefix, 0) != 0)
    return "bad header User-Agent";
  if (r.HeaderCount("Expect") != 0) return "unexpected header Expect";
  if (r.HeaderCount("Transfer-Encoding") != 0) return "unexpected header Transfer-Encoding";
  // wire_length is the announced Content-Length: any announced body must be gzip, and a request
  // without one must not name an encoding.
  if (r.wire_length > 0 && r.Header("Content-Encoding") != "gzip") return "body not gzip";
  if (r.wire_length == 0 && r.HeaderCount("Content-Encoding") != 0)
    return "Content-Encoding without a body";
  if (!r.body.empty() && !r.json) return "body not JSON";
  return "";
}

// What each endpoint requires beyond the envelope.
std::string EndpointRefusal(const Recorded& r) {
  // Null when the body was empty or did not parse as JSON.
  const OrderedJson* j = r.json ? &*r.json : nullptr;
  if (r.endpoint == "config" || r.endpoint == "credentials") {
    // Compared as JSON, so the body must be exactly an empty object; an absent body is refused
    // too.
    if (!j || *j != OrderedJson::object()) return "GET body must be {}";
    if (r.endpoint == "credentials" && (!r.query.count("type") || r.query.at("type").empty()))
      return "missing type";
    return "";
  }
  if (!j) return "missing body";
  if (r.endpoint == "checkin" &&
      (!j->is_object() || !j->contains("tasks") || !(*j)["tasks"].is_array()))
    return "bad check-in body";
  if (r.endpoint == "events" && (!j->is_object() || !j->contains("uuid") || !j->contains("type")))
    return "bad event body";
  // A samples body may be a JSON array or null, but nothing else.
  if (r.endpoint == "samples" && !j->is_array() && !j->is_null()) return "bad samples body";
  if (r.endpoint == "profile" && !j->is_string()) return "bad profile body";
  if (r.endpoint == "config-report") {
    // A configuration report needs the query version=1 and an object body with an Elems key.
    if (!r.query.count("version") || r.query.at("version") != "1") return "missing version=1";
    if (!j->is_object() || !j->contains("Elems")) return "bad configuration report";
  }
  return "";
}
}  // namespace

// Only the first match is returned; Refusal pairs this with HeaderCount to reject repeated
// headers.
std::string Recorded::Header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (SameName(k, name)) return v;
  return "";
}

size_t Recorded::HeaderCount(const std::string& name) const {
  size_t n = 0;
  for (const auto& [k, v] : headers) n += SameName(k, name) ? 1 : 0;
  return n;
}

// Headers become [name, value] pairs, so their order and duplicates survive. json is null when the
// body did not parse, and remote_addr is left out.
OrderedJson Server::ToJson(const Recorded& r) {
  OrderedJson j = OrderedJson::object();
  j["method"] = r.method;
  j["path"] = r.path;
  j["query"] = r.query;
  OrderedJson headers = OrderedJson::array();
  for (const auto& [k, v] : r.headers) headers.push_back({k, v});
  j["headers"] = std::move(headers);
  j["wire_length"] = r.wire_length;
  j["body"] = r.body;
  j["json"] = r.json ? *r.json : OrderedJson(nullptr);
  j["endpoint"] = r.endpoint;
  j["refused"] = r.refused;
  return j;
}

// "json" wins over "body" when both are given. Missing keys give status 200, an empty object body,
// the JSON content type and no delay.
Answer AnswerFromJson(const nlohmann::json& j) {
  Answer a;
  a.status = j.value("status", 200);
  if (j.contains("json")) {
    a.body = j["json"].dump();
  } else {
    a.body = j.value("body", std::string("{}"));
  }
  a.content_type = j.value("content_type", std::string(kJson));
  a.delay = std::chrono::milliseconds(j.value("delay_ms", 0));
  a.location = j.value("location", std::string());
  if (j.contains("headers"))
    for (const auto& [k, v] : j["headers"].items()) a.headers.emplace_back(k, v.get<std::string>());
  return a;
}

// mu guards every field below `cv`, and cv signals both new recorded requests and `stopping`.
struct Server::Impl {
  Options opts;
  httplib::Server http;
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool stopping = false;
  std::vector<Recorded> requests;
  std::vector<Rule> rules;
  std::map<std::string, std::string> config;
  std::map<std::string, std::string> creds;
  std::string credential_type;

  void Install() {
    // One request per connection: a client that keeps idle connections
    // (libcurl does) would otherwise hold the server's stop for the whole
    // keep-alive time.
    http.set_keep_alive_max_count(1);
    // cpp-httplib reads no request body for GET, and the unread bytes then
    // break the next request on the connection. The agent's two GET calls do
    // carry a body, so such a request is routed as a POST and marked.
    http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
      // Only GETs that announce a body are rewritten; Record reads the marker header to restore
      // GET.
      if (req.method == "GET" && req.get_header_value<uint64_t>("Content-Length") > 0) {
        auto& r = const_cast<httplib::Request&>(req);  // the server's own object
        r.method = "POST";
        r.set_header(kOriginalMethodHeader, "GET");
      }
      // Unhandled lets routing go on, so a rewritten request reaches the POST route and then
      // Handle.
      return httplib::Server::HandlerResponse::Unhandled;
    });
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
    // Every path of these three methods goes to Handle; no other method has a route.
    http.Get(".*", handle);
    http.Post(".*", handle);
    http.Put(".*", handle);
  }

  Recorded Record(const httplib::Request& req) {
    Recorded r;
    // The marker header is present only on rewritten requests, which are recorded as GET again.
    r.method = req.get_header_value(kOriginalMethodHeader).empty() ? req.method : "GET";
    r.path = req.path;
    r.remote_addr = req.remote_addr;
    for (const auto& [k, v] : req.params) r.query[k] = v;
    for (const auto& [k, v] : req.headers)
      if (!SameName(k, kOriginalMethodHeader)) r.headers.emplace_back(k, v);
    r.wire_length = req.get_header_value<uint64_t>("Content-Length");
    r.body = req.body;
    if (!req.body.empty()) {
      // With no callback and exceptions off, bad JSON gives a discarded value instead of throwing,
      // and json stays empty.
      OrderedJson j = OrderedJson::parse(req.body, nullptr, false);
      if (!j.is_discarded()) r.json = std::move(j);
    }
    // There is no break, so if two patterns matched, the last one in the table would win.
    for (const auto& e : Endpoints()) {
      if (r.method == e.method && RE2::FullMatch(r.path, *e.path)) r.endpoint = e.name;
    }
    return r;
  }

  // Control endpoints for programs that drive the server from outside.
  bool Control(const httplib::Request& req, httplib::Response& res) {
    // Returning false hands the request to the normal path; control requests are never recorded.
    if (req.path.rfind("/_test/", 0) != 0) return false;
    std::lock_guard<std::mutex> g(mu);
    if (req.path == "/_test/requests") {
      OrderedJson all = OrderedJson::array();
      for (const auto& r : requests) all.push_back(ToJson(r));
      // The replace handler keeps invalid UTF-8 in recorded bodies from making dump throw.
      res.set_content(all.dump(-1, ' ', false, OrderedJson::error_handler_t::replace), kJson);
    } else if (req.path == "/_test/script") {
      nlohmann::json j = nlohmann::json::parse(req.body, nullptr, false);
      if (j.is_discarded() || !j.is_object()) {
        res.status = 400;
        return true;
      }
      // The rule's defaults are POST, any path and no use limit (-1).
      rules.push_back(Rule{j.value("method", std::string("POST")),
                           std::make_shared<RE2>(j.value("path", std::string(".*"))),
                           AnswerFromJson(j), j.value("times", -1)});
      res.set_content("{}", kJson);
    } else if (req.path == "/_test/reset") {
      // Configuration and credentials are kept; only the log and the rules are cleared.
      requests.clear();
      rules.clear();
      res.set_content("{}", kJson);
    } else {
      res.status = 404;
    }
    return true;
  }

  // Searches the newest rules first. A rule with times 2 answers twice, drops to 0, and is then
  // skipped, so older rules or the default answer. A count of -1 is never decremented.
  std::optional<Answer> Scripted(const Recorded& r) {
    for (auto it = rules.rbegin(); it != rules.rend(); ++it) {
      if (it->times == 0 || it->method != r.method || !RE2::FullMatch(r.path, *it->path)) continue;
      if (it->times > 0) --it->times;
      return it->answer;
    }
    return std::nullopt;
  }

  // Status 200 with an empty object body, except for config and credentials, whose bodies are the
  // maps set by the test.
  Answer Default(const Recorded& r) {
    Answer a;
    if (r.endpoint == "config") a.body = nlohmann::json(config).dump();
    if (r.endpoint == "credentials") {
      a.body = nlohmann::json(creds).dump();
      if (!credential_type.empty()) a.headers.emplace_back(kCredentialTypeHeader, credential_type);
    }
    return a;
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    if (Control(req, res)) return;
    Recorded r = Record(req);
    Answer a;
    {
      std::lock_guard<std::mutex> g(mu);
      // Done under mu because Scripted decrements rule counts and Default reads configuration that
      // other threads may set.
      r.refused = Refusal(r, opts.token);
      if (r.refused.empty() && r.endpoint.empty()) r.refused = "no such endpoint";
      if (r.refused.empty()) r.refused = EndpointRefusal(r);
      if (!r.refused.empty()) {
        // A bad token gives 401, no endpoint gives 404, and every other refusal gives 400, with
        // the reason as JSON.
        a.status = r.refused == "missing or wrong bearer token" ? 401
                   : r.refused == "no such endpoint"            ? 404
                                                                : 400;
        a.body = OrderedJson{{"error", r.refused}}.dump();
      } else {
        a = Scripted(r).value_or(Default(r));
      }
      // Refused requests are recorded too, with their reason, so tests can assert on them.
      requests.push_back(std::move(r));
    }
    // Notified after the lock is released, so WaitForRequests can take the mutex at once.
    cv.notify_all();
    if (a.delay.count() > 0) {
      std::unique_lock<std::mutex> l(mu);
      // New requests also notify cv, but the predicate checks only `stopping`, so a delay ends
      // early only when the server stops.
      cv.wait_for(l, a.delay, [&] { return stopping; });
    }
    res.status = a.status;
    if (!a.location.empty()) res.set_header("Location", a.location);
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    res.set_content(a.body, a.content_type);
  }
};

// With port 0, bind_to_any_port returns the port it chose. A failed bind leaves port_ at or below
// zero and starts no thread.
Server::Server(Options opts) : impl_(std::make_unique<Impl>()) {
  impl_->opts = std::move(opts);
  impl_->Install();
  port_ =
      impl_->opts.port == 0
          ? impl_->http.bind_to_any_port(impl_->opts.host)
          : (impl_->http.bind_to_port(impl_->opts.host, impl_->opts.port) ? impl_->opts.port : -1);
  if (port_ <= 0) return;
  impl_->thread = std::thread([this] { impl_->http.listen_after_bind(); });
  // A stop that comes before the listening loop has started is lost, and the
  // loop then never ends: a test that skips at once would hang in the
  // destructor until its time-out.
  while (!impl_->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// `stopping` is set before http.stop(), so handlers held in a delay return and the listening loop
// can finish. The join is skipped when binding failed and no thread was started.
Server::~Server() {
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  impl_->http.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string Server::BaseURI() const {
  return "http://" + impl_->opts.host + ":" + std::to_string(port_);
}

// Pushed last, so Scripted tries this rule before every earlier one.
void Server::Script(std::string method, std::string path_regex, Answer answer, int times) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->rules.push_back(
      Rule{std::move(method), std::make_shared<RE2>(path_regex), std::move(answer), times});
}

void Server::ClearScript() {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->rules.clear();
}

void Server::SetConfig(std::map<std::string, std::string> config) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->config = std::move(config);
}

void Server::SetCredentials(std::map<std::string, std::string> creds, std::string credential_type) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->creds = std::move(creds);
  impl_->credential_type = std::move(credential_type);
}

std::vector<Recorded> Server::Requests() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->requests;
}

// Refused requests are left out, even when their path matched the endpoint.
std::vector<Recorded> Server::RequestsTo(const std::string& endpoint) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  std::vector<Recorded> out;
  for (const auto& r : impl_->requests)
    if (r.endpoint == endpoint && r.refused.empty()) out.push_back(r);
  return out;
}

void Server::ClearRequests() {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->requests.clear();
}

// Counts every recorded request, refused ones included, since the last clear. Returns false if `n`
// is not reached before the timeout.
bool Server::WaitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> l(impl_->mu);
  return impl_->cv.wait_for(l, timeout, [&] { return impl_->requests.size() >= n; });
}

}  // namespace rza::testing::apiserver
