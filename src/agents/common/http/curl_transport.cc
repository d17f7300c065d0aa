// The process's HTTP/1.1 client over libcurl.
//
// libcurl is asked for as little as possible on its own: no redirects, no
// proxy from the environment, no signals, no headers beyond Host and
// Content-Length (it would add Accept, Expect: 100-continue and a form
// Content-Type), no verbose output (it would print credentials). Each request
// drives its easy handle through the handle's own multi handle so that a stop
// request wakes the wait at once instead of at libcurl's next progress call.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "agents/common/http/curl_pool.h"
#include "agents/common/http/dial_bridge.h"
#include "agents/common/http/transport.h"
#include "core/base64/base64.h"
#include "core/fault/fault.h"
#include "core/gofmt/gofmt.h"
#include "core/netaddr/netaddr.h"

namespace rza::agents::common::http {

namespace {

using core::errors::Error;
using core::errors::Result;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr size_t kMaxIdlePerDestination = 8;

constexpr std::string_view kCancelled = "request cancelled";
constexpr std::string_view kHeaderTimeout = "timeout awaiting response headers";
constexpr std::string_view kBodyCutShort = "unexpected EOF";
constexpr std::string_view kNoAnswer = "EOF";

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
      core::fault::Raise("curl_global_init failed");
  });
}

// The destination of a request as libcurl reads the URL.
struct Target {
  std::string scheme;
  std::string host;  // IPv6 literals in brackets
  uint32_t port = 0;
};

// The scheme, host and port of a URL as libcurl reads it: `flags` for
// curl_url_set, `port_flags` for the port (none written and no default: 0).
Result<Target> ReadURL(const std::string& url, unsigned flags, unsigned port_flags) {
  CURLU* u = curl_url();
  if (!u) core::fault::Raise("curl_url: out of memory");
  Target t;
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), flags);
  char* part = nullptr;
  if (rc == CURLUE_OK && (rc = curl_url_get(u, CURLUPART_SCHEME, &part, 0)) == CURLUE_OK) {
    t.scheme = part;
    curl_free(part);
  }
  if (rc == CURLUE_OK && (rc = curl_url_get(u, CURLUPART_HOST, &part, 0)) == CURLUE_OK) {
    t.host = part;
    curl_free(part);
  }
  if (rc == CURLUE_OK) {
    CURLUcode prc = curl_url_get(u, CURLUPART_PORT, &part, port_flags);
    if (prc == CURLUE_OK) {
      std::from_chars(part, part + std::strlen(part), t.port);
      curl_free(part);
    } else if (prc != CURLUE_NO_PORT) {
      rc = prc;
    }
  }
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return {{}, core::errors::New(curl_url_strerror(rc))};
  return {std::move(t), {}};
}

Result<Target> ParseTarget(const std::string& url) {
  auto [t, err] = ReadURL(url, 0, CURLU_DEFAULT_PORT);
  if (err) return {{}, err};
  if (t.scheme != "http" && t.scheme != "https") {
    return {{},
            core::errors::New(
                fmt::format("unsupported protocol scheme {}", core::gofmt::Quote(t.scheme)))};
  }
  return {std::move(t), {}};
}

std::string_view Unbracket(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// Loopback destinations never go through a proxy: a remote proxy would reach
// its own loopback, and be handed the credentials meant for ours.
bool IsLoopback(std::string_view host) { return core::netaddr::IsLoopbackHost(host); }

// Where libcurl connects for a proxy URL (http, https, socks5, socks5h):
// its host and port; without a port, libcurl's defaults (443 for https
// proxies, 1080 for the others).
Result<Target> ParseProxyTarget(const std::string& proxy) {
  auto [t, err] = ReadURL(proxy, CURLU_NON_SUPPORT_SCHEME, 0);
  if (err) return {{}, err};
  if (t.port == 0) t.port = t.scheme == "https" ? 443 : 1080;
  return {std::move(t), {}};
}

bool HasHeader(const Headers& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) {
    return h.first.size() == name.size() &&
           ::strncasecmp(h.first.data(), name.data(), name.size()) == 0;
  });
}

