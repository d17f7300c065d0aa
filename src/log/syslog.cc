/*
 * Formats each log line as a syslog message and delivers it over a local Unix socket. Dial copies
 * the candidate paths and connects before handing out a destination. Connect tries every path as a
 * datagram socket before trying any path as a stream socket, and keeps the first that connects.
 * WriteLine sends on the held socket. If there is none, or the send fails, it reconnects once and
 * sends again; if that fails too, the line is dropped without an error. The socket and the message
 * buffer are member state reused by every call, with no lock of their own here.
 */
#include "log/syslog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rza::log {

namespace {
// Under the syslog priority rule the number is facility times 8 plus severity, so 0 * 8 + 6 = 6.
constexpr int kPriority = 6;  // facility kern (0), severity info (6)

core::os::Fd DialUnix(int type, std::string_view path) {
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // A path that fills sun_path completely would leave no terminating NUL, so it is refused rather
  // than cut short.
  if (path.size() >= sizeof addr.sun_path) return {};
  std::memcpy(addr.sun_path, path.data(), path.size());
  // SOCK_CLOEXEC keeps the descriptor out of programs started later with exec.
  core::os::Fd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  // Every failure gives an empty Fd, which Connect takes as "try the next path".
  if (::connect(fd.fd(), reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

// "Jan _2 15:04:05" in local time.
std::string Stamp() {
  time_t now = ::time(nullptr);
  struct tm tmv;
  ::localtime_r(&now, &tmv);
  char buf[32];
  ::strftime(buf, sizeof buf, "%b %e %H:%M:%S", &tmv);
  return buf;
}
}  // namespace

SyslogDestination::SyslogDestination(std::string tag, std::vector<std::string> paths)
    : tag_(std::move(tag)), paths_(std::move(paths)) {}

SyslogDestination::~SyslogDestination() = default;

core::errors::Result<std::unique_ptr<SyslogDestination>> SyslogDestination::Dial(
    std::string tag, std::span<const std::string_view> paths) {
  std::unique_ptr<SyslogDestination> d(
      new SyslogDestination(std::move(tag), std::vector<std::string>(paths.begin(), paths.end())));
  // Only Dial reports that no socket accepts; the same failure later in WriteLine is silent.
  if (auto err = d->Connect()) return {nullptr, err};
  return {std::move(d), {}};
}

core::errors::Error SyslogDestination::Connect() {
  // The old socket is closed first, so a failed reconnect leaves fd_ empty and the next WriteLine
  // goes straight to reconnecting.
  fd_.Close();
  // With the default paths, "/dev/log" is tried as a stream socket only after all three datagram
  // attempts have failed.
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    for (const std::string& path : paths_) {
      fd_ = DialUnix(type, path);
      if (fd_) return {};
    }
  }
  return core::errors::New(kSyslogDeliveryError);
}

bool SyslogDestination::Send(std::string_view line) {
  msg_.clear();
  msg_ += '<';
  msg_ += std::to_string(kPriority);
  msg_ += '>';
  msg_ += Stamp();
  msg_ += ' ';
  msg_ += tag_;
  msg_ += '[';
  msg_ += std::to_string(::getpid());
  msg_ += "]: ";
  msg_ += line;
  // A line that already ends with a line break, as Destination lines do, keeps just that one.
  if (line.empty() || line.back() != '\n') msg_ += '\n';
  // One send per message: a datagram carries it whole; on a stream socket a
  // short send is finished before the next message.
  size_t off = 0;
  while (off < msg_.size()) {
    // MSG_NOSIGNAL turns a send to a vanished reader into an EPIPE error instead of a SIGPIPE
    // signal.
    ssize_t n = ::send(fd_.fd(), msg_.data() + off, msg_.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte send, or any error other than EINTR, abandons the message even if part of it has
    // gone out on a stream socket.
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

void SyslogDestination::WriteLine(std::string_view line) {
  // An empty fd_ skips the first attempt, so a destination whose socket failed before reconnects
  // before sending.
  if (fd_ && Send(line)) return;
  if (Connect()) return;
  Send(line);
}

}  // namespace rza::log
