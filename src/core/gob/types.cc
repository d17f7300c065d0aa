#include "core/gob/types.h"

#include <algorithm>
#include <functional>

#include <fmt/format.h>

namespace rza::core::gob {

namespace {

// Reads the fields of one struct value: field deltas up to a zero delta or the
// end of the message; `on_field` reads the value of each field number.
bool ReadStruct(MessageStream& in, int max_field, const std::function<bool(int)>& on_field) {
  int field = -1;
  while (in.NextField(field, max_field)) {
    if (!on_field(field)) return false;
  }
  return !in.Failed();
}

bool ReadString(MessageStream& in, std::string& out) {
  std::string_view v;
  if (!in.Bytes(v)) return false;
  out.assign(v);
  return true;
}

// CommonType {Name string; Id typeId}.
bool ReadCommon(MessageStream& in, WireType& t) {
  return ReadStruct(in, 1, [&](int f) {
    int64_t ignored;
    return f == 0 ? ReadString(in, t.name) : in.Int(ignored);
  });
}

// fieldType {Name string; Id typeId}.
bool ReadField(MessageStream& in, WireField& out) {
  return ReadStruct(in, 1,
                    [&](int f) { return f == 0 ? ReadString(in, out.name) : in.Int(out.id); });
}

bool ReadFields(MessageStream& in, std::vector<WireField>& out) {
  uint64_t n;
  if (!in.Count(n)) return false;
  out.clear();
  for (uint64_t i = 0; i < n; ++i) {
    WireField f;
    if (!ReadField(in, f)) return false;
    out.push_back(std::move(f));
  }
  return true;
}

// The body of one kind of definition; field 0 is always the CommonType.
bool ReadKind(MessageStream& in, WireType& t) {
  using K = WireType::Kind;
  switch (t.kind) {
    case K::kArray:  // arrayType {CommonType; Elem typeId; Len int}
      return ReadStruct(in, 2, [&](int f) {
        return f == 0 ? ReadCommon(in, t) : f == 1 ? in.Int(t.elem) : in.Int(t.len);
      });
    case K::kSlice:  // sliceType {CommonType; Elem typeId}
      return ReadStruct(in, 1, [&](int f) { return f == 0 ? ReadCommon(in, t) : in.Int(t.elem); });
    case K::kStruct:  // structType {CommonType; Field []*fieldType}
      return ReadStruct(
          in, 1, [&](int f) { return f == 0 ? ReadCommon(in, t) : ReadFields(in, t.fields); });
    case K::kMap:  // mapType {CommonType; Key typeId; Elem typeId}
      return ReadStruct(in, 2, [&](int f) {
        return f == 0 ? ReadCommon(in, t) : f == 1 ? in.Int(t.key) : in.Int(t.elem);
      });
    default:  // gobEncoderType {CommonType}
      return ReadStruct(in, 0, [&](int) { return ReadCommon(in, t); });
  }
}

std::string_view PredefinedName(TypeId id) {
  static constexpr std::string_view kNames[] = {"",      "bool",   "int",     "uint",     "float",
                                                "bytes", "string", "complex", "interface"};
  return id >= kBool && id <= kInterface ? kNames[id] : std::string_view();
}

}  // namespace

bool TypeTable::Define(TypeId id, MessageStream& in) {
  if (id < kFirstUserId || types_.count(id) != 0) return in.Fail("gob: duplicate type received");
  // wireType {ArrayT, SliceT, StructT, MapT, GobEncoderT, BinaryMarshalerT,
  // TextMarshalerT}: exactly one of them is sent.
  WireType t;
  int kinds = 0;
  bool ok = ReadStruct(in, 6, [&](int f) {
    ++kinds;
    t.kind = static_cast<WireType::Kind>(f);
    return ReadKind(in, t);
  });
  if (!ok) return false;
  if (kinds != 1) return in.Fail(fmt::format("gob: bad data: type {} defines {} kinds", id, kinds));
  types_.emplace(id, std::move(t));
  return true;
}

const WireType* TypeTable::Find(TypeId id) const {
  auto it = types_.find(id);
  return it == types_.end() ? nullptr : &it->second;
}

std::string TypeTable::Name(TypeId id) const {
  if (std::string_view p = PredefinedName(id); !p.empty()) return std::string(p);
  const WireType* t = Find(id);
  if (t != nullptr && !t->name.empty()) return t->name;
  return fmt::format("type id {}", id);
}

bool TypeTable::Check(TypeId id, MessageStream& in) {
  std::vector<TypeId> path;
  return CheckFrom(id, 0, path, in);
}

bool TypeTable::CheckFrom(TypeId id, int depth, std::vector<TypeId>& path, MessageStream& in) {
  if (id >= kBool && id <= kInterface) return true;
  auto it = types_.find(id);
  if (it == types_.end()) return in.Fail(fmt::format("gob: bad data: undefined type {}", Name(id)));
  WireType& t = it->second;
  if (t.checked) return true;
  if (std::find(path.begin(), path.end(), id) != path.end()) {
    return in.Fail(fmt::format("gob: recursive type {} refused", Name(id)));
  }
  if (depth >= kMaxTypeDepth) {
    return in.Fail(fmt::format("gob: type {} nests deeper than {}", Name(id), kMaxTypeDepth));
  }
  path.push_back(id);
  using K = WireType::Kind;
  bool ok = true;
  switch (t.kind) {
    case K::kArray:
      if (t.len < 0) return in.Fail(fmt::format("gob: bad data: array length {}", t.len));
      ok = CheckFrom(t.elem, depth + 1, path, in);
      break;
    case K::kSlice:
      ok = CheckFrom(t.elem, depth + 1, path, in);
      break;
    case K::kMap:
      ok = CheckFrom(t.key, depth + 1, path, in) && CheckFrom(t.elem, depth + 1, path, in);
      break;
    case K::kStruct:
      for (const WireField& f : t.fields) {
        if (f.name.empty()) {
          return in.Fail(fmt::format("gob: empty name for remote field of type {}", t.name));
        }
        if (!CheckFrom(f.id, depth + 1, path, in)) return false;
      }
      break;
    default:
      break;
  }
  path.pop_back();
  if (ok) t.checked = true;
  return ok;
}

}  // namespace rza::core::gob
