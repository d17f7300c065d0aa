// The libcurl transport against HTTP servers on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "core/http/transport.h"
#include "support/closed_port.h"
#include "support/loopback_http.h"

namespace http = rza::core::http;
using rza::testing::LoopbackHttpServer;
using rza::testing::RawHttpServer;
using testing::HasSubstr;
using namespace std::chrono_literals;

namespace {

// The headers of a request without those cpp-httplib adds for itself.
http::Headers Sent(const httplib::Request& req) {
  // cpp-httplib keeps request headers in a multimap ordered by name without regard to case, so the
  // result comes out sorted by name; that is why the expectations below list headers
  // alphabetically. The four skipped names describe the socket's two ends, not anything the client
  // sent.
  http::Headers out;
  for (const auto& [k, v] : req.headers) {
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
      continue;
    out.emplace_back(k, v);
  }
  return out;
}

// A gate that handlers wait on, opened by the test (or at its end).
class Gate {
 public:
  // The flag is set under the mutex so a waiter that has just checked the predicate cannot miss
  // the wake-up. Opening twice is harmless, which lets TearDown open a gate the test already
  // opened.
  void Open() {
    std::lock_guard<std::mutex> l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> l(mu_);
    // Returns once the gate is open or after 10 s, whichever comes first; the predicate also
    // absorbs spurious wake-ups. The bound keeps a handler from blocking the server forever when a
    // test never opens the gate.
    cv_.wait_for(l, 10s, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Each test gets a fresh transport, loopback server and gate. Settings are reset in both SetUp and
// TearDown because SetSettings is not tied to the fixture, so one test's settings would otherwise
// leak into the next.
class CurlTransportTest : public ::testing::Test {
 protected:
  void SetUp() override { http::SetSettings(http::Settings{}); }
  void TearDown() override {
    // The gate opens first so any handler blocked in Wait returns; otherwise server_.Stop() would
    // wait up to 10 s for it.
    gate_.Open();
    t_.reset();  // closes the idle connections the server would wait for
    server_.Stop();
    http::SetSettings(http::Settings{});
  }

  // Every connection from now on that the dialer tunnels is its own.
  static void UseDialer(std::shared_ptr<rza::core::net::Dialer> dialer) {
    // Starts from default Settings, so any proxy or timeout set earlier in the test is dropped.
    http::Settings s;
    s.dialer = std::move(dialer);
    http::SetSettings(s);
  }

  // The method is left at its default, which sends GET (see the raw request in
  // EmptyHeaderValueIsSent); tests set POST or PUT themselves.
  http::Request Get(std::string_view path) {
    http::Request r;
    r.url = server_.Url(path);
    return r;
  }

  // Held through a shared_ptr so a test can reset it early and close its kept connections before a
  // local server is destroyed.
  std::shared_ptr<http::Transport> t_ = http::NewCurlTransport();
  LoopbackHttpServer server_;
  Gate gate_;
  // Guards the three containers below, which server handler threads write while the test thread
  // reads them.
  std::mutex mu_;
  std::vector<http::Headers> seen_;  // headers of every request, in order
  std::set<int> remote_ports_;       // one per connection the server saw
  std::vector<std::string> bodies_;
};

TEST_F(CurlTransportTest, StatusLineAndHeadersComeBackAsSent) {
  struct Case {
    std::string answer;
    int status;
    std::string text;
    // std::nullopt when the response carries no Content-Length and the body runs until the
    // connection closes.
    std::optional<int64_t> length;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-B: 1\r\nx-a:  two  \r\n\r\nhi", 200, "OK", 2},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 404, "Not Found", 0},
      {"HTTP/1.1 418 Tea Time Now\r\nContent-Length: 0\r\n\r\n", 418, "Tea Time Now", 0},
      {"HTTP/1.1 500 \r\nContent-Length: 0\r\n\r\n", 500, "", 0},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil close", 200, "OK", std::nullopt},
      {"HTTP/1.1 204 No Content\r\n\r\n", 204, "No Content", 0},
  };
  // A fresh RawHttpServer per case answers every request with the canned bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    RawHttpServer raw(c.answer);
    http::Request r;
    r.url = raw.Url();
    auto [resp, err] = t_->Do(r, {});
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(resp.status, c.status);
    EXPECT_EQ(resp.status_text, c.text);
    EXPECT_EQ(resp.content_length, c.length);
    // Only the first case has a body and extra headers. It checks that names keep their case and
    // order, that "  two  " comes back trimmed to "two", and that Header looks names up regardless
    // of case.
    if (c.status == 200 && c.length == 2) {
      EXPECT_EQ(resp.body, "hi");
      EXPECT_EQ(resp.headers,
                (http::Headers{{"Content-Length", "2"}, {"X-B", "1"}, {"x-a", "two"}}));
      EXPECT_EQ(resp.Header("X-A"), "two");
    }
  }
}

TEST_F(CurlTransportTest, SendsOnlyTheHeadersAskedFor) {
  // Handlers run on server threads, so each request's headers and body are copied under mu_.
  auto record = [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> l(mu_);
    seen_.push_back(Sent(req));
    bodies_.push_back(req.body);
    res.set_content("ok", "text/plain");
  };
  server_.server().Get("/g", record).Post("/p", record).Put("/p", record);
  server_.Start();
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());

  // The matching expectation lists only Host, so the transport adds no User-Agent, Accept or other
  // default headers to a plain GET.
  ASSERT_FALSE(t_->Do(Get("/g"), {}).err);

  http::Request post = Get("/p");
  post.method = "POST";
  // 2 << 20 is 2,097,152 bytes. The expectation for seen_[1] has no Expect header, so the
  // transport keeps libcurl from adding one.
  post.body = std::string(2 << 20, 'x');  // large enough for libcurl to want Expect
  post.headers = {{"Content-Type", "application/json"}};
  ASSERT_FALSE(t_->Do(post, {}).err);

  http::Request put = Get("/p");
  put.method = "PUT";
  put.body = "{}";
  // basic_user is set with no password.
  put.basic_user = "user";
  ASSERT_FALSE(t_->Do(put, {}).err);

  std::lock_guard<std::mutex> l(mu_);
  // Each Do returns before the next starts, so seen_ holds the requests in the order they were
  // made.
  ASSERT_EQ(seen_.size(), 3u);
  EXPECT_EQ(seen_[0], (http::Headers{{"Host", host}}));
  EXPECT_EQ(seen_[1], (http::Headers{{"Content-Length", std::to_string(2 << 20)},
                                     {"Content-Type", "application/json"},
                                     {"Host", host}}));
  // The whole 2,097,152-byte body arrived.
  EXPECT_EQ(bodies_[1].size(), size_t{2 << 20});
  // "user:" in base64: a user with no password sends an empty one.
  EXPECT_EQ(seen_[2],
            (http::Headers{
                {"Authorization", "Basic dXNlcjo="}, {"Content-Length", "2"}, {"Host", host}}));
  EXPECT_EQ(bodies_[2], "{}");
}

// A header with an empty value travels as "Name:", not dropped.
TEST_F(CurlTransportTest, EmptyHeaderValueIsSent) {
  RawHttpServer raw("HTTP/1.1 204 No Content\r\n\r\n");
  http::Request r;
  r.url = raw.Url("/e");
  r.headers = {{"X-Empty", ""}, {"X-One", "1"}};
  ASSERT_FALSE(t_->Do(r, {}).err);
  // The exact bytes on the wire: the empty value goes out as "X-Empty:" with nothing after the
  // colon, and header order is kept.
  EXPECT_EQ(raw.last_request(), "GET /e HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(raw.port()) +
                                    "\r\nX-Empty:\r\nX-One: 1\r\n\r\n");
}

// Answers the first request on every connection and keeps the connection,
// then takes the next request on it and closes it unanswered: a server
// closing an idle connection just as the client reuses it, every time.
class DropsKeptConnections {
 public:
  // ListenOnLoopback fills port_ through its argument. port_ is declared before fd_, so it is
  // already initialised when fd_'s initialiser runs; reordering the fields would change that.
  DropsKeptConnections() : fd_(rza::testing::ListenOnLoopback(port_)) {
    thread_ = std::thread([this] { Serve(); });
  }
  // Serve polls with a 20 ms timeout and checks stop_ each time, so the join returns soon after
  // the flag is set; the listening socket is closed only after the thread is done with it.
  ~DropsKeptConnections() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // "<connection number> <request line>" of every request received.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> l(mu_);
    return lines_;
  }

