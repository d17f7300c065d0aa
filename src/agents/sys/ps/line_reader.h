#pragma once
// Reads a stream one line at a time through a fixed buffer, as the /proc
// readers need: every line ends with a line feed, and reading stops for good
// at a read failure, at the end of the input (an unterminated last line is
// not returned) or at a line that does not fit the buffer.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace rza::agents::sys::ps {

class LineReader {
 public:
  // Fills up to `n` bytes at `p`; the count, 0 at the end, -1 on failure.
  using Source = std::function<ssize_t(char* p, size_t n)>;

  LineReader(Source src, size_t buffer_size);
  // Reads the descriptor (not closed here).
  static LineReader FromFd(int fd, size_t buffer_size);
  // Reads a text (tests).
  static LineReader FromText(std::string text, size_t buffer_size);

  // The next line with its line feed; false once reading has stopped. The
  // view is valid until the next call.
  bool Next(std::string_view& line);

 private:
  Source src_;
  std::unique_ptr<char[]> buf_;
  size_t cap_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool stopped_ = false;
};

}  // namespace rza::agents::sys::ps
