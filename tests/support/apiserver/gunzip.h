#pragma once
// gunzip for tests that look at request bodies as sent.

#include <zlib.h>

#include <string>

namespace rza::testing::apiserver {

// The decompressed bytes of a whole gzip stream; "<not gzip>" when it is not one.
inline std::string Gunzip(const std::string& z) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return "<not gzip>";
  std::string out;
  char buf[16384];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
  zs.avail_in = static_cast<uInt>(z.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END && zs.avail_in == 0 ? out : "<not gzip>";
}

}  // namespace rza::testing::apiserver
