// The stream copier: copies a foreign byte stream (a supervisor's stdout and
// stderr) into the log line by line.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/os/errno.h"
#include "log/log.h"

namespace rza::log {

namespace {
constexpr size_t kMaxLine = size_t{64} * 1024;  // a line with its line break
constexpr int kMaxErrors = 5;
constexpr char kScannerError[] = "error in log stream scanner: ";
constexpr char kTooManyErrors[] = "too many errors reading stream: ";

// Reads lines of at most kMaxLine bytes. After an error the reader is spent
// and what it had buffered is lost.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), buf_(kMaxLine) {}

  // The next line without its line break (and a carriage return before it);
  // false at the end of the stream (err unset) or on an error.
  bool Next(std::string& line, core::errors::Error& err) {
    for (;;) {
      if (void* nl = std::memchr(buf_.data() + start_, '\n', end_ - start_)) {
        size_t pos = static_cast<size_t>(static_cast<char*>(nl) - buf_.data());
        Take(line, pos);
        start_ = pos + 1;
        return true;
      }
      if (eof_ || err_) {
        if (end_ > start_) {
          Take(line, end_);
          start_ = end_;
          return true;
        }
        err = err_;
        return false;
      }
      if (start_ > 0) {
        std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
      }
      if (end_ == buf_.size()) {
        err = core::errors::New("line longer than 65536 bytes");
        return false;
      }
      ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
      if (n > 0) {
        end_ += static_cast<size_t>(n);
      } else if (n == 0) {
        eof_ = true;
      } else if (errno != EINTR) {
        err_ = core::errors::New(std::string("read error: ") + core::os::Strerror(errno));
      }
    }
  }

 private:
  void Take(std::string& line, size_t stop) {
    size_t len = stop - start_;
    if (len > 0 && buf_[start_ + len - 1] == '\r') --len;
    line.assign(buf_.data() + start_, len);
  }

  int fd_;
  std::vector<char> buf_;
  size_t start_ = 0, end_ = 0;
  bool eof_ = false;
  core::errors::Error err_;
};

void CopyStream(int level, int fd, std::string prefix) {
  const auto here = std::source_location::current();
  if (!prefix.empty()) prefix += "  ";
  int errors = 0;
  std::string line;
  for (;;) {
    LineReader reader(fd);
    core::errors::Error err;
    while (reader.Next(line, err)) {
      errors = 0;
      if (Enabled(level)) detail::Emit(level, prefix + line, here);
    }
    if (!err) return;
    if (errors >= kMaxErrors) {
      if (Enabled(ERROR)) detail::Emit(ERROR, kTooManyErrors + err.text(), here);
      return;
    }
    if (Enabled(ERROR)) detail::Emit(ERROR, kScannerError + err.text(), here);
    ++errors;
  }
}
}  // namespace

core::task::Handle WriteStream(int level, int fd, std::string prefix) {
  return core::task::Go("log.WriteStream",
                        [level, fd, prefix = std::move(prefix)] { CopyStream(level, fd, prefix); });
}

}  // namespace rza::log
