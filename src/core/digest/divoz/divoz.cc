/*
 * Forwards to Digest with kDivoz added; the caller's other flags and tag parameters pass through
 * unchanged.
 */
#include "core/digest/divoz/divoz.h"

namespace rza::core::digest::divoz {

Result CustomDigest(std::span<char> query, SqlDigestFlags flags,
                    std::span<const std::string> tagParamsArr) {
  return Digest(query, flags | kDivoz, tagParamsArr);
}

}  // namespace rza::core::digest::divoz
