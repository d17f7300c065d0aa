// The usage text and the current-configuration snapshot.

#include <algorithm>

#include "config/config.h"
#include "core/gofmt/gofmt.h"
#include "core/url/mask.h"

namespace rza::config {

namespace {
constexpr size_t kCell = 30;
constexpr size_t kName = 27;
constexpr char kMask[] = "****";
constexpr char kSecondHeading[] =
    "\n  Flag                         Current value\n"
    "--------------------------------------------\n";

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so "é" counts as one even
// though it is two bytes.
size_t Runes(std::string_view s) {
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Only the text appended since `from` is measured, so earlier lines in `out` do not affect the
// width.
void PadTo(std::string& s, size_t width, size_t from) {
  size_t n = Runes(std::string_view(s).substr(from));
  if (n < width) s.append(width - n, ' ');
}
}  // namespace

std::string Config::UsageText(bool show_hidden) {
  Init();
  auto shown = [&](const Option& o) {
    return show_hidden || std::find(hidden_.begin(), hidden_.end(), o.Name) == hidden_.end();
  };
  auto masked = [&](const Option& o, const std::string& v) {
    // A non-empty sensitive value is replaced by the mask, while an empty one stays empty so it
    // still reads as unset.
    if (sensitive_.count(o.Name) && !v.empty()) return std::string(kMask);
    return urls_.count(o.Name) ? core::url::MaskPasswordInText(v) : v;
  };
  std::string out = Name + " is " + Synopsis + "\n\n";
  table_.VisitAll([&](const Option& o) {
    if (!shown(o)) return;
    size_t start = out.size();
    out += "  -" + o.Name + "=" + core::gofmt::Quote(masked(o, o.DefValue));
    // This test counts bytes while PadTo counts runes. An entry over 30 bytes moves its usage to
    // the next line, indented 30 spaces.
    if (out.size() - start > kCell) {
      out += "\n" + std::string(kCell, ' ');
    } else {
      PadTo(out, kCell, start);
    }
    out += " " + o.Usage + "\n";
  });
  out += kSecondHeading;
  table_.VisitAll([&](const Option& o) {
    if (!shown(o)) return;
    size_t start = out.size();
    out += "  -" + o.Name;
    // kName + 3 is 30 columns: the "  -" prefix plus a 27-wide name field.
    PadTo(out, kName + 3, start);
    out += " " + core::gofmt::Quote(masked(o, o.value->String())) + "\n";
  });
  return out;
}

CurrentOptions Config::CurrentConfig() const {
  CurrentOptions out;
  table_.VisitAll([&](const Option& o) {
    // Hidden options are included here and values are not masked; only the sensitive mark is
    // passed on.
    out[o.Name] = CurrentOption{o.value->String(), sensitive_.count(o.Name) > 0};
  });
  return out;
}

}  // namespace rza::config
