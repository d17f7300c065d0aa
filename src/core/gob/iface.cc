// Interface values: the concrete type's registered Go name, the type
// definitions it needs, its type id, a byte count and the value as a
// top-level value of its own (a zero delta first). Only the names that Go
// registers in every program are known here; they are read into JSON as
// Go's JSON encoder would write them.

#include <cfloat>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "core/base64/base64.h"
#include "core/gob/decoder.h"
#include "core/gofmt/gofmt.h"

namespace rza::core::gob {

namespace {

enum class Scalar : uint8_t { kBool, kInt, kUint, kFloat, kComplex, kString, kBytes };

struct Builtin {
  std::string_view name;
  Scalar scalar;
  int bits;    // integers and floats: the width values must fit
  bool slice;  // a slice of the scalar
};

constexpr Builtin kBuiltins[] = {
    {"int", Scalar::kInt, 64, false},
    {"int8", Scalar::kInt, 8, false},
    {"int16", Scalar::kInt, 16, false},
    {"int32", Scalar::kInt, 32, false},
    {"int64", Scalar::kInt, 64, false},
    {"uint", Scalar::kUint, 64, false},
    {"uint8", Scalar::kUint, 8, false},
    {"uint16", Scalar::kUint, 16, false},
    {"uint32", Scalar::kUint, 32, false},
    {"uint64", Scalar::kUint, 64, false},
    {"uintptr", Scalar::kUint, 64, false},
    {"float32", Scalar::kFloat, 32, false},
    {"float64", Scalar::kFloat, 64, false},
    {"complex64", Scalar::kComplex, 32, false},
    {"complex128", Scalar::kComplex, 64, false},
    {"bool", Scalar::kBool, 0, false},
    {"string", Scalar::kString, 0, false},
    {"[]uint8", Scalar::kBytes, 0, false},
    {"[]int", Scalar::kInt, 64, true},
    {"[]int8", Scalar::kInt, 8, true},
    {"[]int16", Scalar::kInt, 16, true},
    {"[]int32", Scalar::kInt, 32, true},
    {"[]int64", Scalar::kInt, 64, true},
    {"[]uint", Scalar::kUint, 64, true},
    {"[]uint16", Scalar::kUint, 16, true},
    {"[]uint32", Scalar::kUint, 32, true},
    {"[]uint64", Scalar::kUint, 64, true},
    {"[]uintptr", Scalar::kUint, 64, true},
    {"[]float32", Scalar::kFloat, 32, true},
    {"[]float64", Scalar::kFloat, 64, true},
    {"[]complex64", Scalar::kComplex, 32, true},
    {"[]complex128", Scalar::kComplex, 64, true},
    {"[]bool", Scalar::kBool, 0, true},
    {"[]string", Scalar::kString, 0, true},
};

const Builtin* FindBuiltin(std::string_view name) {
  for (const Builtin& b : kBuiltins) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

TypeId WireIdOf(Scalar s) {
  switch (s) {
    case Scalar::kBool:
      return kBool;
    case Scalar::kInt:
      return kInt;
    case Scalar::kUint:
      return kUint;
    case Scalar::kFloat:
      return kFloat;
    case Scalar::kComplex:
      return kComplex;
    case Scalar::kString:
      return kString;
    case Scalar::kBytes:
      return kBytes;
  }
  return 0;
}

}  // namespace

bool Decoder::InterfaceName(std::string& name) {
  uint64_t n;
  if (!in_.Uint(n)) return false;
  if (n > kMaxInterfaceName) {
    return in_.Fail(fmt::format("gob: interface type name of {} bytes is over the limit of {}", n,
                                kMaxInterfaceName));
  }
  std::string_view v;
  if (!in_.Raw(n, v)) return false;
  name.assign(v);
  return true;
}

bool Decoder::SkipInterface() {
  std::string name;
  if (!InterfaceName(name)) return false;
  if (name.empty()) return true;  // a nil interface: nothing follows
  TypeId id;
  std::string_view value;
  return TypeSequence(true, id) && in_.Bytes(value);
}

namespace {

// Reads one scalar of a known interface type into JSON.
bool ReadScalar(MessageStream& in, const Builtin& b, std::string_view what, Json& out) {
  auto overflow = [&] { return in.Fail(fmt::format("value for \"{}\" out of range", what)); };
  switch (b.scalar) {
    case Scalar::kBool: {
      uint64_t v;
      if (!in.Uint(v)) return false;
      out = v != 0;
      return true;
    }
    case Scalar::kInt: {
      int64_t v;
      if (!in.Int(v)) return false;
      if (b.bits < 64 && (v < -(int64_t{1} << (b.bits - 1)) || v >= (int64_t{1} << (b.bits - 1))))
        return overflow();
      out = v;
      return true;
    }
    case Scalar::kUint: {
      uint64_t v;
      if (!in.Uint(v)) return false;
      if (b.bits < 64 && v >= (uint64_t{1} << b.bits)) return overflow();
      out = v;
      return true;
    }
    case Scalar::kFloat:
    case Scalar::kComplex: {
      int parts = b.scalar == Scalar::kComplex ? 2 : 1;
      double v = 0;
      for (int i = 0; i < parts; ++i) {
        if (!in.Float(v)) return false;
        if (b.bits == 32 && std::isfinite(v) && std::fabs(v) > FLT_MAX) return overflow();
      }
      if (b.bits == 32) v = static_cast<float>(v);
      // JSON has no complex numbers: the value is marked as having no form.
      out = parts == 2 ? Json(Json::value_t::discarded) : Json(v);
      return true;
    }
    case Scalar::kString: {
      std::string_view v;
      if (!in.Bytes(v)) return false;
      out = std::string(v);
      return true;
    }
    case Scalar::kBytes: {
      std::string_view v;
      if (!in.Bytes(v)) return false;
      // A byte slice is a base64 text in JSON; an empty one decodes as nil: null.
      out = v.empty() ? Json(nullptr) : Json(base64::Encode(v));
      return true;
    }
  }
  return false;
}

}  // namespace

bool Decoder::ReadInterface(std::optional<Json>& out) {
  std::string name;
  if (!InterfaceName(name)) return false;
  if (name.empty()) {
    out.reset();
    return true;
  }
  const Builtin* b = FindBuiltin(name);
  if (b == nullptr) {
    return in_.Fail("gob: name not registered for interface: " + gofmt::Quote(name));
  }
  TypeId id;
  uint64_t count;
  if (!TypeSequence(true, id) || !in_.Count(count)) return false;
  // The value is a top-level value of its own: a zero delta first.
  uint64_t delta;
  if (!in_.Uint(delta)) return false;
  if (delta != 0) return in_.Fail("gob: decode: corrupted data: non-zero delta for singleton");
  TypeId want = WireIdOf(b->scalar);
  bool ok = !b->slice ? id == want : [&] {
    const WireType* t = types_.Find(id);
    return t != nullptr && t->kind == WireType::Kind::kSlice && t->elem == want;
  }();
  if (!ok) {
    return in_.Fail(fmt::format("gob: decoding into local type {}, received remote type {}", name,
                                types_.Name(id)));
  }
  Json v;
  if (!b->slice) {
    if (!ReadScalar(in_, *b, name, v)) return false;
    out = std::move(v);
    return true;
  }
  uint64_t n;
  if (!in_.Count(n)) return false;
  // An empty slice decodes as nil, which JSON writes as null.
  if (n == 0) {
    out = Json(nullptr);
    return true;
  }
  v = Json::array();
  std::string what = "element of " + name;
  for (uint64_t i = 0; i < n; ++i) {
    Json e;
    if (!ReadScalar(in_, *b, what, e)) return false;
    v.push_back(std::move(e));
  }
  out = std::move(v);
  return true;
}

}  // namespace rza::core::gob