 private:
  // Connection numbers start at 1 and count accepted connections. On each connection the first
  // request is answered and the second is recorded, then the connection is closed without a reply.
  void Serve() {
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    for (int n = 1; !stop_;) {
      // Polling with a timeout, not blocking in accept, lets the loop notice stop_.
      if (!Ready(fd_)) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      for (bool first = true; !stop_; first = false) {
        // Only one ReadHead result is kept per request, so a client that pipelined two requests in
        // one read would be counted as one.
        std::string head = ReadHead(c);
        if (head.empty()) break;
        {
          std::lock_guard<std::mutex> l(mu_);
          lines_.push_back(std::to_string(n) + " " + head.substr(0, head.find("\r\n")));
        }
        // The second request on a connection is recorded but left unanswered, which is the drop
        // the tests rely on.
        if (!first) break;
        // A short or failed send ends the connection; MSG_NOSIGNAL keeps a closed peer from
        // raising SIGPIPE.
        if (::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) != ssize_t(answer.size())) break;
      }
      ::close(c);
      ++n;
    }
  }
  bool Ready(int fd) {
    pollfd p{fd, POLLIN, 0};
    // Waits at most 20 ms, so callers loop and recheck stop_.
    return ::poll(&p, 1, 20) > 0;
  }
  // A request's header block; empty at the end of the connection or a stop.
  std::string ReadHead(int c) {
    // Reads until a blank line ends the head. The buffer is returned whole and may include bytes
    // past the head, which Serve ignores.
    std::string in;
    char buf[4096];
    while (in.find("\r\n\r\n") == std::string::npos) {
      if (stop_) return "";
      if (!Ready(c)) continue;
      ssize_t got = ::read(c, buf, sizeof buf);
      // Zero means the peer closed the connection and a negative value means a read error; both
      // end the connection with an empty result.
      if (got <= 0) return "";
      in.append(buf, static_cast<size_t>(got));
    }
    return in;
  }

