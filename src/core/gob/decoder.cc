/*
 * Decodes one gob value per call into a caller's StructSink, guided by a local record description.
 * Decode reads the type definitions before the value and checks that the value's type is a defined
 * struct. Compile then builds, once per (wire id, local struct) pair, a Plan that matches wire
 * fields to local fields by name, checks their kinds and compiles nested plans. ReadStruct follows
 * the plan, delivering matched fields and skipping the rest. Every failure is kept in the message
 * stream, and Decode then marks the decoder done.
 */
#include "core/gob/decoder.h"

#include <limits>

#include <fmt/format.h>

#include "core/fault/fault.h"

namespace rza::core::gob {

namespace {

// The unqualified Go name: "QuerySample" of "api_client.QuerySample".
std::string_view BaseName(std::string_view go_type) {
  size_t dot = go_type.rfind('.');
  return dot == std::string_view::npos ? go_type : go_type.substr(dot + 1);
}

// For bits 8, lim is 128, so -128..127 fit and 128 does not; widths of 64 or more accept every
// value, which also keeps the shift in range.
bool FitsInt(int64_t v, int bits) {
  if (bits >= 64) return true;
  int64_t lim = int64_t{1} << (bits - 1);
  return v >= -lim && v < lim;
}

// For bits 8, values below 256 fit; 64 is handled first because shifting a 64-bit one by 64 is
// undefined.
bool FitsUint(uint64_t v, int bits) { return bits >= 64 || v < (uint64_t{1} << bits); }

std::string Overflow(std::string_view name) {
  return fmt::format("value for \"{}\" out of range", name);
}

}  // namespace

// A sink that a local type does not override takes nothing: receiving a
// field of that kind is a mismatch between the description and the sink.
void StructSink::SetBool(int, bool) { fault::Raise("gob: sink takes no bool"); }
void StructSink::SetInt(int, int64_t) { fault::Raise("gob: sink takes no int"); }
void StructSink::SetUint(int, uint64_t) { fault::Raise("gob: sink takes no uint"); }
void StructSink::SetFloat(int, double) { fault::Raise("gob: sink takes no float"); }
void StructSink::SetBytes(int, std::string_view) { fault::Raise("gob: sink takes no bytes"); }
// By value, as the sinks that keep the value take it.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void StructSink::SetInterface(int, std::optional<Json>) {
  fault::Raise("gob: sink takes no interface");
}
StructSink& StructSink::Struct(int) { fault::Raise("gob: sink takes no struct"); }
StructSink& StructSink::Append(int) { fault::Raise("gob: sink takes no slice"); }

errors::Error Decoder::Decode(const LocalStruct& type, StructSink& sink) {
  // A finished decoder only repeats the error that finished it.
  if (done_) return in_.err();
  // Whatever the previous value left in its message is dropped.
  in_.Discard();
  TypeId id = 0;
  bool ok = TypeSequence(false, id);
  // Ids below kFirstUserId are predefined: a basic one is a mismatch naming the wanted struct, and
  // any other is treated as corrupt data.
  if (ok && id < kFirstUserId) {
    ok = id >= kBool && id <= kInterface
             ? in_.Fail(fmt::format("gob: type mismatch in decoder: want struct type {}; got "
                                    "non-struct",
                                    type.go_type))
             : in_.Fail("gob: unknown type id or corrupted data");
  }
  const WireType* wt = ok ? types_.Find(id) : nullptr;
  if (ok && wt == nullptr) ok = in_.Fail("gob: unknown type id or corrupted data");
  if (ok) ok = types_.Check(id, in_);
  if (ok && wt->kind != WireType::Kind::kStruct) {
    ok = in_.Fail(fmt::format("gob: type mismatch in decoder: want struct type {}; got non-struct",
                              type.go_type));
  }
  // Compile records its own failure in the stream, so a null plan goes straight to the done path.
  const Plan* plan = ok ? Compile(id, type) : nullptr;
  if (plan != nullptr) {
    bool matched = false;
    for (const FieldPlan& f : plan->fields) matched = matched || f.local >= 0;
    // No shared field name is a mismatch only when both sides have fields; otherwise the value is
    // read and nothing is delivered.
    if (!matched && !type.fields.empty() && !wt->fields.empty()) {
      in_.Fail(fmt::format("gob: type mismatch: no fields matched compiling decoder for {}",
                           BaseName(type.go_type)));
    } else if (ReadStruct(*plan, sink)) {
      return {};
    }
  }
  done_ = true;
  return in_.err();
}

