#pragma once
// The digester's option set: dialects, column/table/condition stripping,
// tag normalisation and comment collection, as one 32-bit word.

#include <cstdint>
#include <string>

namespace rza::core::digest {

struct SqlDigestFlags {
  std::uint32_t bits = 0;

  constexpr SqlDigestFlags() = default;
  constexpr SqlDigestFlags(std::uint32_t b) : bits(b) {}  // NOLINT: flags are written as numbers

  // True when every bit of `f` is set (false for an empty `f`).
  constexpr bool Has(SqlDigestFlags f) const { return f.bits != 0 && (bits & f.bits) == f.bits; }
  constexpr SqlDigestFlags operator|(SqlDigestFlags o) const { return {bits | o.bits}; }
  constexpr bool operator==(const SqlDigestFlags&) const = default;

  // The names of the set named bits joined by " | ", in a fixed order; the
  // five unnamed bits print nothing.
  std::string String() const;
};

inline constexpr SqlDigestFlags kMysql{0x1};
inline constexpr SqlDigestFlags kPgsql{0x2};
inline constexpr SqlDigestFlags kDivoz{0x4};
inline constexpr SqlDigestFlags kAnsiQuotes{0x8};
inline constexpr SqlDigestFlags kStripSelectColumns{0x10};
inline constexpr SqlDigestFlags kStripSelectColumnsOnTruncate{0x20};
inline constexpr SqlDigestFlags kStripUpdateColumns{0x40};
inline constexpr SqlDigestFlags kStripUpdateColumnsOnTruncate{0x80};
inline constexpr SqlDigestFlags kStripInsertColumns{0x100};
inline constexpr SqlDigestFlags kCollapseTagNameIds{0x200};
inline constexpr SqlDigestFlags kCollapseTagValueIds{0x400};
inline constexpr SqlDigestFlags kKeepComments{0x800};
inline constexpr SqlDigestFlags kStripSelectTablesAlways{0x1000};
inline constexpr SqlDigestFlags kStripSelectTablesOnTruncate{0x2000};
inline constexpr SqlDigestFlags kStripWhereConditionsAlways{0x4000};
inline constexpr SqlDigestFlags kStripWhereConditionsOnTruncate{0x8000};

}  // namespace rza::core::digest