  int port_ = 0;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// libcurl sends a request again on a new connection when the kept one it
// chose was closed under it; the retry must name the same target, a lone "?"
// included.
TEST_F(CurlTransportTest, RetryOnAFreshConnectionSendsTheSameTarget) {
  // Trace: the first Do opens connection 1 and is answered. The second reuses connection 1, which
  // records it and closes, so libcurl resends on connection 2, which answers. That yields the
  // three lines expected below.
  DropsKeptConnections server;
  http::Request r;
  // The trailing lone "?" must survive both the first send and the resend unchanged.
  r.url = server.Url("/jolokia/version?");
  for (int i = 0; i < 2; ++i) {
    auto [resp, err] = t_->Do(r, {});
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(resp.body, "ok");
  }
  const std::string line = "GET /jolokia/version? HTTP/1.1";
  EXPECT_EQ(server.lines(), (std::vector<std::string>{"1 " + line, "1 " + line, "2 " + line}));
  t_.reset();  // before the server goes: it waits on the kept connection
}

TEST_F(CurlTransportTest, ChunkedBodyIsJoined) {
  server_.server().Get("/c", [](const httplib::Request&, httplib::Response& res) {
    // The provider is copied into cpp-httplib and called after the handler returns, so the counter
    // lives in a shared_ptr captured by value, not on the handler's stack.
    auto calls = std::make_shared<int>(0);
    res.set_chunked_content_provider("application/json", [calls](size_t, httplib::DataSink& sink) {
      // Three parts are written, "part0;" to "part2;", then the fourth call ends the stream.
      if (*calls == 3) {
        sink.done();
        return true;
      }
      std::string part = "part" + std::to_string((*calls)++) + ";";
      sink.write(part.data(), part.size());
      return true;
    });
  });
  server_.Start();
  auto [resp, err] = t_->Do(Get("/c"), {});
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(resp.body, "part0;part1;part2;");
  // A chunked response announces no length, so content_length stays empty, while the
  // Transfer-Encoding header is still reported.
  EXPECT_EQ(resp.content_length, std::nullopt);
  EXPECT_EQ(resp.Header("Transfer-Encoding"), "chunked");
}

// The response comes back with what did arrive; whoever decodes the body
// words what is missing.
TEST_F(CurlTransportTest, BodyCutShortStillGivesTheResponse) {
  // Announces 100 bytes but sends only 9.
  RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"short\":");
  http::Request r;
  r.url = raw.Url();
  auto [resp, err] = t_->Do(r, {});
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "{\"short\":");
  // content_length reports the announced length, not the number of bytes received.
  EXPECT_EQ(resp.content_length, 100);
}

TEST_F(CurlTransportTest, BodyPastItsCapEndsTheExchange) {
  const std::string big(100000, 'x');
  // Captured by reference; the handler runs only while the test body, and so big, is alive.
  server_.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "text/plain");
  });
  server_.server().Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      // Ten writes of 10,000 bytes give the same 100,000 bytes, but with no Content-Length known
      // in advance.
      for (int i = 0; i < 10; ++i) sink.write(big.data(), 10000);
      sink.done();
      return true;
    });
  });
  server_.Start();
  struct Case {
    const char* path;
    size_t cap;
    const char* error;  // "": the whole body
  } cases[] = {
      {"/big", 0, ""},
      {"/big", 100000, ""},
      {"/big", 99999, "response body larger than 99999 bytes"},
      {"/big", 1, "response body larger than 1 bytes"},
      {"/chunked", 50000, "response body larger than 50000 bytes"},
      {"/chunked", 100000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " cap " + std::to_string(c.cap));
    http::Request r = Get(c.path);
    r.max_body_size = c.cap;
    auto [resp, err] = t_->Do(r, {});
    // An empty string stands for success, so each case's error text is compared directly.
    EXPECT_EQ(err ? err.text() : "", c.error);
    if (!err) {
      EXPECT_EQ(resp.body, big);
    }
  }
}