// Reads type definitions up to the id of the next value. Inside an interface
// value the definitions of its concrete type may end the current message, so
// the value goes on in the next one.
bool Decoder::TypeSequence(bool in_interface, TypeId& id) {
  bool first = true;
  for (;;) {
    if (in_.Empty() && !in_.Next(!in_interface && first)) return false;
    int64_t v;
    if (!in_.Int(v)) return false;
    // A non-negative integer is the id of the value that follows; a negative one starts the
    // definition of type id -v.
    if (v >= 0) {
      id = v;
      return true;
    }
    // The most negative int64 has no positive counterpart, so it is rejected before -v is taken.
    if (v == std::numeric_limits<int64_t>::min()) return in_.Fail("gob: duplicate type received");
    if (!types_.Define(-v, in_)) return false;
    if (!in_.Empty()) {
      if (!in_interface) return in_.Fail("extra data in buffer");
      // The count of a delimited value that follows the definition.
      uint64_t ignored;
      if (!in_.Uint(ignored)) return false;
    }
    first = false;
  }
}

// Each basic local kind accepts only its predefined wire id. A struct needs a struct wire type,
// and a struct slice needs a slice whose element type is a struct.
bool Decoder::CheckKind(const LocalField& f, TypeId wire, const WireType* wt,
                        const std::string& where) {
  bool ok = false;
  switch (f.kind) {
    case LocalKind::kBool:
      ok = wire == kBool;
      break;
    case LocalKind::kInt:
      ok = wire == kInt;
      break;
    case LocalKind::kUint:
      ok = wire == kUint;
      break;
    case LocalKind::kFloat:
      ok = wire == kFloat;
      break;
    case LocalKind::kString:
      ok = wire == kString;
      break;
    case LocalKind::kBytes:
      ok = wire == kBytes;
      break;
    case LocalKind::kInterface:
      ok = wire == kInterface;
      break;
    case LocalKind::kStruct:
      ok = wt != nullptr && wt->kind == WireType::Kind::kStruct;
      break;
    case LocalKind::kStructSlice: {
      const WireType* et =
          wt != nullptr && wt->kind == WireType::Kind::kSlice ? types_.Find(wt->elem) : nullptr;
      ok = et != nullptr && et->kind == WireType::Kind::kStruct;
      break;
    }
  }
  if (ok) return true;
  return in_.Fail(
      fmt::format("gob: wrong type ({}) for received field {}.{}", f.go_type, where, f.name));
}

