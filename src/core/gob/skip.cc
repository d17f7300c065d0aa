// Reading and dropping values that the local side has no field for. The
// value's type was checked before (defined, not recursive, not too deep), so
// the recursion here follows a bounded type; an interface value is dropped
// by its byte count without looking inside.

#include <fmt/format.h>

#include "core/gob/decoder.h"

namespace rza::core::gob {

namespace {
std::string TooLong(uint64_t n) {
  return fmt::format("gob: decoding array or slice: length exceeds input size ({} elements)", n);
}
}  // namespace

bool Decoder::Skip(TypeId id) {
  uint64_t u;
  std::string_view bytes;
  switch (id) {
    case kBool:
    case kInt:
    case kUint:
    case kFloat:
      return in_.Uint(u);
    case kComplex:
      return in_.Uint(u) && in_.Uint(u);
    case kBytes:
    case kString:
      return in_.Bytes(bytes);
    case kInterface:
      return SkipInterface();
    default:
      break;
  }
  const WireType* t = types_.Find(id);
  if (t == nullptr)
    return in_.Fail(fmt::format("gob: bad data: undefined type {}", types_.Name(id)));
  using K = WireType::Kind;
  switch (t->kind) {
    case K::kArray:
    case K::kSlice: {
      uint64_t n;
      if (!in_.Uint(n)) return false;
      if (t->kind == K::kArray && n != static_cast<uint64_t>(t->len)) {
        return in_.Fail("gob: length mismatch in ignoreArray");
      }
      for (uint64_t i = 0; i < n; ++i) {
        if (in_.Empty()) return in_.Fail(TooLong(n));
        if (!Skip(t->elem)) return false;
      }
      return true;
    }
    case K::kMap: {
      uint64_t n;
      if (!in_.Uint(n)) return false;
      for (uint64_t i = 0; i < n; ++i) {
        if (in_.Empty()) return in_.Fail(TooLong(n));
        if (!Skip(t->key) || !Skip(t->elem)) return false;
      }
      return true;
    }
    case K::kStruct:
      return SkipStruct(*t);
    default:  // the byte blob of a GobEncoder, BinaryMarshaler or TextMarshaler
      return in_.Bytes(bytes);
  }
}

bool Decoder::SkipStruct(const WireType& t) {
  int field = -1;
  while (in_.NextField(field, static_cast<int>(t.fields.size()) - 1)) {
    if (!Skip(t.fields[static_cast<size_t>(field)].id)) return false;
  }
  return !in_.Failed();
}

}  // namespace rza::core::gob
