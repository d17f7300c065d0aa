#pragma once
// What start-up does with the option `binding`: parse it and join the
// network namespace it names. The caller (the start-up checks) applies the
// outcome: replace the binding, or write the FATAL line and exit.
//
//   auto r = ps::SetupBinding(binding);
//   if (r.fatal) common::Fatalln(r.exit_status, r.fatal_line);
//   if (r.binding) metricagent::Binding = *r.binding;

#include <optional>
#include <string>
#include <string_view>

namespace rza::agents::sys::ps {

inline constexpr std::string_view kInvalidBindingNamespace = "invalid binding namespace";
inline constexpr int kInvalidBindingStatus = 1;

struct BindingSetup {
  // The canonical address list that replaces the option's value; none when
  // the option is empty or does not parse (it then stays as it is, and
  // nothing is written).
  std::optional<std::string> binding;
  // The namespace could not be joined: write `fatal_line` as the FATAL line
  // and end the process with `exit_status`.
  bool fatal = false;
  std::string fatal_line;  // "invalid binding namespace <option text>"
  int exit_status = 0;
};

// Parses `option` (no name resolution) and, when it parses, joins the
// namespace it names (SetupNetNamespace).
BindingSetup SetupBinding(std::string_view option);

}  // namespace rza::agents::sys::ps
