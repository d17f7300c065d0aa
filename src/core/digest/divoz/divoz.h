#pragma once
// The CQL entry of the digester.

#include <span>
#include <string>

#include "core/digest/digest.h"

namespace rza::core::digest::divoz {

// digest::Digest with the CQL dialect bit (0x4) added to `flags`.
Result CustomDigest(std::span<char> query, SqlDigestFlags flags,
                    std::span<const std::string> tagParamsArr = {});

}  // namespace rza::core::digest::divoz
