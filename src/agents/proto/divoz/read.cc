/*
 * Decodes the protocol's big-endian primitives from a span starting at the current position; each
 * reader checks the length before touching bytes, and the composite readers build on readShort and
 * readInt, returning views into the input and the bytes consumed.
 */
#include "agents/proto/divoz/read.h"

#include "agents/proto/divoz/frame.h"

namespace rza::agents::proto::divoz {
namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t Be32(const uint8_t* p) {
  // Each byte is widened to uint32_t before shifting, so a top byte of 0x80 or more never shifts
  // into a signed int.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

template <class T>
Read<T> Eof() {
  return {T{}, 0, errEOF};
}

}  // namespace

Read<uint16_t> readShort(Bytes b) {
  if (b.size() < 2) return Eof<uint16_t>();
  return {Be16(b.data()), 2, {}};
}

Read<int32_t> readInt(Bytes b) {
  if (b.size() < 4) return Eof<int32_t>();
  return {static_cast<int32_t>(Be32(b.data())), 4, {}};
}

Read<Bytes> readShortBytes(Bytes b) {
  if (b.size() < 2) return Eof<Bytes>();
  const size_t n = Be16(b.data());
  // The first check guarantees at least 2 bytes, so the subtraction cannot wrap; with
  // {0x00,0x03,'a','b'} n is 3 but only 2 bytes remain, so the read fails.
  if (b.size() - 2 < n) return Eof<Bytes>();
  return {b.subspan(2, n), n + 2, {}};
}

Read<std::string_view> readString(Bytes b) {
  auto r = readShortBytes(b);
  return {AsText(r.value), r.n, r.err};
}

Read<Bytes> readLongString(Bytes b) {
  auto n = readInt(b);
  if (n.err || n.value < 0) return Eof<Bytes>();
  // In 64 bits: n + 4 never wraps.
  if (static_cast<uint64_t>(n.value) > b.size() - 4) return Eof<Bytes>();
  return {b.subspan(4, static_cast<size_t>(n.value)), static_cast<size_t>(n.value) + 4, {}};
}

Read<Bytes> readBytes(Bytes b) {
  auto n = readInt(b);
  if (n.err) return Eof<Bytes>();
  if (n.value < 0) return {Bytes{}, 4, {}};
  return readLongString(b);
}

Read<std::map<std::string, std::string>> readStringMap(Bytes b) {
  using Map = std::map<std::string, std::string>;
  auto count = readShort(b);
  if (count.err) return Eof<Map>();
  Map m;
  size_t off = count.n;
  for (uint16_t i = 0; i < count.value; ++i) {
    // Rest yields an empty span once off reaches the end, so a count larger than the pairs present
    // ends in errEOF rather than reading past the body.
    auto k = readString(Rest(b, off));
    if (k.err) return Eof<Map>();
    off += k.n;
    auto v = readString(Rest(b, off));
    if (v.err) return Eof<Map>();
    off += v.n;
    m.insert_or_assign(std::string(k.value), std::string(v.value));
  }
  return {std::move(m), off, {}};
}

}  // namespace rza::agents::proto::divoz