TEST_F(CurlTransportTest, ClosedWithoutAnswerIsAnError) {
  // The server answers nothing; the error text is "EOF".
  RawHttpServer raw("");
  http::Request r;
  r.url = raw.Url();
  EXPECT_EQ(t_->Do(r, {}).err.text(), "EOF");
}

TEST_F(CurlTransportTest, RefusedConnectionIsAnError) {
  // ClosedLoopbackPort gives a port nobody listens on; the assertion stops the test if none was
  // found.
  const int port = rza::testing::ClosedLoopbackPort();
  ASSERT_GT(port, 0);
  http::Request r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  auto [resp, err] = t_->Do(r, {});
  // The error text has the shape "dial tcp <host:port>: connect: connection refused".
  EXPECT_EQ(err.text(),
            "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");
}

TEST_F(CurlTransportTest, RedirectIsReturnedNotFollowed) {
  int followed = 0;
  // cpp-httplib's set_redirect answers 302 unless told otherwise; "/to" counts visits so that
  // following the redirect would show up.
  server_.server()
      .Get("/from",
           [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to"); })
      .Get("/to", [&](const httplib::Request&, httplib::Response&) { ++followed; });
  server_.Start();
  auto [resp, err] = t_->Do(Get("/from"), {});
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(resp.status, 302);
  EXPECT_EQ(resp.Header("Location"), "/to");
  EXPECT_EQ(followed, 0);
}

// Two limits are checked: the request's own timeout for the whole exchange, and the settings'
// limit on waiting for response headers.
TEST_F(CurlTransportTest, LimitsEndSlowAnswers) {
  server_.server().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
    gate_.Wait();
    res.set_content("late", "text/plain");
  });
  server_.Start();

  http::Request r = Get("/slow");
  // The handler blocks at the gate for up to 10 s, so only the 200 ms limit can end this call.
  r.timeout = 200ms;
  EXPECT_THAT(t_->Do(r, {}).err.text(), HasSubstr("timed out after 200ms"));

  // Fresh settings carry only the header limit, and the next request has no timeout of its own, so
  // the header limit alone ends it.
  http::Settings s;
  s.response_header_timeout = 200ms;
  http::SetSettings(s);
  EXPECT_EQ(t_->Do(Get("/slow"), {}).err.text(), "timeout awaiting response headers");
}

// An upload the server takes its time to read: the response-header limit
// runs only once the request is written to the end.
TEST_F(CurlTransportTest, HeaderLimitRunsFromTheEndOfTheRequest) {
  // The client sends 33,554,432 bytes, and the server starts reading only after 600 ms, more than
  // the 300 ms header limit. The exchange succeeds only if that limit starts when the request is
  // fully written, not when sending begins.
  int port = 0;
  int fd = rza::testing::ListenOnLoopback(port);
  std::thread slow_reader([fd] {
    int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;
    std::this_thread::sleep_for(600ms);  // the client's buffers are full by now
    // The head, then as many body bytes as it announces, counted, not kept.
    std::string head;
    char buf[65536];
    // npos means the head is not complete yet; after that it is the count of body bytes still to
    // read.
    size_t left = std::string::npos;
    while (left != 0) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      // Once the head is parsed, reads only count down the remaining body.
      if (left != std::string::npos) {
        left -= std::min(left, static_cast<size_t>(n));
        continue;
      }
      head.append(buf, static_cast<size_t>(n));
      size_t end = head.find("\r\n\r\n");
      size_t cl = head.find("Content-Length: ");
      if (end == std::string::npos || cl == std::string::npos) continue;
      // The offset 16 skips "Content-Length: "; stoul stops at the "\r" after the digits.
      size_t body = std::stoul(head.substr(cl + 16));
      // Body bytes that came in the same reads as the head are subtracted. For example, if 65,536
      // bytes have arrived and the blank line starts at 150, 65,382 body bytes are in, leaving
      // 33,554,432 − 65,382 = 33,489,050.
      left = body - std::min(body, head.size() - (end + 4));
    }
    // The answer goes out only after the whole body is drained, so the client finishes writing
    // before any response arrives.
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(c);
  });
  http::Settings s;
  s.response_header_timeout = 300ms;
  http::SetSettings(s);
  http::Request r;
  r.method = "POST";
  r.url = "http://127.0.0.1:" + std::to_string(port) + "/upload";
  r.body.assign(32 << 20, 'u');
  auto [resp, err] = t_->Do(r, {});
  // Joined before the assertions, so a failing assert cannot leave the thread running.
  slow_reader.join();
  ::close(fd);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(resp.body, "ok");
}

