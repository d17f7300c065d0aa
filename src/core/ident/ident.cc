#include "core/ident/ident.h"

#include <openssl/evp.h>

#include "core/fault/fault.h"
#include "core/steady/steady.h"

namespace rza::core::ident {

RZA_STEADY Md5Digest Md5(std::string_view bytes) {
  Md5Digest out{};
  unsigned int len = 0;
  // MD5 of a memory buffer only fails when the library itself is broken
  // (for example a FIPS provider that refuses MD5): an identifier made of
  // zeros would silently merge every query, so that is a fault.
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_md5(), nullptr) != 1 ||
      len != out.size())
    fault::Raise("md5 digest failed");
  return out;
}

uint64_t IDFromBytes(std::string_view bytes) {
  Md5Digest d = Md5(bytes);
  uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id = (id << 8) | d[i];
  return id;
}

uint64_t IDFromString(std::string_view text) { return IDFromBytes(text); }

}  // namespace rza::core::ident
