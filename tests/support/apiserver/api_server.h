#pragma once
// A test server of the monitoring service's REST API (cpp-httplib, loopback).
// It checks what every request of the agent must carry (bearer token, fixed
// headers, gzip-compressed JSON body), serves the endpoints the agent calls
// with answers a test can script (status, body, delay, redirect) and records
// every request, refused ones included, for assertions.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace rza::testing::apiserver {

using OrderedJson = nlohmann::ordered_json;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server saw it.
struct Recorded {
  std::string method;  // as sent (a GET that carried a body is recorded as GET)
  std::string path;    // without the query
  std::map<std::string, std::string> query;
  HeaderList headers;               // as received, in the server's order
  std::string body;                 // after gunzip
  uint64_t wire_length = 0;         // the announced Content-Length (compressed size)
  std::optional<OrderedJson> json;  // the body parsed, key order kept
  std::string endpoint;             // the matched endpoint name ("checkin", "events", ...), or ""
  std::string refused;              // why the server refused it, or "" when accepted
  std::string remote_addr;          // the address the connection came from (a proxy's, if any)

  // The value of the first header of that name (case-insensitive), or "".
  std::string Header(const std::string& name) const;
  size_t HeaderCount(const std::string& name) const;
};

// A scripted answer.
struct Answer {
  int status = 200;
  std::string body = "{}";
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  std::string location;  // sets the Location header (for redirects)
  HeaderList headers;    // further headers
};

struct Options {
  std::string token;  // the expected bearer token
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
};

class Server {
 public:
  explicit Server(Options opts);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int Port() const { return port_; }
  // "http://host:port", the value for the API client's base URI.
  std::string BaseURI() const;

  // Requests whose method matches and whose path (without query, with the
  // /v2 prefix) matches `path_regex` get `answer`, `times` times (-1: always).
  // Later rules win over earlier ones.
  void Script(std::string method, std::string path_regex, Answer answer, int times = -1);
  void ClearScript();
  // The answers of the configuration fetch and the credentials endpoint.
  void SetConfig(std::map<std::string, std::string> config);
  void SetCredentials(std::map<std::string, std::string> creds, std::string credential_type);

  std::vector<Recorded> Requests() const;
  // The accepted requests to one endpoint name ("checkin", "config", "config-report",
  // "profile", "events", "credentials", "samples").
  std::vector<Recorded> RequestsTo(const std::string& endpoint) const;
  void ClearRequests();
  // Waits until at least `n` requests are recorded.
  bool WaitForRequests(size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Every recorded request as JSON (the form the control endpoint and the program print).
  static OrderedJson ToJson(const Recorded& r);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// Answers parsed from JSON: {"status":404,"body":"...","json":{...},"delay_ms":100,
// "location":"...","headers":{"k":"v"}} ("json" is sent as the body when given).
Answer AnswerFromJson(const nlohmann::json& j);

}  // namespace rza::testing::apiserver