TEST_F(CurlTransportTest, StopTokenCancelsAtOnce) {
  server_.server().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
    gate_.Wait();
    res.set_content("late", "text/plain");
  });
  server_.Start();
  std::stop_source stop;
  // The jthread joins when the test ends; it requests the stop 100 ms into the call.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  // Nothing else can end it: no limits below the gate's 10 seconds.
  http::Settings s;
  // The 100 ms stop is then the only thing that ends the request before the gate's 10 s.
  s.response_header_timeout = 0ms;
  http::SetSettings(s);
  // The token is the second argument to Do; an empty one, {}, is passed everywhere else.
  auto [resp, err] = t_->Do(Get("/slow"), stop.get_token());
  EXPECT_EQ(err.text(), "request cancelled");

  // A token stopped before the start sends nothing.
  EXPECT_EQ(t_->Do(Get("/slow"), stop.get_token()).err.text(), "request cancelled");
}

TEST_F(CurlTransportTest, ConnectionsAreReusedPerDestinationAndNamespace) {
  server_.server().Get("/n", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> l(mu_);
    // Each connection has its own client port, so the set's size counts the connections the server
    // saw.
    remote_ports_.insert(req.remote_port);
    res.set_content("ok", "text/plain");
  });
  server_.Start();
  auto connections = [this] {
    std::lock_guard<std::mutex> l(mu_);
    return remote_ports_.size();
  };

  // Three requests from three threads, one after another: one connection.
  for (int i = 0; i < 3; ++i) {
    // Each thread is joined before the next starts, so the requests are serial; a single
    // connection shows the pool is shared across threads.
    std::thread([&] { ASSERT_FALSE(t_->Do(Get("/n"), {}).err); }).join();
  }
  EXPECT_EQ(connections(), 1u);

  // A request from inside a joined namespace gets its own connection, and
  // keeps reusing it; the host's stays as it was.
  http::Request joined = Get("/n");
  // Setting net_namespace keys the request into a pool separate from requests without it.
  joined.net_namespace = 4026532000;
  ASSERT_FALSE(t_->Do(joined, {}).err);
  ASSERT_FALSE(t_->Do(joined, {}).err);
  // Both joined requests shared one new connection.
  EXPECT_EQ(connections(), 2u);
  ASSERT_FALSE(t_->Do(Get("/n"), {}).err);
  // The request without net_namespace went back to the first connection.
  EXPECT_EQ(connections(), 2u);

  // New settings (a proxy, other roots) never reuse connections made before.
  http::SetSettings(http::Settings{});
  // After SetSettings, even identical default settings, the old connection is not reused.
  ASSERT_FALSE(t_->Do(Get("/n"), {}).err);
  EXPECT_EQ(connections(), 3u);
}

