#pragma once
// The addresses the monitored database listens on, optionally tied to the
// container it runs in: the value of the option `binding`.
//
//   "127.0.0.1:8778,[::1]:8778"          two addresses in the host's network
//   "HN=0123456789ab@(127.0.0.1:8778)"   one address in a container
//
// The absence of bindings is an empty optional, never an empty list; every
// operation accepts it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rza::agents::sys::ps {

struct Bindings {
  // Canonical address texts (core::netaddr::GetBindStr); never empty; duplicates stay.
  std::vector<std::string> bind;
  // The container name ("HN=..." or "LX=..."); empty for the host's network.
  std::string namespace_;
};

using MaybeBindings = std::optional<Bindings>;

// Parses the text form. Without `resolve` the addresses must be literal and
// keep their order; with it host names are resolved and the list is sorted.
// None when any address is invalid or the container part is malformed.
MaybeBindings ParseBindings(std::string_view text, bool resolve);

// Bindings from address texts (not resolved, order kept); none when the list
// is empty or any address is invalid. The container name is not checked.
MaybeBindings NewBindings(const std::vector<std::string>& binds, std::string container);

// The addresses joined with ","; "" for none.
std::string GetBinds(const MaybeBindings& b);

// The text form: GetBinds, or "<container>@(<GetBinds>)"; "" for none.
std::string String(const MaybeBindings& b);

// The text forms are identical (so the order of the addresses counts); two
// nones are equal.
bool Equal(const MaybeBindings& a, const MaybeBindings& b);

// `self` holds every address of `other`, in the same container: true for two
// nones, false when only one is none, when the container names differ or
// when `self` lists fewer addresses. The order of either list does not count.
bool Contains(const MaybeBindings& self, const MaybeBindings& other);

namespace internal {
// Canonical texts of `pieces` (each one or, resolving, several); none when
// any piece gives nothing or the result is empty. Sorted when resolving.
std::optional<std::vector<std::string>> sanitizedBinds(const std::vector<std::string>& pieces,
                                                       bool resolve);
}  // namespace internal

}  // namespace rza::agents::sys::ps
