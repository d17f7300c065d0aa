/*
 * Turns a SqlDigestFlags word into text by walking the bit/name table and joining the names of its
 * set bits.
 */
#include "core/digest/flags.h"

#include <array>
#include <utility>

namespace rza::core::digest {

namespace {
// Insert comes before update here, unlike the bit order.
constexpr std::array<std::pair<std::uint32_t, const char*>, 11> kNames{{
    {0x1, "mysql"},
    {0x2, "pgsql"},
    {0x4, "divoz"},
    {0x8, "ansi_quotes"},
    {0x10, "strip_select_columns"},
    {0x20, "strip_select_columns_ontruncate"},
    {0x100, "strip_insert_columns"},
    {0x40, "strip_update_columns"},
    {0x80, "strip_update_columns_ontruncate"},
    {0x1000, "strip_select_tables_always"},
    {0x2000, "strip_select_tables_ontruncate"},
}};
}  // namespace

// For example, bits 0x41 give "mysql | strip_update_columns", and a zero word gives an empty
// string.
std::string SqlDigestFlags::String() const {
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if ((bits & bit) == 0) continue;
    // The separator only goes before a second or later name, so the text never starts with " | ".
    if (!out.empty()) out += " | ";
    out += name;
  }
  return out;
}

}  // namespace rza::core::digest