// Opens every connection to the test server, whatever name it is asked for.
class LoopbackDialer final : public rza::core::net::Dialer {
 public:
  // Connects every Dial to the given loopback port and records the address it was asked for.
  explicit LoopbackDialer(int port) : port_(port) {}
  rza::core::errors::Result<rza::core::os::Fd> Dial(std::string_view, std::string_view address,
                                                    const rza::core::net::DialContext&) override {
    {
      std::lock_guard<std::mutex> l(mu_);
      // Recorded before connecting, so a failed connect still appears in dialled().
      dialled_.emplace_back(address);
    }
    // Fd owns the socket, so it is closed when the error path returns without it.
    rza::core::os::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    // A blocking connect; on failure an empty Fd is returned with the error.
    if (::connect(fd.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      return {{}, rza::core::errors::New("test dialer: connect failed")};
    }
    return {std::move(fd), {}};
  }
  // Returns a copy taken under the lock, because Dial may run on a transport thread.
  std::vector<std::string> dialled() {
    std::lock_guard<std::mutex> l(mu_);
    return dialled_;
  }

 private:
  int port_;
  std::mutex mu_;
  std::vector<std::string> dialled_;
};

TEST_F(CurlTransportTest, DialerGetsTheNameAndProxyVariablesAreIgnored) {
  LoopbackHttpServer proxy;
  int proxied = 0;
  // The pattern matches every path, so any request routed through the proxy is counted.
  proxy.server().Get(R"(.*)", [&](const httplib::Request&, httplib::Response& res) {
    ++proxied;
    res.set_content("from proxy", "text/plain");
  });
  proxy.Start();
  server_.server().Get("/d", [](const httplib::Request& req, httplib::Response& res) {
    // Echoes the Host header, so the body shows which name libcurl put in the request.
    res.set_content(req.get_header_value("Host"), "text/plain");
  });
  server_.Start();

  // Overwrite is 1, so values already in the environment are replaced.
  for (const char* var : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) {
    ::setenv(var, proxy.Url().c_str(), 1);
  }
  auto dialer = std::make_shared<LoopbackDialer>(server_.port());
  UseDialer(dialer);
  http::Request r;
  // A .invalid name never resolves, so success means the connection came from the dialer.
  r.url = "http://db.example.invalid:8778/d";
  auto [resp, err] = t_->Do(r, {});
  // Unset right after the call and before any assertion, so a failing check cannot leave the
  // variables set for later tests.
  for (const char* var : {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) ::unsetenv(var);

  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(resp.body, "db.example.invalid:8778");
  EXPECT_EQ(dialer->dialled(), std::vector<std::string>{"db.example.invalid:8778"});
  EXPECT_EQ(proxied, 0);
}

TEST_F(CurlTransportTest, LoopbackIsNeverProxied) {
  LoopbackHttpServer proxy;
  std::vector<std::string> asked;
  proxy.server().Get(R"(.*)", [&](const httplib::Request& req, httplib::Response& res) {
    // Records the request target and Host, showing whether the proxy got an absolute URL.
    asked.push_back(req.target + " " + req.get_header_value("Host"));
    res.set_content("from proxy", "text/plain");
  });
  proxy.Start();
  server_.server().Get("/l", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  server_.Start();

  http::Settings s;
  std::vector<std::string> chosen;
  // Records every destination it is asked about and always names the proxy.
  s.proxy = [&](std::string_view scheme, std::string_view host, uint16_t port) {
    chosen.push_back(std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port));
    return proxy.Url();
  };
  http::SetSettings(s);
  const std::string port = std::to_string(server_.port());
  // Both the IPv4 loopback address and "localhost" must reach the server directly.
  for (const std::string& url :
       {"http://127.0.0.1:" + port + "/l", "http://localhost:" + port + "/l"}) {
    http::Request r;
    r.url = url;
    auto [resp, err] = t_->Do(r, {});
    ASSERT_FALSE(err) << url << ": " << err.text();
    EXPECT_EQ(resp.body, "direct") << url;
  }
  // Nobody listens on these: they fail directly, without asking for a proxy.
  for (const std::string& url :
       {"http://127.1.2.3:" + port + "/l", std::string("http://[::1]:1/l")}) {
    // A refusal shows a direct attempt, since going through the proxy would have answered "from
    // proxy".
    http::Request r;
    r.url = url;
    EXPECT_THAT(t_->Do(r, {}).err.text(), HasSubstr("connection refused")) << url;
  }
  EXPECT_TRUE(chosen.empty());

  http::Request far;
  // A non-loopback name does go through the proxy callback.
  far.url = "http://api.example.invalid/v2/x";
  auto [resp, err] = t_->Do(far, {});
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(resp.body, "from proxy");
  // The callback gets the scheme's default port, 80, when the URL names none.
  EXPECT_EQ(chosen, std::vector<std::string>{"http://api.example.invalid:80"});
  // A plain proxy is asked for the absolute URL.
  EXPECT_EQ(asked, std::vector<std::string>{"http://api.example.invalid/v2/x api.example.invalid"});
  t_.reset();  // before the proxy goes: it would wait for the idle connection
}

// Holds every request until `n` are in at once, then answers each with the
// value of its "i" parameter and " together"; after 5 s without them, what
// it has is answered with " alone" and the server ends.
class TogetherServer {
 public:
  // port_ is declared before fd_ and defaults to 0, so ListenOnLoopback can fill it in the
  // initialiser.
  explicit TogetherServer(size_t n) : fd_(rza::testing::ListenOnLoopback(port_)) {
    thread_ = std::thread([this, n] { Serve(n); });
  }
  ~TogetherServer() {
    // Serve returns either once n requests are complete or after its 5 s deadline, so this join
    // can block for up to 5 s.
    thread_.join();
    ::close(fd_);
  }
  std::string Url(int i) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/p?i=" + std::to_string(i);
  }

 private:
  void Serve(size_t n) {
    std::vector<int> conns;
    std::vector<std::string> heads;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Counts the connections whose buffered bytes include a blank line; the server is done waiting
    // only when that count equals n.
    auto complete = [&] {
      return std::count_if(heads.begin(), heads.end(), [](const std::string& h) {
               return h.find("\r\n\r\n") != std::string::npos;
             }) == static_cast<long>(n);
    };
    while (!complete() && std::chrono::steady_clock::now() < deadline) {
      // The poll set is rebuilt on each pass: entry 0 is the listener and entry i is connection i
      // − 1.
      std::vector<pollfd> p{{fd_, POLLIN, 0}};
      for (int c : conns) p.push_back({c, POLLIN, 0});
      if (::poll(p.data(), p.size(), 50) <= 0) continue;
      if (p[0].revents & POLLIN) {
        // conns and heads grow together, so their indexes always match.
        conns.push_back(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
        heads.emplace_back();
      }
      for (size_t i = 1; i < p.size(); ++i) {
        char buf[4096];
        // A connection accepted on this pass is not in p yet and is read on the next one.
        ssize_t got = (p[i].revents & POLLIN) ? ::read(p[i].fd, buf, sizeof buf) : 0;
        if (got > 0) heads[i - 1].append(buf, static_cast<size_t>(got));
      }
    }
    const std::string how = complete() ? " together" : " alone";
    for (size_t i = 0; i < conns.size(); ++i) {
      // Takes the text from after "?i=" to the next space. For "GET /p?i=3 HTTP/1.1" that is "3",
      // and the body becomes "3 together".
      size_t at = heads[i].find("?i=");
      std::string body =
          (at == std::string::npos ? "?"
                                   : heads[i].substr(at + 3, heads[i].find(' ', at) - at - 3)) +
          how;
      // Connection: close, then the close itself, so the client cannot reuse the connection.
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body;
      ::send(conns[i], answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(conns[i]);
    }
  }

  int port_ = 0;
  int fd_;
  std::thread thread_;
};

TEST_F(CurlTransportTest, RequestsGivenTogetherGoOutInParallel) {
  constexpr int kN = 5;
  TogetherServer server(kN);
  std::vector<http::Request> reqs;
  for (int i = 0; i < kN; ++i) {
    http::Request r;
    r.url = server.Url(i);
    reqs.push_back(r);
  }
  http::Request bad;
  // An unclosed bracket makes the URL invalid. It is placed at index 2 to show one failure neither
  // blocks nor shifts the others.
  bad.url = "http://[::1/p";
  reqs.insert(reqs.begin() + 2, bad);

  auto results = t_->DoAll(reqs, {});
  ASSERT_EQ(results.size(), reqs.size());
  EXPECT_TRUE(results[2].err);
  // n counts only the good requests, so result 3 expects "2 together" and results keep the order
  // of reqs.
  for (size_t i = 0, n = 0; i < results.size(); ++i) {
    if (i == 2) continue;
    ASSERT_FALSE(results[i].err) << i << ": " << results[i].err.text();
    // "together" proves all five requests were open at once; sent one by one, they would have
    // waited out the 5 s and come back "alone".
    EXPECT_EQ(results[i].value.body, std::to_string(n++) + " together");
  }
}

TEST_F(CurlTransportTest, LoopbackIsNeverDialledThroughTheDialer) {
  server_.server().Get("/d", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  server_.Start();
  // A dialer that would tunnel every connection, the proxy's credentials with it.
  auto dialer = std::make_shared<LoopbackDialer>(server_.port());
  UseDialer(dialer);
  // Neither the address nor the name is handed to the dialer, although the dialer would have
  // reached the server anyway.
  for (std::string host : {"127.0.0.1", "localhost"}) {
    http::Request r;
    r.url = "http://" + host + ":" + std::to_string(server_.port()) + "/d";
    auto [resp, err] = t_->Do(r, {});
    ASSERT_FALSE(err) << host << ": " << err.text();
    EXPECT_EQ(resp.body, "direct") << host;
  }
  // An empty list shows loopback connections were made directly.
  EXPECT_TRUE(dialer->dialled().empty());
}

// Opens no connection itself: libcurl connects wherever the URL points.
class NonTunnellingDialer final : public rza::core::net::Dialer {
 public:
  rza::core::errors::Result<rza::core::os::Fd> Dial(std::string_view, std::string_view,
                                                    const rza::core::net::DialContext&) override {
    ++dials;
    return {{}, rza::core::errors::New("test dialer: must not be asked")};
  }
  // Returning false says no destination needs the dialer, so the transport must connect by itself.
  bool Tunnels(std::string_view) const override { return false; }
  // Atomic, because Dial would run on a transport thread while the test reads the count.
  std::atomic<int> dials{0};
};

TEST_F(CurlTransportTest, ConnectionsTheDialerNeedNotMakeAreLibcurls) {
  server_.server().Get("/d", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  server_.Start();
  auto dialer = std::make_shared<NonTunnellingDialer>();
  UseDialer(dialer);
  auto [resp, err] = t_->Do(Get("/d"), {});
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(resp.body, "direct");
  // The request succeeded with no Dial calls at all.
  EXPECT_EQ(dialer->dials, 0);
}

// The loopback ports this process listens on.
std::set<int> OwnListeningPorts() {
  // Two steps: collect the socket inodes behind this process's open descriptors, then keep the TCP
  // table rows owned by those sockets.
  std::set<std::string> inodes;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(e.path(), ec).string();
    // For a link target "socket:[12345]" (14 characters), substr(8, 5) gives "12345".
    if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<int> ports;
  std::ifstream tcp("/proc/self/net/tcp");
  std::string line;
  // The first line is the heading, not a socket.
  std::getline(tcp, line);  // the heading
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
    in >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
    // Keeps rows whose state and local-address prefix match those fixed codes and whose inode
    // belongs to this process.
    if (state != "0A" || !inodes.count(inode) || local.rfind("0100007F:", 0) != 0) continue;
    // The port follows the 9-character prefix in hexadecimal; "1F90", for example, parses to 8080.
    ports.insert(std::stoi(local.substr(9), nullptr, 16));
  }
  return ports;
}

// While it dials, connects to every other loopback port the process listens
// on, as another local process racing for the connection would.
class RacingDialer final : public rza::core::net::Dialer {
 public:
  // The real connection still comes from a LoopbackDialer to the server's port.
  explicit RacingDialer(int server_port) : inner_(server_port), server_port_(server_port) {}
  ~RacingDialer() override {
    // The racing sockets are kept open until the dialer goes, so the test can check them after the
    // request.
    for (int fd : racers) ::close(fd);
  }
  rza::core::errors::Result<rza::core::os::Fd> Dial(
      std::string_view network, std::string_view address,
      const rza::core::net::DialContext& ctx) override {
    // Every listening port of this process except the server's gets a connection attempt before
    // the real dial happens.
    for (int p : OwnListeningPorts()) {
      if (p == server_port_) continue;
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(p));
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      racers.push_back(fd);
    }
    // Only after the racers are queued does the actual connection to the server get made.
    return inner_.Dial(network, address, ctx);
  }
  std::vector<int> racers;

 private:
  LoopbackDialer inner_;
  int server_port_;
};

TEST_F(CurlTransportTest, ADialledConnectionReachesNobodyElse) {
  int requests = 0;
  server_.server().Get("/t", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("through the tunnel", "text/plain");
  });
  server_.Start();
  auto dialer = std::make_shared<RacingDialer>(server_.port());
  UseDialer(dialer);
  http::Request r;
  r.url = "http://db.example.invalid:8778/t";
  auto [resp, err] = t_->Do(r, {});
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(resp.body, "through the tunnel");
  EXPECT_EQ(requests, 1);
  // The test means something only if there was at least one other listener to race for.
  ASSERT_FALSE(dialer->racers.empty()) << "no hand-over listener to race for";
  for (int fd : dialer->racers) {
    // Each racer waits up to 200 ms for data. recv returning 0 (closed) or −1 (nothing there) both
    // mean no bytes reached it.
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 200);
    char buf[256];
    EXPECT_LE(::recv(fd, buf, sizeof buf, MSG_DONTWAIT), 0) << "a racer received bytes";
  }
  // Nor can anything sent by a racer reach the server.
  for (int fd : dialer->racers) ::send(fd, "GET /t HTTP/1.1\r\n\r\n", 19, MSG_NOSIGNAL);
  // Gives any misrouted request time to reach the handler before the count is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(requests, 1);
}

TEST_F(CurlTransportTest, RefusesOtherSchemes) {
  http::Request r;
  r.url = "ftp://127.0.0.1/x";
  // The scheme appears quoted in the error text.
  EXPECT_EQ(t_->Do(r, {}).err.text(), "unsupported protocol scheme \"ftp\"");
}

TEST(DefaultTransport, IsTheCurlOneUntilReplaced) {
  // Default must return a non-null transport and the same pointer on every call.
  auto first = http::Default();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(http::Default(), first);
}

}  // namespace
