#pragma once
// The program's version, and the build banner printed by --build-version and
// sent with every check-in (its last word, the commit, is the build identifier).

#include <string>
#include <string_view>

namespace rza::agents::version {

inline constexpr std::string_view kVersion = "1.0.0";

// One line: "built <time> with <toolchain> from commit <commit>".
std::string BuildBanner();

}  // namespace rza::agents::version
