#pragma once
// The type definitions of one gob stream. A stream defines its own types by
// id (ids below 64 are the predefined ones) before the first value that uses
// them; the ids mean nothing outside the stream, so every connection keeps
// its own table.
//
// A definition may name types that come later in the stream, so the table
// checks a type only when a value of it is about to be read: every type it
// reaches must be defined, none may contain itself, and the nesting must
// stay within kMaxTypeDepth. Reading and skipping values can then recurse
// along the type without bound checks of their own.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/gob/stream.h"

namespace rza::core::gob {

using TypeId = int64_t;

// The predefined ids.
inline constexpr TypeId kBool = 1;
inline constexpr TypeId kInt = 2;
inline constexpr TypeId kUint = 3;
inline constexpr TypeId kFloat = 4;
inline constexpr TypeId kBytes = 5;
inline constexpr TypeId kString = 6;
inline constexpr TypeId kComplex = 7;
inline constexpr TypeId kInterface = 8;
inline constexpr TypeId kFirstUserId = 64;

// How deep types may nest inside each other (Go types nest a handful deep).
inline constexpr int kMaxTypeDepth = 100;

struct WireField {
  std::string name;
  TypeId id = 0;
};

// One received definition.
struct WireType {
  enum class Kind : uint8_t {
    kArray,
    kSlice,
    kStruct,
    kMap,
    kGobEncoder,
    kBinaryMarshaler,
    kTextMarshaler,
  };
  Kind kind = Kind::kStruct;
  std::string name;
  TypeId elem = 0;                // array, slice, map
  TypeId key = 0;                 // map
  int64_t len = 0;                // array
  std::vector<WireField> fields;  // struct
  bool checked = false;           // Check passed for this type
};

class TypeTable {
 public:
  // Reads the definition of `id` from the rest of the current message.
  bool Define(TypeId id, MessageStream& in);

  // The definition of a user id, or null.
  const WireType* Find(TypeId id) const;

  // Checks what a value of `id` reaches (see above).
  bool Check(TypeId id, MessageStream& in);

  // A printable name of the type, as error texts show it.
  std::string Name(TypeId id) const;

 private:
  bool CheckFrom(TypeId id, int depth, std::vector<TypeId>& path, MessageStream& in);

  std::unordered_map<TypeId, WireType> types_;
};

}  // namespace rza::core::gob
