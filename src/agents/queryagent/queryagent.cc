/*
 * Holds the query agent's shared settings and sets their start-up values.
 */
#include "agents/queryagent/queryagent.h"

#include <mutex>

namespace rza::agents::queryagent {

config::StringChoose SupportIPV6Trilean;

std::set<uint64_t> DebugQueries;
bool SampleOnlyComments = false;
std::unique_ptr<RE2> CommentPattern;

void Init() {
  // The once flag makes any later Init call a no-op, so the start-up values are written a single
  // time.
  static std::once_flag once;
  std::call_once(once, [] {
    SupportIPV6Trilean = config::StringChoose("auto", {"false", "true"});
    DebugQueries.clear();
    SampleOnlyComments = false;
    CommentPattern.reset();
  });
}

}  // namespace rza::agents::queryagent
