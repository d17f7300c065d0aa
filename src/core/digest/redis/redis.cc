// The flags word, the lower-case replacer and the package's start-up order.

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

#include "core/digest/redis/redis.h"

namespace rza::core::digest::redis {
namespace {

// Written by the digest-level setting while a digester may read it.
std::atomic<DigestFlags> flags{1};

using byteMap = std::array<unsigned char, 256>;

// A byte-for-byte replacer made from (from, to) pairs; bytes without a pair
// map to themselves.
byteMap makeByteMap(std::initializer_list<std::pair<char, char>> pairs) {
  byteMap m;
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<unsigned char>(i);
  for (auto [from, to] : pairs)
    m[static_cast<unsigned char>(from)] = static_cast<unsigned char>(to);
  return m;
}

const byteMap& toLowerMap() {
  static const byteMap m = makeByteMap(
      {{'A', 'a'}, {'B', 'b'}, {'C', 'c'}, {'D', 'd'}, {'E', 'e'}, {'F', 'f'}, {'G', 'g'},
       {'H', 'h'}, {'I', 'i'}, {'J', 'j'}, {'K', 'k'}, {'L', 'l'}, {'M', 'm'}, {'N', 'n'},
       {'O', 'o'}, {'P', 'p'}, {'Q', 'q'}, {'R', 'r'}, {'S', 's'}, {'T', 't'}, {'U', 'u'},
       {'V', 'v'}, {'W', 'w'}, {'X', 'x'}, {'Y', 'y'}, {'Z', 'z'}});
  return m;
}

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    ResetDigestFlags();
    toLowerMap();
    redisCmdMap();
  });
}

std::string toLower(std::string_view s) {
  const byteMap& m = toLowerMap();
  std::string out(s);
  for (char& c : out) c = static_cast<char>(m[static_cast<unsigned char>(c)]);
  return out;
}

void SetDigestFlags(DigestFlags f) { flags.store(f); }

void ResetDigestFlags() { SetDigestFlags(1); }

DigestFlags CurrentDigestFlags() { return flags.load(); }

}  // namespace rza::core::digest::redis
