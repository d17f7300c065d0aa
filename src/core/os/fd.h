#pragma once
// An open file descriptor, closed when its owner lets go of it, so that no
// path a fault unwinds through leaves one open.

#include <unistd.h>

#include <utility>

namespace rza::core::os {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over to a new owner (a library that closes it
  // itself); this no longer closes it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes it now; close's own result (0 when none was open), for an
  // owner that must report a failed close.
  int Close() { return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0; }

 private:
  int fd_ = -1;
};

}  // namespace rza::core::os