// One header list, freed with the exchange.
class HeaderList {
 public:
  ~HeaderList() { curl_slist_free_all(list_); }
  void Add(const std::string& line) {
    curl_slist* next = curl_slist_append(list_, line.c_str());
    if (!next) core::fault::Raise("curl_slist_append: out of memory");
    list_ = next;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// The state of one request, shared with libcurl's callbacks.
struct Exchange {
  Response resp;
  bool got_status = false;
  bool body_started = false;
  // Where the dialer must connect: the destination, or the proxy.
  Dialer* dialer = nullptr;
  std::string dial_host;
  uint16_t dial_port = 0;
  std::stop_token st;
  Error dial_err;
  std::array<char, CURL_ERROR_SIZE> errbuf{};
};

std::string_view TrimLine(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "HTTP/1.1 404 Not Found": the code and the reason phrase as sent.
void ParseStatusLine(std::string_view line, Exchange& ex) {
  ex.resp = Response{};
  ex.got_status = true;
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return;
  std::string_view rest = line.substr(sp + 1);
  std::string_view code = rest.substr(0, rest.find(' '));
  std::from_chars(code.data(), code.data() + code.size(), ex.resp.status);
  if (code.size() < rest.size()) ex.resp.status_text = std::string(rest.substr(code.size() + 1));
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  std::string_view line = TrimLine(std::string_view(data, size * n));
  if (line.starts_with("HTTP/")) {
    ParseStatusLine(line, ex);
  } else if (line.empty() || ex.body_started) {
    // The end of a header block, or a trailer of a chunked body.
  } else if ((line[0] == ' ' || line[0] == '\t') && !ex.resp.headers.empty()) {
    auto& last = ex.resp.headers.back().second;
    last += ' ';
    last += TrimBlanks(line);
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    ex.resp.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(TrimBlanks(line.substr(colon + 1))));
  }
  return size * n;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  ex.body_started = true;
  ex.resp.body.append(data, size * n);
  return size * n;
}

curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* addr) {
  auto& ex = *static_cast<Exchange*>(user);
  auto [dialled, err] = ex.dialer->Dial(ex.dial_host, ex.dial_port, ex.st);
  if (!err) {
    auto [local, bridge_err] = BridgeDialled(dialled, addr);
    if (!bridge_err) return local;
    err = bridge_err;
  }
  ex.dial_err = err;
  return CURL_SOCKET_BAD;
}

std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// The error text of a failed exchange, in words close to those of other HTTP
// clients; never the URL (the caller adds it in the form it may show).
Error TransportError(CURLcode rc, CURL* easy, const Exchange& ex, milliseconds limit) {
  std::string_view detail =
      ex.errbuf[0] ? std::string_view(ex.errbuf.data()) : std::string_view(curl_easy_strerror(rc));
  std::string where = fmt::format("{}:{}", ex.dial_host, ex.dial_port);
  switch (rc) {
    case CURLE_COULDNT_CONNECT: {
      if (ex.dial_err) return ex.dial_err;
      long os_errno = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
      if (os_errno == 0) return core::errors::New(fmt::format("dial tcp {}: {}", where, detail));
      return core::errors::New(fmt::format("dial tcp {}: connect: {}", where,
                                           LowerFirst(std::strerror(static_cast<int>(os_errno)))));
    }
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0;
      curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
      if (connected == 0) return core::errors::New(fmt::format("dial tcp {}: i/o timeout", where));
      return core::errors::New(
          fmt::format("request timed out after {}",
                      core::gofmt::Dur{static_cast<int64_t>(limit.count()) * 1000000}));
    }
    case CURLE_PARTIAL_FILE:
      return core::errors::New(std::string(kBodyCutShort));
    case CURLE_GOT_NOTHING:
      return core::errors::New(std::string(kNoAnswer));
    default:
      return core::errors::New(std::string(detail));
  }
}

void SetOpt(CURLcode rc) {
  if (rc != CURLE_OK)
    core::fault::Raise(fmt::format("curl_easy_setopt: {}", curl_easy_strerror(rc)));
}

class CurlTransport final : public Transport {
 public:
  CurlTransport() : pool_(kMaxIdlePerDestination) { GlobalInit(); }

