/*
 * Cuts a byte Source into whole lines. Next looks for a line feed in the unread window [start_,
 * end_) of buf_; when there is none, it slides the window to the front and refills the tail from
 * the Source. Reading stops for good on a full buffer, at the end of input or on failure. FromFd
 * and FromText only build Sources.
 */
#include "agents/sys/ps/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace rza::agents::sys::ps {

LineReader::LineReader(Source src, size_t buffer_size)
    : src_(std::move(src)), buf_(new char[buffer_size]), cap_(buffer_size) {}

LineReader LineReader::FromFd(int fd, size_t buffer_size) {
  return LineReader(
      [fd](char* p, size_t n) -> ssize_t {
        for (;;) {
          ssize_t r = ::read(fd, p, n);
          // A read interrupted by a signal is retried instead of being returned as -1, which would
          // stop the reader for good.
          if (r < 0 && errno == EINTR) continue;
          return r;
        }
      },
      buffer_size);
}

LineReader LineReader::FromText(std::string text, size_t buffer_size) {
  auto data = std::make_shared<std::string>(std::move(text));
  auto off = std::make_shared<size_t>(0);
  return LineReader(
      [data, off](char* p, size_t n) -> ssize_t {
        // *off never passes data->size(), so k is 0 once the text is used up, and Next treats that
        // 0 as the end.
        size_t k = std::min(n, data->size() - *off);
        // Bytes into a read buffer, not a C string.
        std::memcpy(p, data->data() + *off, k);  // NOLINT(bugprone-not-null-terminated-result)
        *off += k;
        return static_cast<ssize_t>(k);
      },
      buffer_size);
}

bool LineReader::Next(std::string_view& line) {
  while (!stopped_) {
    const char* begin = buf_.get() + start_;
    if (const void* nl = std::memchr(begin, '\n', end_ - start_)) {
      size_t len = static_cast<size_t>(static_cast<const char*>(nl) - begin) + 1;
      line = std::string_view(begin, len);
      start_ += len;
      return true;
    }
    if (start_ > 0) {
      std::memmove(buf_.get(), begin, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (end_ == cap_) break;  // a line longer than the buffer
    ssize_t n = src_(buf_.get() + end_, cap_ - end_);
    if (n <= 0) break;
    end_ += static_cast<size_t>(n);
  }
  stopped_ = true;
  return false;
}

}  // namespace rza::agents::sys::ps
