/*
 * Parses, builds, prints and compares binding lists. ParseBindings strips an optional
 * "<container>@(...)" wrapper, splits the rest at commas and canonicalizes each piece through
 * sanitizedBinds; NewBindings canonicalizes a ready list the same way. Equal compares the text
 * forms rebuilt by String, while Contains compares address membership.
 */
#include "agents/sys/ps/bindings.h"

#include <algorithm>

#include "core/netaddr/bind.h"
#include "core/strings/split.h"

namespace rza::agents::sys::ps {

namespace {

constexpr std::string_view kContainerOpen = "@(";

}  // namespace

namespace internal {

std::optional<std::vector<std::string>> sanitizedBinds(const std::vector<std::string>& pieces,
                                                       bool resolve) {
  std::vector<std::string> out;
  for (const std::string& p : pieces) {
    if (!resolve) {
      std::string canon = core::netaddr::GetBindStr(p);
      // One invalid piece rejects the whole list.
      if (canon.empty()) return std::nullopt;
      out.push_back(std::move(canon));
      continue;
    }
    // A resolved name may yield several addresses; all of them are appended.
    std::vector<std::string> all = core::netaddr::GetOrResolveBindStr(p);
    if (all.empty()) return std::nullopt;
    out.insert(out.end(), all.begin(), all.end());
  }
  // An empty input gives none, so none is never represented by an empty list.
  if (out.empty()) return std::nullopt;
  // Sorting makes the resolver's order irrelevant to Equal.
  if (resolve) std::sort(out.begin(), out.end());
  return out;
}

}  // namespace internal

MaybeBindings ParseBindings(std::string_view text, bool resolve) {
  std::string container;
  std::string_view list = text;
  // Any '@' anywhere means the text is taken as the container form.
  if (text.find('@') != std::string_view::npos) {
    std::vector<std::string_view> parts = core::strings::Split(text, kContainerOpen);
    if (parts.size() != 2 || parts[0].empty() || parts[1].size() < 2 || parts[1].back() != ')')
      return std::nullopt;
    container = parts[0];
    // The list is the text after "@(", with the trailing ')' dropped below.
    list = text.substr(parts[0].size() + kContainerOpen.size());
    list.remove_suffix(1);
  }
  std::vector<std::string_view> pieces = core::strings::Split(list, ",");
  auto binds =
      internal::sanitizedBinds(std::vector<std::string>(pieces.begin(), pieces.end()), resolve);
  if (!binds) return std::nullopt;
  return Bindings{std::move(*binds), std::move(container)};
}

MaybeBindings NewBindings(const std::vector<std::string>& binds, std::string container) {
  auto canon = internal::sanitizedBinds(binds, false);
  if (!canon) return std::nullopt;
  return Bindings{std::move(*canon), std::move(container)};
}

std::string GetBinds(const MaybeBindings& b) {
  std::string out;
  if (!b) return out;
  for (size_t i = 0; i < b->bind.size(); ++i) {
    if (i > 0) out += ',';
    out += b->bind[i];
  }
  return out;
}

std::string String(const MaybeBindings& b) {
  if (!b) return "";
  if (b->namespace_.empty()) return GetBinds(b);
  return b->namespace_ + std::string(kContainerOpen) + GetBinds(b) + ")";
}

bool Equal(const MaybeBindings& a, const MaybeBindings& b) {
  // None equals only none.
  if (!a || !b) return !a && !b;
  return String(a) == String(b);
}

// Equal lengths compare as sets too: the descriptors of a process that
// listens on exactly the configured addresses come in no particular order,
// and an order-sensitive comparison would refuse it.
bool Contains(const MaybeBindings& self, const MaybeBindings& other) {
  if (!self || !other) return !self && !other;
  if (self->namespace_ != other->namespace_) return false;
  // Membership is per address, so duplicates are not counted: self {a,b} contains other {a,a}, but
  // self {a,a} does not contain other {a,b}.
  if (self->bind.size() < other->bind.size()) return false;
  return std::all_of(other->bind.begin(), other->bind.end(), [&](const std::string& addr) {
    return std::find(self->bind.begin(), self->bind.end(), addr) != self->bind.end();
  });
}

}  // namespace rza::agents::sys::ps
