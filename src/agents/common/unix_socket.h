#pragma once
// Unix-domain stream sockets for the inter-agent link.
//
// A blocked accept or read is woken by shutdown(2) on the descriptor; close(2)
// alone wakes nothing on Linux and frees the number for reuse while another
// task may still be inside a call on it. So Close() only shuts the socket
// down and marks it closed, and the descriptor itself is closed when the last
// holder lets go of the object (tasks share it through std::shared_ptr).

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/errors/error.h"
#include "core/os/fd.h"

namespace rza::agents::common {

// Go's text for an operation on a socket that was closed.
inline constexpr std::string_view kErrClosedConn = "use of closed network connection";

// One connection: a bidirectional byte stream.
class UnixConn {
 public:
  // `desc` names the socket in error texts.
  UnixConn(core::os::Fd fd, std::string desc) : fd_(std::move(fd)), desc_(std::move(desc)) {}
  UnixConn(const UnixConn&) = delete;
  UnixConn& operator=(const UnixConn&) = delete;

  // Up to `n` bytes; 0 at the end of the stream. After Close, an error
  // "read unix <desc>: use of closed network connection".
  core::errors::Result<size_t> Read(char* p, size_t n);
  // All of `n` bytes, or an error.
  core::errors::Error Write(const char* p, size_t n);
  // Shuts the connection down (waking a blocked Read) and marks it closed;
  // later calls do nothing.
  void Close();
  bool Closed() const { return closed_.load(); }

 private:
  const core::os::Fd fd_;
  const std::string desc_;
  std::atomic<bool> closed_{false};
};

// A listening socket.
class UnixListener {
 public:
  UnixListener(core::os::Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UnixListener(const UnixListener&) = delete;
  UnixListener& operator=(const UnixListener&) = delete;

  // Waits for the next peer. After Close, an error "accept unix <path>: use
  // of closed network connection".
  core::errors::Result<std::shared_ptr<UnixConn>> Accept();
  // Shuts the socket down (waking a blocked Accept) and marks it closed.
  void Close();

 private:
  const core::os::Fd fd_;
  const std::string path_;
  std::atomic<bool> closed_{false};
};

// Binds a socket at `path`, sets the file's mode to `mode` and only then
// listens, so no peer can connect before the mode is in force. Errors name
// the step: "listen unix <path>: <message>", "chmod <path>: <message>".
core::errors::Result<std::shared_ptr<UnixListener>> ListenUnix(const std::string& path,
                                                               mode_t mode);

// Connects to the socket at `path`: "dial unix <path>: <message>".
core::errors::Result<std::shared_ptr<UnixConn>> DialUnix(const std::string& path);

}  // namespace rza::agents::common