// The reading plan of a wire struct into a local struct, made once per pair.
const Decoder::Plan* Decoder::Compile(TypeId wire, const LocalStruct& local) {
  auto key = std::make_pair(wire, &local);
  if (auto it = plans_.find(key); it != plans_.end()) return it->second.get();
  const WireType* wt = types_.Find(wire);
  if (wt == nullptr || wt->kind != WireType::Kind::kStruct) {
    in_.Fail(fmt::format("gob: type mismatch in decoder: want struct type {}; got non-struct",
                         local.go_type));
    return nullptr;
  }
  // The plan is stored before its fields are compiled, so a struct type that refers back to itself
  // finds this entry instead of recursing without end.
  Plan* plan = plans_.emplace(key, std::make_unique<Plan>()).first->second.get();
  plan->fields.resize(wt->fields.size());
  for (size_t i = 0; i < wt->fields.size(); ++i) {
    const WireField& w = wt->fields[i];
    FieldPlan& p = plan->fields[i];
    p.wire = w.id;
    for (size_t j = 0; j < local.fields.size(); ++j) {
      if (local.fields[j].name == w.name) p.local = static_cast<int>(j);
    }
    if (p.local < 0) continue;
    p.field = &local.fields[static_cast<size_t>(p.local)];
    const WireType* ft = types_.Find(w.id);
    if (!CheckKind(*p.field, w.id, ft, wt->name)) return nullptr;
    if (p.field->kind == LocalKind::kStruct) {
      p.sub = Compile(w.id, *p.field->elem);
    } else if (p.field->kind == LocalKind::kStructSlice) {
      // For a slice, the nested plan is for its element type, not the slice's own id.
      p.sub = Compile(ft->elem, *p.field->elem);
    } else {
      continue;
    }
    if (p.sub == nullptr) return nullptr;
  }
  return plan;
}

bool Decoder::ReadStruct(const Plan& plan, StructSink& sink) {
  int field = -1;
  while (in_.NextField(field, static_cast<int>(plan.fields.size()) - 1)) {
    const FieldPlan& f = plan.fields[static_cast<size_t>(field)];
    if (!(f.local < 0 ? Skip(f.wire) : ReadField(f, sink))) return false;
  }
  // NextField returning false ends the loop either way; Failed tells an error apart from the
  // struct's normal end.
  return !in_.Failed();
}

bool Decoder::ReadField(const FieldPlan& f, StructSink& sink) {
  const LocalField& lf = *f.field;
  switch (lf.kind) {
    case LocalKind::kBool: {
      uint64_t v;
      if (!in_.Uint(v)) return false;
      // A bool travels as an unsigned integer; any nonzero value is true.
      sink.SetBool(f.local, v != 0);
      return true;
    }
    case LocalKind::kInt: {
      int64_t v;
      if (!in_.Int(v)) return false;
      // The check uses the local width: an 8-bit field receiving 200 fails as out of range instead
      // of being truncated.
      if (!FitsInt(v, lf.bits)) return in_.Fail(Overflow(lf.name));
      sink.SetInt(f.local, v);
      return true;
    }
    case LocalKind::kUint: {
      uint64_t v;
      if (!in_.Uint(v)) return false;
      if (!FitsUint(v, lf.bits)) return in_.Fail(Overflow(lf.name));
      sink.SetUint(f.local, v);
      return true;
    }
    case LocalKind::kFloat: {
      double v;
      if (!in_.Float(v)) return false;
      sink.SetFloat(f.local, v);
      return true;
    }
    case LocalKind::kString:
    case LocalKind::kBytes: {
      std::string_view v;
      if (!in_.Bytes(v)) return false;
      sink.SetBytes(f.local, v);
      return true;
    }
    case LocalKind::kInterface: {
      std::optional<Json> v;
      if (!ReadInterface(v)) return false;
      sink.SetInterface(f.local, std::move(v));
      return true;
    }
    case LocalKind::kStruct:
      // The nested record is read into the sink that Struct returns, using the plan compiled for
      // that field.
      return ReadStruct(*f.sub, sink.Struct(f.local));
    case LocalKind::kStructSlice: {
      uint64_t n;
      if (!in_.Uint(n)) return false;
      // No allocation from the count: each element takes at least one byte,
      // so an element that finds the message empty ends the read.
      for (uint64_t i = 0; i < n; ++i) {
        if (in_.Empty()) {
          return in_.Fail(fmt::format(
              "gob: decoding array or slice: length exceeds input size ({} elements)", n));
        }
        if (!ReadStruct(*f.sub, sink.Append(f.local))) return false;
      }
      return true;
    }
  }
  return in_.Fail("gob: unknown local kind");
}

}  // namespace rza::core::gob
