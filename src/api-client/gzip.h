#pragma once
// gzip (RFC 1952) of a whole in-memory body.

#include <string>
#include <string_view>

#include "core/errors/error.h"

namespace rza::api_client {

// The gzip stream of `data` at `level` (-1: zlib's default, 0..9).
core::errors::Result<std::string> Gzip(std::string_view data, int level);

}  // namespace rza::api_client
