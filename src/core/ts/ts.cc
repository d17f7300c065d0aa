#include "core/ts/ts.h"

#include <openssl/evp.h>

#include "core/fault/fault.h"

namespace rza::core::ts {

namespace {
uint32_t Md5Prefix32(uint32_t h) {
  unsigned char in[4] = {static_cast<unsigned char>(h >> 24), static_cast<unsigned char>(h >> 16),
                         static_cast<unsigned char>(h >> 8), static_cast<unsigned char>(h)};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(in, sizeof in, md, &len, EVP_md5(), nullptr) != 1 || len < 4)
    fault::Raise("md5 digest failed");
  return (uint32_t{md[0]} << 24) | (uint32_t{md[1]} << 16) | (uint32_t{md[2]} << 8) | md[3];
}
}  // namespace

Ts Ts::RandomlyWithinNext(Ts dur, std::optional<uint32_t> entropy) const {
  if (dur.s_ == 0) fault::Raise("integer divide by zero");
  uint32_t h = entropy ? s_ + *entropy : s_;
  return Ts(s_ + Md5Prefix32(h) % dur.s_);
}

Ts Ts::RandomlyWithin(Ts dur, std::optional<uint32_t> entropy) const {
  if (dur.s_ == 0) fault::Raise("integer divide by zero");
  return Ts(s_ - s_ % dur.s_).RandomlyWithinNext(dur, entropy);
}

Ts FromTime(std::chrono::system_clock::time_point t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  return Ts(static_cast<uint32_t>(secs));
}

Ts Now() { return FromTime(std::chrono::system_clock::now()); }

}  // namespace rza::core::ts
