#include "core/uuid/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/fault/fault.h"
#include "core/os/errno.h"

namespace rza::core::uuid {

namespace detail {

void Fill(unsigned char* buf, size_t len, ReadFn read) {
  size_t off = 0;
  while (off < len) {
    ssize_t n = read(buf + off, len - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fault::Raise(std::string("random source failed: ") + os::Strerror(errno));
    // A source that reports success without delivering anything would spin
    // here for ever; treat it as broken.
    if (n == 0) fault::Raise("random source failed: no bytes delivered");
    off += static_cast<size_t>(n);
  }
}

std::string Hex(const unsigned char* buf, size_t len) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * len, '0');
  for (size_t i = 0; i < len; ++i) {
    out[2 * i] = kDigits[buf[i] >> 4];
    out[2 * i + 1] = kDigits[buf[i] & 0xf];
  }
  return out;
}

}  // namespace detail

namespace {
// Blocks until the kernel's pool is initialised, as the system's secure
// source does, then reads from it.
ssize_t GetRandom(void* buf, size_t len) { return ::getrandom(buf, len, 0); }
}  // namespace

std::string Rand(int size) {
  if (size < 0) fault::Raise("uuid: negative size");
  std::vector<unsigned char> buf(static_cast<size_t>(size));
  detail::Fill(buf.data(), buf.size(), GetRandom);
  return detail::Hex(buf.data(), buf.size());
}

}  // namespace rza::core::uuid
