/*
 * Turns peer-sent texts, byte strings, maps and decoded responses into log text: Escape builds on
 * core::gofmt::Quote, and TypeName and GoSyntax visit the decodedResponse variant with Namer and
 * Printer to show its type name or its fields.
 */
#include "agents/proto/divoz/render.h"

#include <fmt/format.h>

#include "agents/proto/divoz/values.h"
#include "core/gofmt/gofmt.h"

namespace rza::agents::proto::divoz {

std::string Escape(std::string_view s) {
  std::string q = core::gofmt::Quote(s);
  // The first and last characters, the quotes Quote adds, are cut off.
  return q.substr(1, q.size() - 2);
}

// fmt::join prints each byte in decimal: {1, 2, 3} gives "[1 2 3]".
std::string ShowBytes(std::span<const uint8_t> b) { return fmt::format("[{}]", fmt::join(b, " ")); }

std::string ShowMap(const std::map<std::string, std::string>& m) {
  std::string out = "map[";
  bool first = true;
  // std::map iterates in key order, so the output is sorted by key.
  for (const auto& [k, v] : m) {
    if (!first) out += ' ';
    out += Escape(k) + ":" + Escape(v);
    first = false;
  }
  return out + "]";
}

namespace {

struct Namer {
  std::string operator()(std::monostate) const { return "<nil>"; }
  std::string operator()(const dtError&) const { return "divoz.dtError"; }
  std::string operator()(const dtResult&) const { return "divoz.dtResult"; }
  std::string operator()(const dtAuthSuccess&) const { return "divoz.dtAuthSuccess"; }
};

std::string ShowTime(Time t) {
  // A zero time prints as time.Time{}, any other as a quoted formatted time.
  return t == kZeroTime ? "time.Time{}" : core::gofmt::Quote(core::gofmt::FormatTime(t));
}

struct Printer {
  std::string operator()(std::monostate) const { return "<nil>"; }
  std::string operator()(const dtError& e) const {
    // Integers print in hex: error code 0x2200 shows as code:0x2200.
    return fmt::format("divoz.dtError{{code:0x{:x}, ts:{}}}", e.code, ShowTime(e.ts));
  }
  std::string operator()(const dtResult& r) const {
    return fmt::format(
        "divoz.dtResult{{ts:{}, prepareID:{}, db:{}, rowCount:0x{:x}, warnings:0x{:x}, "
        "kind:0x{:x}}}",
        ShowTime(r.ts), core::gofmt::Quote(r.prepareID), core::gofmt::Quote(r.db), r.rowCount,
        r.warnings, r.kind);
  }
  std::string operator()(const dtAuthSuccess& a) const {
    return fmt::format("divoz.dtAuthSuccess{{ok:{}}}", a.ok);
  }
};

}  // namespace

std::string TypeName(const decodedResponse& v) { return std::visit(Namer{}, v); }
std::string GoSyntax(const decodedResponse& v) { return std::visit(Printer{}, v); }

}  // namespace rza::agents::proto::divoz
