/*
 * Turns the binding option into a start-up outcome: a replacement address list, a fatal exit for
 * the caller to apply, or nothing.
 */
#include "agents/sys/ps/startup.h"

#include "agents/sys/ps/bindings.h"
#include "agents/sys/ps/netns.h"

namespace rza::agents::sys::ps {

BindingSetup SetupBinding(std::string_view option) {
  BindingSetup out;
  if (option.empty()) return out;
  MaybeBindings b = ParseBindings(option, false);
  // A parse failure is not fatal; the option stays as it is.
  if (!b) return out;
  if (!SetupNetNamespace(b)) {
    out.fatal = true;
    out.fatal_line = std::string(kInvalidBindingNamespace) + " " + std::string(option);
    out.exit_status = kInvalidBindingStatus;
    return out;
  }
  out.binding = GetBinds(b);
  return out;
}

}  // namespace rza::agents::sys::ps
