// The process's HTTP/1.1 client over libcurl.
//
// libcurl is asked for as little as possible on its own: no redirects, no
// proxy from the environment, no signals, no headers beyond Host and
// Content-Length (it would add Accept, Expect: 100-continue and a form
// Content-Type; to a plain http proxy it still adds its Proxy- headers), no
// verbose output (it would print credentials). Each request
// drives its easy handle through the handle's own multi handle so that a stop
// request wakes the wait at once instead of at libcurl's next progress call.
// Several requests given together share one multi handle and are driven
// together by the calling thread: in parallel on the wire, without a thread
// of their own.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/base64/base64.h"
#include "core/fault/fault.h"
#include "core/gofmt/gofmt.h"
#include "core/http/curl_pool.h"
#include "core/http/curl_target.h"
#include "core/http/handover.h"
#include "core/http/transport.h"
#include "core/netaddr/netaddr.h"
#include "core/os/errno.h"
#include "core/steady/steady.h"
#include "core/url/mask.h"

namespace rza::core::http {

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
constexpr std::string_view kHandoverFailed = "cannot hand the dialled connection over";

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK)
      core::fault::Raise("curl_global_init failed");
  });
}

RZA_STEADY std::string_view Unbracket(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

// Loopback destinations never go through a proxy: a remote proxy would reach
// its own loopback, and be handed the credentials meant for ours.
RZA_STEADY bool IsLoopback(std::string_view host) { return core::netaddr::IsLoopbackHost(host); }

RZA_STEADY bool HasHeader(const Headers& headers, std::string_view name) {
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
  const Request* req = nullptr;
  Target target;
  CURL* easy = nullptr;
  milliseconds limit{0};
  HeaderList headers;
  HeaderList connect_to;
  Response resp;
  bool got_status = false;
  bool body_started = false;
  // The body grew past the request's cap; the transfer was stopped.
  bool too_large = false;
  // Where the dialer must connect: the destination, or the proxy.
  net::Dialer* dialer = nullptr;
  milliseconds dial_timeout{0};
  std::string dial_host;
  uint16_t dial_port = 0;
  std::stop_token st;
  Error dial_err;
  // Sockets given to libcurl that wait for their dialled connection.
  std::vector<int> handovers;
  // When the request was written to the end; the response-header limit runs from then.
  std::optional<Clock::time_point> written;
  // Set when the exchange is over: libcurl's result, or an error of our own.
  bool done = false;
  CURLcode rc = CURLE_OK;
  std::optional<Error> early;
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  // The proxy handed to libcurl, "" for none.
  std::string proxy;
};

std::string_view TrimLine(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

RZA_STEADY std::string_view TrimBlanks(std::string_view s) {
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

RZA_STEADY size_t OnHeader(char* data, size_t size, size_t n, void* user) {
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

RZA_STEADY size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  ex.body_started = true;
  const size_t cap = ex.req->max_body_size;
  if (cap != 0 && (size * n > cap || ex.resp.body.size() > cap - size * n)) {
    ex.too_large = true;
    return 0;  // libcurl ends the transfer
  }
  ex.resp.body.append(data, size * n);
  return size * n;
}

// The socket of a connection that must come from the dialer: a hand-over
// prepared first, then the dial.
curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* addr) {
  auto& ex = *static_cast<Exchange*>(user);
  auto [sock, err] = BeginHandover(addr);
  if (err) {
    ex.dial_err = err;
    return CURL_SOCKET_BAD;
  }
  net::DialContext ctx{ex.st, std::nullopt};
  if (ex.dial_timeout.count() > 0) ctx.deadline = Clock::now() + ex.dial_timeout;
  auto [dialled, dial_err] = ex.dialer->Dial(
      "tcp", core::netaddr::JoinHostPort(ex.dial_host, std::to_string(ex.dial_port)), ctx);
  if (dial_err) {
    AbandonHandover(sock);
    ex.dial_err = dial_err;
    return CURL_SOCKET_BAD;
  }
  AttachDialled(sock, std::move(dialled));
  ex.handovers.push_back(sock);
  return sock;
}

// `detail` with every copy of the proxy setting in it masked. libcurl quotes
// a setting it cannot use ("Unsupported proxy syntax in '<proxy>'"), user and
// password included.
[[gnu::cold, gnu::noinline]] std::string MaskProxy(std::string detail, const std::string& proxy) {
  const std::string masked = core::url::MaskPasswordInText(proxy);
  if (masked == proxy) return detail;
  for (size_t at = detail.find(proxy); at != std::string::npos;
       at = detail.find(proxy, at + masked.size())) {
    detail.replace(at, proxy.size(), masked);
  }
  return detail;
}

// libcurl's own text of a failure, never with the proxy's password.
std::string CurlDetail(CURLcode rc, const Exchange& ex) {
  std::string detail = ex.errbuf[0] ? ex.errbuf.data() : curl_easy_strerror(rc);
  if (ex.proxy.empty()) return detail;
  return MaskProxy(std::move(detail), ex.proxy);
}

// The error text of a failed exchange, in words close to those of other HTTP
// clients; never the URL (the caller adds it in the form it may show).
Error TransportError(CURLcode rc, CURL* easy, const Exchange& ex, milliseconds limit) {
  const std::string detail = CurlDetail(rc, ex);
  std::string where = fmt::format("{}:{}", ex.dial_host, ex.dial_port);
  switch (rc) {
    case CURLE_COULDNT_CONNECT: {
      if (ex.dial_err) return ex.dial_err;
      long os_errno = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
      if (os_errno == 0) return core::errors::New(fmt::format("dial tcp {}: {}", where, detail));
      return core::errors::New(fmt::format("dial tcp {}: connect: {}", where,
                                           core::os::ErrnoText(static_cast<int>(os_errno))));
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
    case CURLE_WRITE_ERROR:
      if (ex.too_large) {
        return core::errors::New(
            fmt::format("response body larger than {} bytes", ex.req->max_body_size));
      }
      return core::errors::New(detail);
    case CURLE_GOT_NOTHING:
      return core::errors::New(std::string(kNoAnswer));
    default:
      return core::errors::New(detail);
  }
}

RZA_STEADY void SetOpt(CURLcode rc) {
  if (rc != CURLE_OK)
    core::fault::Raise(fmt::format("curl_easy_setopt: {}", curl_easy_strerror(rc)));
}

class CurlTransport final : public Transport {
 public:
  CurlTransport() : pool_(kMaxIdlePerDestination) { GlobalInit(); }

  Result<Response> Do(const Request& req, std::stop_token st) override {
    std::vector<Request> one;
    one.push_back(req);
    return std::move(DoAll(one, std::move(st)).front());
  }

  RZA_STEADY std::vector<Result<Response>> DoAll(const std::vector<Request>& reqs,
                                                 std::stop_token st) override {
    std::vector<Result<Response>> out(reqs.size());
    if (reqs.empty()) return out;
    if (st.stop_requested()) {
      for (auto& r : out) r.err = core::errors::New(std::string(kCancelled));
      return out;
    }
    // The generation first: a handle keyed with an older generation than its
    // settings is only dropped early, never reused with the wrong settings.
    uint64_t generation = SettingsGeneration();
    std::shared_ptr<const Settings> settings = CurrentSettings();
    std::vector<std::unique_ptr<Exchange>> exchanges;
    std::vector<size_t> slots;  // the index in `out` of each exchange
    for (size_t i = 0; i < reqs.size(); ++i) {
      if (reqs[i].net_namespace != reqs.front().net_namespace) {
        core::fault::Raise("http: requests of one call from different network namespaces");
      }
      auto [target, err] = targets_.Parse(reqs[i].url);
      if (err) {
        out[i].err = err;
        continue;
      }
      auto ex = std::make_unique<Exchange>();
      ex->req = &reqs[i];
      ex->target = std::move(target);
      ex->st = st;
      exchanges.push_back(std::move(ex));
      slots.push_back(i);
    }
    if (exchanges.empty()) return out;
    const Target& first = exchanges.front()->target;
    PoolKey key{first.scheme, first.host,      first.port, reqs.front().net_namespace,
                generation,   exchanges.size()};
    CurlHandle h = pool_.Acquire(key);
    Run(h, exchanges, *settings, st);
    pool_.Release(key, std::move(h), SettingsGeneration());
    for (size_t i = 0; i < exchanges.size(); ++i) out[slots[i]] = Outcome(*exchanges[i]);
    return out;
  }

 private:
  void Run(const CurlHandle& h, std::vector<std::unique_ptr<Exchange>>& exchanges,
           const Settings& settings, const std::stop_token& st) {
    for (size_t i = 0; i < exchanges.size(); ++i) {
      Exchange& ex = *exchanges[i];
      ex.easy = h.easy[i];
      ex.dial_host = std::string(Unbracket(ex.target.host));
      ex.dial_port = static_cast<uint16_t>(ex.target.port);
      ex.limit = ex.req->timeout.value_or(settings.timeout);
      Configure(ex, settings);
      if (CURLMcode mc = curl_multi_add_handle(h.multi, ex.easy); mc != CURLM_OK) {
        core::fault::Raise(fmt::format("curl_multi_add_handle: {}", curl_multi_strerror(mc)));
      }
    }
    Drive(h.multi, exchanges, settings, st);
    for (auto& ex : exchanges) {
      curl_multi_remove_handle(h.multi, ex->easy);
      if (ex->early) continue;
      // A body shorter than its declared length still gives the response:
      // the caller's decoder words what is missing.
      if (ex->rc == CURLE_OK || (ex->rc == CURLE_PARTIAL_FILE && ex->got_status)) {
        Finish(ex->easy, *ex);
      } else {
        ex->early = TransportError(ex->rc, ex->easy, *ex, ex->limit);
      }
    }
    // The handles wait in the pool with pointers to nothing of these exchanges.
    for (auto& ex : exchanges) curl_easy_reset(ex->easy);
  }

  // The result of a finished exchange.
  static Result<Response> Outcome(Exchange& ex) {
    if (ex.early) return {{}, *ex.early};
    return {std::move(ex.resp), {}};
  }

  RZA_STEADY static void Configure(Exchange& ex, const Settings& settings) {
    CURL* easy = ex.easy;
    const Request& req = *ex.req;
    const Target& target = ex.target;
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
    SetOpt(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(ex.limit.count())));
    SetOpt(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                            static_cast<long>(settings.connect_timeout.count())));
    if (settings.keepalive.count() > 0) {
      SetOpt(curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L));
      SetOpt(curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE,
                              static_cast<long>(settings.keepalive.count())));
      SetOpt(curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL,
                              static_cast<long>(settings.keepalive.count())));
    }
    // Every socket of a connection is closed through here, so that a socket
    // still waiting for a hand-over takes its dialled connection along.
    SetOpt(curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, CloseHandoverSocket));
    ConfigureMethod(easy, req);
    ConfigureHeaders(easy, req, ex.headers);
    ex.proxy = ConfigureProxy(easy, target, settings, ex);
    const std::string& proxy = ex.proxy;
    // libcurl retries a request on a fresh connection when a kept one turns
    // out closed by the server, and words the retry from its own rebuilt URL,
    // which has lost a lone "?". A target set here is used by every attempt.
    // A plain http proxy needs the absolute form, which libcurl writes itself.
    if (proxy.empty() || target.scheme == "https") {
      SetOpt(curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, target.origin_form.c_str()));
    }
    if (!settings.ca_pem.empty()) {
      curl_blob blob{const_cast<char*>(settings.ca_pem.data()), settings.ca_pem.size(),
                     CURL_BLOB_COPY};
      SetOpt(curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob));
      SetOpt(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr));
      // An https proxy's certificate is checked against the same roots.
      SetOpt(curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO_BLOB, &blob));
      SetOpt(curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, nullptr));
    }
    // libcurl makes every connection itself (directly, to an HTTP proxy,
    // inside the calling thread's namespace) unless the dialer must make it;
    // a loopback one it always makes, whatever the proxy.
    if (settings.dialer && !IsLoopback(ex.dial_host) && settings.dialer->Tunnels(ex.dial_host)) {
      ex.dialer = settings.dialer.get();
      ex.dial_timeout = settings.dial_timeout;
      // The dialer gets the name as written; libcurl must not resolve a
      // destination's (through a SOCKS proxy the name may mean nothing here),
      // so it is pointed at a literal address that the hand-over then
      // replaces. A proxy's name libcurl still resolves itself.
      if (proxy.empty()) {
        ex.connect_to.Add("::127.0.0.1:");
        SetOpt(curl_easy_setopt(easy, CURLOPT_CONNECT_TO, ex.connect_to.get()));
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
      headers.Add(value.empty() ? name + ";" : std::string(name).append(": ").append(value));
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

  // Runs the exchanges until libcurl is done with each; an error of our own
  // (stopped, no response headers in time, a failed hand-over) ends one early.
  RZA_STEADY static void Drive(CURLM* multi, std::vector<std::unique_ptr<Exchange>>& exchanges,
                               const Settings& settings, const std::stop_token& st) {
    std::stop_callback wake(st, [multi] { curl_multi_wakeup(multi); });
    const milliseconds header_limit = settings.response_header_timeout;
    auto end_early = [multi](Exchange& ex, std::string_view why) {
      ex.early = core::errors::New(std::string(why));
      ex.done = true;
      curl_multi_remove_handle(multi, ex.easy);
    };
    for (;;) {
      int running = 0;
      if (CURLMcode mc = curl_multi_perform(multi, &running); mc != CURLM_OK) {
        for (auto& ex : exchanges) {
          if (!ex->done) end_early(*ex, curl_multi_strerror(mc));
        }
        return;
      }
      const auto now = Clock::now();
      for (auto& ex : exchanges) {
        for (int sock : ex->handovers) {
          if (!ex->done && !CompleteHandover(sock)) end_early(*ex, kHandoverFailed);
        }
        ex->handovers.clear();
        if (!ex->written && RequestWritten(*ex)) ex->written = now;
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        for (auto& ex : exchanges) {
          if (ex->easy != msg->easy_handle || ex->done) continue;
          ex->rc = msg->data.result;
          ex->done = true;
        }
      }
      bool all_done = true;
      milliseconds wait(1000);
      for (auto& ex : exchanges) {
        if (ex->done) continue;
        if (st.stop_requested()) {
          end_early(*ex, kCancelled);
          continue;
        }
        if (header_limit.count() > 0 && ex->written && !ResponseStarted(ex->easy)) {
          auto deadline = *ex->written + header_limit;
          if (now >= deadline) {
            end_early(*ex, kHeaderTimeout);
            continue;
          }
          wait = std::min(wait, std::chrono::ceil<milliseconds>(deadline - now));
        }
        all_done = false;
      }
      if (all_done || running == 0) {
        // libcurl has nothing left to run: whatever it did not report is over too.
        for (auto& ex : exchanges) {
          if (!ex->done) end_early(*ex, kNoAnswer);
        }
        return;
      }
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }

  // The request line, headers and body are all out.
  static bool RequestWritten(const Exchange& ex) {
    long sent = 0;
    curl_off_t uploaded = 0;
    curl_easy_getinfo(ex.easy, CURLINFO_REQUEST_SIZE, &sent);
    curl_easy_getinfo(ex.easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    return sent > 0 && uploaded >= static_cast<curl_off_t>(ex.req->body.size());
  }

  static bool ResponseStarted(CURL* easy) {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code != 0;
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
  TargetCache targets_;
};

}  // namespace

std::shared_ptr<Transport> NewCurlTransport() { return std::make_shared<CurlTransport>(); }

}  // namespace rza::core::http
