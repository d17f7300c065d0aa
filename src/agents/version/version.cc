/*
 * Joins the build time, toolchain and commit macros into the one-line banner.
 */
#include "agents/version/version.h"

namespace rza::agents::version {

std::string BuildBanner() {
  return std::string("built ") + RZA_BUILD_TIME + " with " + RZA_TOOLCHAIN + " from commit " +
         RZA_BUILD_COMMIT;
}

}  // namespace rza::agents::version
