/*
 * Runs one background thread (Run) that polls a wake eventfd, the listening socket and, for Unix
 * streams, each accepted connection. UDP datagrams are decoded whole, while stream bytes go
 * through a per-connection BatchStream that can yield several batches or carry a partial one over
 * to the next read. Decoded observations, units and errors are appended under mu_, and cv_ is
 * notified so the Wait methods wake up. Stop writes to the eventfd, joins the thread and only then
 * closes the descriptors. The accessors return copies taken under mu_.
 */
#include "receiver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>

#include <fmt/format.h>

namespace rza::testing::aggregator {

namespace {
std::string Errno(const std::string& what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}
}  // namespace

struct Receiver::Conn {
  int fd;
  BatchStream batches;
};

errors::Result<std::unique_ptr<Receiver>> Receiver::ListenUnix(const std::string& path,
                                                               Options opt) {
  using R = errors::Result<std::unique_ptr<Receiver>>;
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // sun_path must hold the path plus a terminating NUL. Because sa is zero-initialised, the memcpy
  // below leaves that NUL in place, so a path as long as sun_path is rejected.
  if (path.empty() || path.size() >= sizeof sa.sun_path) return R{nullptr, errors::New("bad path")};
  std::memcpy(sa.sun_path, path.data(), path.size());
  struct stat st {};
  // Only an existing socket file is removed. Any other file at the path stays, and bind then
  // fails.
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return R{nullptr, errors::New(Errno("socket"))};
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) {
    auto err = errors::New(Errno("listen unix " + path));
    ::close(fd);
    return R{nullptr, err};
  }
  // A Unix stream always carries binary batches, whatever format the caller asked for.
  opt.format = WireFormat::kBinary;
  return R{std::unique_ptr<Receiver>(new Receiver(fd, true, path, path, std::move(opt))), {}};
}