  Result<Response> Do(const Request& req, std::stop_token st) override {
    if (st.stop_requested()) return {{}, core::errors::New(std::string(kCancelled))};
    // The generation first: a handle keyed with an older generation than its
    // settings is only dropped early, never reused with the wrong settings.
    uint64_t generation = SettingsGeneration();
    std::shared_ptr<const Settings> settings = CurrentSettings();
    auto [target, err] = ParseTarget(req.url);
    if (err) return {{}, err};
    PoolKey key{target.scheme, target.host, target.port, req.net_namespace, generation};
    CurlHandle h = pool_.Acquire(key);
    auto result = Run(h, req, target, *settings, st);
    pool_.Release(key, h, SettingsGeneration());
    return result;
  }

 private:
  Result<Response> Run(CurlHandle h, const Request& req, const Target& target,
                       const Settings& settings, const std::stop_token& st) {
    Exchange ex;
    ex.st = st;
    ex.dial_host = std::string(Unbracket(target.host));
    ex.dial_port = static_cast<uint16_t>(target.port);
    HeaderList headers;
    HeaderList connect_to;
    milliseconds limit = req.timeout.value_or(settings.timeout);
    Configure(h.easy, req, target, settings, limit, ex, headers, connect_to);

    if (CURLMcode mc = curl_multi_add_handle(h.multi, h.easy); mc != CURLM_OK) {
      core::fault::Raise(fmt::format("curl_multi_add_handle: {}", curl_multi_strerror(mc)));
    }
    std::optional<Error> early = Drive(h, settings, st);
    CURLcode rc = CURLE_OK;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(h.multi, &left)) {
      if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
    }
    curl_multi_remove_handle(h.multi, h.easy);
    Result<Response> result;
    if (early) {
      result.err = *early;
    } else if (rc != CURLE_OK) {
      result.err = TransportError(rc, h.easy, ex, limit);
    } else {
      Finish(h.easy, ex);
      result.value = std::move(ex.resp);
    }
    // The handle waits in the pool with pointers to nothing of this exchange.
    curl_easy_reset(h.easy);
    return result;
  }

  static void Configure(CURL* easy, const Request& req, const Target& target,
                        const Settings& settings, milliseconds limit, Exchange& ex,
                        HeaderList& headers, HeaderList& connect_to) {
    curl_easy_reset(easy);
    SetOpt(curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str()));
    SetOpt(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    SetOpt(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1));
    SetOpt(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    SetOpt(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
    SetOpt(curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L));
    SetOpt(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, ex.errbuf.data()));
    SetOpt(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader));
    SetOpt(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex));
    SetOpt(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody));
    SetOpt(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex));
    SetOpt(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count())));
    SetOpt(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                            static_cast<long>(settings.connect_timeout.count())));
    if (settings.keepalive.count() > 0) {
      SetOpt(curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L));
      SetOpt(curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE,
                              static_cast<long>(settings.keepalive.count())));
      SetOpt(curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL,
                              static_cast<long>(settings.keepalive.count())));
    }
    ConfigureMethod(easy, req);
    ConfigureHeaders(easy, req, headers);
    std::string proxy = ConfigureProxy(easy, target, settings, ex);
    if (!settings.ca_pem.empty()) {
      curl_blob blob{const_cast<char*>(settings.ca_pem.data()), settings.ca_pem.size(),
                     CURL_BLOB_COPY};
      SetOpt(curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob));
      SetOpt(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr));
      // An https proxy's certificate is checked against the same roots.
      SetOpt(curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO_BLOB, &blob));
      SetOpt(curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, nullptr));
    }
    if (settings.dialer) {
      ex.dialer = settings.dialer.get();
      // The dialer gets the name as written; libcurl must not resolve it
      // (through a SOCKS proxy the name may mean nothing here), so it is
      // pointed at a literal address that the dialer then ignores.
      if (proxy.empty()) {
        connect_to.Add("::127.0.0.1:");
        SetOpt(curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to.get()));
      }
      SetOpt(curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket));
      SetOpt(curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &ex));
    }
  }

  static void ConfigureMethod(CURL* easy, const Request& req) {
    if (req.method == "HEAD") {
      SetOpt(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
    } else if (req.method == "GET" && req.body.empty()) {
      SetOpt(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
    } else {
      SetOpt(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(req.body.size())));
      SetOpt(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data()));
      if (req.method != "POST") {
        SetOpt(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, req.method.c_str()));
      }
    }
  }

  static void ConfigureHeaders(CURL* easy, const Request& req, HeaderList& headers) {
    for (const auto& [name, value] : req.headers) {
      // "Name:" would remove the header; "Name;" sends it empty.
      headers.Add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (req.basic_user) {
      headers.Add("Authorization: Basic " +
                  core::base64::Encode(*req.basic_user + ":" + req.basic_password));
    }
    for (const char* unwanted : {"Accept", "Expect", "Content-Type"}) {
      if (!HasHeader(req.headers, unwanted)) headers.Add(std::string(unwanted) + ":");
    }
    SetOpt(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()));
  }

  // Sets the proxy explicitly on every request, so that libcurl never takes
  // one (or an exception list) from the environment. Returns the proxy used.
  static std::string ConfigureProxy(CURL* easy, const Target& target, const Settings& settings,
                                    Exchange& ex) {
    std::string proxy;
    if (settings.proxy && !IsLoopback(target.host)) {
      proxy =
          settings.proxy(target.scheme, Unbracket(target.host), static_cast<uint16_t>(target.port));
    }
    SetOpt(curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str()));
    SetOpt(curl_easy_setopt(easy, CURLOPT_NOPROXY, ""));
    if (!proxy.empty()) {
      auto [p, err] = ParseProxyTarget(proxy);
      if (!err) {
        ex.dial_host = std::string(Unbracket(p.host));
        ex.dial_port = static_cast<uint16_t>(p.port);
      }
    }
    return proxy;
  }

  // Runs the exchange until libcurl is done with it; an error of our own
  // (stopped, no response headers in time) ends it early.
  static std::optional<Error> Drive(CurlHandle h, const Settings& settings,
                                    const std::stop_token& st) {
    std::stop_callback wake(st, [m = h.multi] { curl_multi_wakeup(m); });
    const auto start = Clock::now();
    const milliseconds header_limit = settings.response_header_timeout;
    for (;;) {
      int running = 0;
      if (CURLMcode mc = curl_multi_perform(h.multi, &running); mc != CURLM_OK) {
        return core::errors::New(curl_multi_strerror(mc));
      }
      if (running == 0) return std::nullopt;
      if (st.stop_requested()) return core::errors::New(std::string(kCancelled));
      milliseconds wait(1000);
      if (header_limit.count() > 0) {
        auto deadline = HeaderDeadline(h.easy, start, header_limit);
        if (deadline) {
          auto now = Clock::now();
          if (now >= *deadline) return core::errors::New(std::string(kHeaderTimeout));
          wait = std::min(wait, std::chrono::ceil<milliseconds>(*deadline - now));
        }
      }
      curl_multi_poll(h.multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }

  // When the status line must have come: the header limit after the
  // connection was ready. None while connecting, or once the status line is in.
  static std::optional<Clock::time_point> HeaderDeadline(CURL* easy, Clock::time_point start,
                                                         milliseconds limit) {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    if (code != 0) return std::nullopt;
    curl_off_t pretransfer = 0;
    long sent = 0;
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
    if (pretransfer == 0 && sent == 0) return std::nullopt;
    return start + std::chrono::microseconds(pretransfer) + limit;
  }

  static void Finish(CURL* easy, Exchange& ex) {
    int s = ex.resp.status;
    if ((s >= 100 && s < 200) || s == 204 || s == 304) {
      ex.resp.content_length = 0;
      return;
    }
    curl_off_t len = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    if (len >= 0) ex.resp.content_length = static_cast<int64_t>(len);
  }

  HandlePool pool_;
};

}  // namespace

std::shared_ptr<Transport> NewCurlTransport() { return std::make_shared<CurlTransport>(); }

}  // namespace rza::agents::common::http
