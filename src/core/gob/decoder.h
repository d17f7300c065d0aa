#pragma once
// Reads Go gob streams into local records.
//
// The local side describes each record type as a LocalStruct: its fields by
// exact Go name and kind. A received struct is matched to it field by field:
// a wire field with a local name of the same kind is delivered to the
// record's StructSink, one of another kind is an error, and one the local
// side does not know is read and dropped, whatever its wire type (map, slice,
// array, struct, interface, or the byte blob of a GobEncoder,
// BinaryMarshaler or TextMarshaler type such as time.Time). Fields that the
// stream does not carry are left alone.
//
// Interface values carry the Go name of their concrete type; the names that
// Go registers for every program (its basic types and slices of them) are
// read into JSON values, any other name is an error.
//
//   gob::Decoder dec(source);
//   MySink sink(&record);
//   core::errors::Error err = dec.Decode(kRecordType, sink);  // "EOF" at the end
//
// Errors are values; nothing is thrown. After an error the decoder is done:
// the stream position is lost.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors/error.h"
#include "core/gob/stream.h"
#include "core/gob/types.h"

namespace rza::core::gob {

using Json = nlohmann::ordered_json;

// The longest concrete type name an interface value may carry.
inline constexpr size_t kMaxInterfaceName = 1024;

enum class LocalKind : uint8_t {
  kBool,
  kInt,          // signed integer of `bits` bits
  kUint,         // unsigned integer of `bits` bits
  kFloat,        // 64-bit float
  kString,       // text
  kBytes,        // []byte
  kInterface,    // interface{}: delivered as JSON
  kStruct,       // a struct, or a pointer to one
  kStructSlice,  // a slice of structs or of pointers to them
};

struct LocalStruct;

struct LocalField {
  std::string_view name;  // the exact Go field name
  LocalKind kind;
  std::string_view go_type;           // the local Go type, as error texts show it
  int bits = 64;                      // kInt, kUint: values beyond this width are out of range
  const LocalStruct* elem = nullptr;  // kStruct, kStructSlice
};

struct LocalStruct {
  std::string_view go_type;
  std::vector<LocalField> fields;
};

// Receives the fields of one struct value; `field` indexes LocalStruct::fields.
class StructSink {
 public:
  virtual ~StructSink() = default;
  virtual void SetBool(int field, bool v);
  virtual void SetInt(int field, int64_t v);
  virtual void SetUint(int field, uint64_t v);
  virtual void SetFloat(int field, double v);
  // kString and kBytes; the view lives only during the call.
  virtual void SetBytes(int field, std::string_view v);
  // kInterface: the value as JSON, none for a nil interface. A complex
  // number, which JSON cannot hold, arrives as a discarded value
  // (Json::value_t::discarded); non-finite floats arrive as they are.
  virtual void SetInterface(int field, std::optional<Json> v);
  // kStruct: the sink of the nested record (the field is set from now on).
  virtual StructSink& Struct(int field);
  // kStructSlice: the sink of a new element appended to the slice.
  virtual StructSink& Append(int field);
};

class Decoder {
 public:
  // Reads from `src`, which must outlive the decoder.
  explicit Decoder(ByteSource& src) : in_(src) {}
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Reads the next value of the stream, with the type definitions before it,
  // into `sink`, which receives the fields of `type`. "EOF" when the stream
  // ends cleanly before the value; every error is final.
  errors::Error Decode(const LocalStruct& type, StructSink& sink);

 private:
  struct Plan;
  // How one wire field of a struct is read into a local struct.
  struct FieldPlan {
    TypeId wire = 0;
    int local = -1;  // -1: skipped
    const LocalField* field = nullptr;
    const Plan* sub = nullptr;  // kStruct, kStructSlice
  };
  struct Plan {
    std::vector<FieldPlan> fields;
  };

  bool TypeSequence(bool in_interface, TypeId& id);
  const Plan* Compile(TypeId wire, const LocalStruct& local);
  bool ReadStruct(const Plan& plan, StructSink& sink);
  bool ReadField(const FieldPlan& f, StructSink& sink);
  bool CheckKind(const LocalField& f, TypeId wire, const WireType* wt, const std::string& where);

  // skip.cc
  bool Skip(TypeId id);
  bool SkipStruct(const WireType& t);
  // iface.cc
  bool InterfaceName(std::string& name);
  bool ReadInterface(std::optional<Json>& out);
  bool SkipInterface();

  MessageStream in_;
  TypeTable types_;
  std::map<std::pair<TypeId, const LocalStruct*>, std::unique_ptr<Plan>> plans_;
  bool done_ = false;
};

}  // namespace rza::core::gob
