/*
 * Fills 16 bytes from the kernel random source and writes each one as two lowercase hex digits,
 * high nibble first.
 */
#include "agents/checkin/event_id.h"

#include <sys/random.h>

#include <cerrno>

#include "core/fault/fault.h"

namespace rza::agents::checkin {

std::string NewEventID() {
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    // getrandom may fill fewer bytes or be interrupted. EINTR retries, and any other error or a
    // zero return raises a fault.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) core::fault::Raise("random source failed");
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace rza::agents::checkin
