/*
 * Compresses a whole buffer into a gzip stream with one deflate call into an output sized in
 * advance.
 */
#include "api-client/gzip.h"

#include <zlib.h>

#include <cstdint>

#include <fmt/format.h>

#include "core/steady/steady.h"

namespace rza::api_client {

namespace {
constexpr int kGzipWindowBits = 15 + 16;  // +16: gzip header and trailer
constexpr int kMemLevel = 8;
}  // namespace

RZA_STEADY core::errors::Result<std::string> Gzip(std::string_view data, int level) {
  // zlib's default, -1, is the lowest accepted level and best compression, 9, the highest.
  if (level < Z_DEFAULT_COMPRESSION || level > Z_BEST_COMPRESSION) {
    return {{}, core::errors::New(fmt::format("gzip: invalid compression level: {}", level))};
  }
  // avail_in is a zlib uInt, so a larger body could not be passed in one call.
  if (data.size() > UINT32_MAX) return {{}, core::errors::New("gzip: body too large")};
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return {{}, core::errors::New("gzip: cannot open the compressor")};
  }
  // deflateBound is zlib's worst-case size for this input, so one Z_FINISH call has room to finish
  // the stream.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) {
    return {{}, core::errors::New(fmt::format("gzip: compression failed ({})", rc))};
  }
  out.resize(written);
  return {std::move(out), {}};
}

}  // namespace rza::api_client
