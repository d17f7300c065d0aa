// The stream transport: connects on the first Write, keeps the connection
// across writes and drops it after a failure, so the next Write connects
// again. There is no back-off here: the caller's pace sets the retry rate.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/aggregator/client.h"
#include "core/os/errno.h"
#include "core/os/fd.h"
#include "core/steady/steady.h"

namespace rza::core::aggregator {

namespace {
constexpr std::string_view kErrClosed = "UnixClient.Write: closed";
constexpr std::string_view kErrConnect = "UnixClient.Write: cannot connect";

// A connected stream socket to `path`, or none. The connect does not block: a
// listener whose backlog is full refuses at once instead of holding the
// sender; the socket is blocking again afterwards.
os::Fd Dial(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) return {};
  std::memcpy(sa.sun_path, path.data(), path.size());
  os::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {};
  int rc;
  do {
    rc = ::connect(fd.fd(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return {};
  int flags = ::fcntl(fd.fd(), F_GETFL);
  ::fcntl(fd.fd(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

class UnixStreamClient final : public Client {
 public:
  explicit UnixStreamClient(std::string path) : dst_(std::move(path)) {}
  ~UnixStreamClient() override { (void)Close(); }  // a destructor has no one to tell

  errors::Error Close() override {
    std::lock_guard<std::mutex> g(mux_);
    DropLocked();
    dst_.reset();
    return {};
  }
  bool IsPacketOriented() override { return false; }
  void Reset() override {
    std::lock_guard<std::mutex> g(mux_);
    DropLocked();
  }

  RZA_STEADY errors::Result<int64_t> Write(std::string_view m) override {
    std::lock_guard<std::mutex> g(mux_);
    if (!conn_) {
      if (!dst_) return {0, errors::New(std::string(kErrClosed))};
      conn_ = Dial(*dst_);
      if (!conn_) return {0, errors::New(std::string(kErrConnect))};
    }
    int64_t nr = 0;
    int err = 0;
    while (static_cast<size_t>(nr) < m.size()) {
      ssize_t n =
          ::send(conn_.fd(), m.data() + nr, m.size() - static_cast<size_t>(nr), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = errno;
        break;
      }
      if (n == 0) break;
      nr += n;
    }
    if (err != 0) {
      DropLocked();
      return {nr, errors::New("write unix ->" + *dst_ + ": " + os::Strerror(err))};
    }
    if (nr <= 0 && !m.empty()) {
      DropLocked();
      return {nr,
              errors::New(fmt::format(
                  "UnixClient.Write: Write returned with nr={} for write len={}", nr, m.size()))};
    }
    return {nr, {}};
  }

 private:
  void DropLocked() { conn_.Close(); }

  std::mutex mux_;
  std::optional<std::string> dst_;  // none once closed
  os::Fd conn_;
};
}  // namespace

errors::Result<ClientPtr> UnixClient(std::string_view path) {
  // A file name always resolves as a Unix address; whether it can be reached
  // shows on the first Write.
  return {std::make_unique<UnixStreamClient>(std::string(path)), {}};
}

}  // namespace rza::core::aggregator
