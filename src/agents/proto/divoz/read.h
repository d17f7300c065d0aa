#pragma once
// Readers of the protocol's primitive types. Each takes the bytes from the
// current position to the end of the body and returns the value, the number
// of bytes consumed and an error (errEOF). A failed read consumes nothing and
// yields no value. Values are views of the given bytes; whoever keeps one
// beyond the body's life copies it. Integers are big-endian.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/errors/error.h"

namespace rza::agents::proto::divoz {

using Bytes = std::span<const uint8_t>;

template <class T>
struct Read {
  T value{};
  size_t n = 0;  // bytes consumed
  core::errors::Error err;
};

// The bytes of `b` from `off` on (empty past the end).
inline Bytes Rest(Bytes b, size_t off) { return off < b.size() ? b.subspan(off) : Bytes{}; }
// `b` as text.
inline std::string_view AsText(Bytes b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// 2 bytes, unsigned.
Read<uint16_t> readShort(Bytes b);
// 4 bytes, two's complement.
Read<int32_t> readInt(Bytes b);
// [short n][n bytes]: n + 2 bytes.
Read<std::string_view> readString(Bytes b);
// As readString, as bytes.
Read<Bytes> readShortBytes(Bytes b);
// [int n][n bytes]: n + 4 bytes; a negative n fails.
Read<Bytes> readLongString(Bytes b);
// [int n][n bytes]: n + 4 bytes; a negative n is null: empty, 4 bytes.
Read<Bytes> readBytes(Bytes b);
// [short count] then count pairs of readString key and value; a key that
// occurs twice keeps its later value. Any failed part discards the map.
Read<std::map<std::string, std::string>> readStringMap(Bytes b);

}  // namespace rza::agents::proto::divoz