errors::Result<std::unique_ptr<Receiver>> Receiver::ListenUdp(const std::string& hostport,
                                                              Options opt) {
  using R = errors::Result<std::unique_ptr<Receiver>>;
  // rfind splits at the last colon, so "[::1]:8034" gives host "[::1]" and port "8034"; the
  // brackets are stripped just below.
  size_t colon = hostport.rfind(':');
  if (colon == std::string::npos) return R{nullptr, errors::New("want host:port")};
  std::string host = hostport.substr(0, colon);
  std::string port = hostport.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  // An empty host with AI_PASSIVE binds the wildcard address. Only the first resolved address is
  // used.
  if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res))
    return R{nullptr, errors::New(std::string("resolve: ") + gai_strerror(rc))};
  int fd = ::socket(res->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int rc = fd < 0 ? -1 : ::bind(fd, res->ai_addr, res->ai_addrlen);
  ::freeaddrinfo(res);
  if (rc != 0) {
    auto err = errors::New(Errno("listen udp " + hostport));
    if (fd >= 0) ::close(fd);
    return R{nullptr, err};
  }
  // Room for a burst of datagrams, as the aggregator agent would have.
  int rcvbuf = 1 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  // With port 0 the kernel picks the port, so getsockname reports the real one. An IPv6 host is
  // bracketed again so Address() can be passed back to ListenUdp.
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  char hbuf[NI_MAXHOST], pbuf[NI_MAXSERV];
  ::getnameinfo(reinterpret_cast<sockaddr*>(&bound), len, hbuf, sizeof hbuf, pbuf, sizeof pbuf,
                NI_NUMERICHOST | NI_NUMERICSERV);
  std::string h(hbuf);
  std::string address = (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + pbuf;
  return R{std::unique_ptr<Receiver>(new Receiver(fd, false, address, "", std::move(opt))), {}};
}

Receiver::Receiver(int listen_fd, bool stream, std::string address, std::string path, Options opt)
    : listen_fd_(listen_fd),
      stream_(stream),
      address_(std::move(address)),
      path_(std::move(path)),
      opt_(std::move(opt)) {
  // The eventfd exists before the thread starts, because Run polls it from its first round.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  thread_ = std::thread([this] { Run(); });
}

Receiver::~Receiver() { Stop(); }

void Receiver::Stop() {
  std::lock_guard<std::mutex> g(stop_mu_);
  // A second call, such as the destructor after an explicit Stop, returns here.
  if (stopped_) return;
  stopped_ = true;
  uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  // Joining before closing guarantees Run never polls or reads a descriptor that is already
  // closed.
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

void Receiver::Run() {
  std::list<Conn> conns;
  for (;;) {
    // The poll set is rebuilt every round. Index 0 is the wake fd, index 1 the listener, and the
    // rest follow conns in list order.
    std::vector<pollfd> fds{{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    for (const Conn& c : conns) fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      RecordError(Errno("poll"));
      break;
    }
    // Any event on the wake fd ends the loop, even if data is still waiting on other sockets.
    if (fds[0].revents) break;
    // The connections polled are the first fds.size() - 2; one accepted
    // below joins the next round.
    size_t i = 2;
    // With 3 connections, fds has 5 entries and i runs 2, 3, 4, each matching one list element. On
    // erase, `it` advances through erase's return value while i still steps once.
    for (auto it = conns.begin(); it != conns.end() && i < fds.size(); ++i) {
      if (fds[i].revents && !ReadStream(*it)) {
        ::close(it->fd);
        it = conns.erase(it);
      } else {
        ++it;
      }
    }
    if (fds[1].revents) {
      if (!stream_) {
        ReadDatagram();
      } else if (int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0) {
        // The new connection is not in this round's fds, so the index walk above stays aligned.
        conns.push_back(Conn{fd, BatchStream(kStreamLimit)});
        std::lock_guard<std::mutex> g(mu_);
        ++connections_;
        cv_.notify_all();
      }
    }
  }
  for (Conn& c : conns) ::close(c.fd);
}

void Receiver::ReadDatagram() {
  std::string buf(65536, '\0');
  // MSG_TRUNC makes recv return the datagram's full length even when it is larger than buf, so a
  // larger n reveals truncation. MSG_DONTWAIT keeps a spurious wakeup from blocking the loop.
  ssize_t n = ::recv(listen_fd_, buf.data(), buf.size(), MSG_TRUNC | MSG_DONTWAIT);
  if (n < 0) return;
  if (static_cast<size_t>(n) > buf.size()) return RecordError("datagram truncated");
  buf.resize(static_cast<size_t>(n));
  // A zero-length datagram is only counted as a probe and never decoded.
  if (buf.empty()) {
    std::lock_guard<std::mutex> g(mu_);
    ++empty_datagrams_;
    cv_.notify_all();
    return;
  }
  auto [obs, err] = opt_.format == WireFormat::kBinary ? DecodeBatch(buf, kDatagramLimit)
                                                       : DecodeTextDatagram(buf);
  if (err) return RecordError(err.text());
  // The whole datagram becomes a single unit.
  Record(std::move(obs), {buf});
}

// False when the connection is finished (end of stream or a decode error).
bool Receiver::ReadStream(Conn& c) {
  char buf[16384];
  ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
  // EINTR keeps the connection. End of stream (0) or any other error finishes it after End()
  // reports what is left over.
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    if (auto err = c.batches.End()) RecordError(err.text());
    return false;
  }
  std::vector<Observation> obs;
  std::vector<std::string> batches;
  // Observations decoded before an error are still recorded, ahead of that error.
  auto err = c.batches.Feed(std::string_view(buf, static_cast<size_t>(n)), obs, batches);
  Record(std::move(obs), std::move(batches));
  if (err) {
    RecordError(err.text());
    return false;
  }
  return true;
}

void Receiver::Record(std::vector<Observation> obs, std::vector<std::string> units) {
  // Callbacks run on the receiver thread without holding mu_, so they may call the accessors.
  if (opt_.on_observation) {
    for (const auto& o : obs) opt_.on_observation(o);
  }
  std::lock_guard<std::mutex> g(mu_);
  observations_.insert(observations_.end(), obs.begin(), obs.end());
  units_.insert(units_.end(), units.begin(), units.end());
  cv_.notify_all();
}

void Receiver::RecordError(const std::string& e) {
  if (opt_.on_error) opt_.on_error(e);
  std::lock_guard<std::mutex> g(mu_);
  errors_.push_back(e);
  cv_.notify_all();
}

std::vector<Observation> Receiver::Observations() const {
  std::lock_guard<std::mutex> g(mu_);
  return observations_;
}
std::vector<std::string> Receiver::Units() const {
  std::lock_guard<std::mutex> g(mu_);
  return units_;
}
std::vector<std::string> Receiver::Errors() const {
  std::lock_guard<std::mutex> g(mu_);
  return errors_;
}
size_t Receiver::Connections() const {
  std::lock_guard<std::mutex> g(mu_);
  return connections_;
}
size_t Receiver::EmptyDatagrams() const {
  std::lock_guard<std::mutex> g(mu_);
  return empty_datagrams_;
}

// count() runs with mu_ held, which is why the lambdas below read the fields directly. The
// predicate is checked before waiting, so a count already reached returns true at once.
bool Receiver::WaitCount(const std::function<size_t()>& count, size_t n,
                         std::chrono::milliseconds t) const {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, t, [&] { return count() >= n; });
}
bool Receiver::WaitObservations(size_t n, std::chrono::milliseconds t) const {
  return WaitCount([&] { return observations_.size(); }, n, t);
}
bool Receiver::WaitUnits(size_t n, std::chrono::milliseconds t) const {
  return WaitCount([&] { return units_.size(); }, n, t);
}
bool Receiver::WaitConnections(size_t n, std::chrono::milliseconds t) const {
  return WaitCount([&] { return connections_; }, n, t);
}
bool Receiver::WaitErrors(size_t n, std::chrono::milliseconds t) const {
  return WaitCount([&] { return errors_.size(); }, n, t);
}
bool Receiver::WaitEmptyDatagrams(size_t n, std::chrono::milliseconds t) const {
  return WaitCount([&] { return empty_datagrams_; }, n, t);
}

}  // namespace rza::testing::aggregator
