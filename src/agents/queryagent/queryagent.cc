#include "agents/queryagent/queryagent.h"

namespace rza::agents::queryagent {

config::StringChoose SupportIPV6Trilean("auto", {"false", "true"});

std::set<uint64_t> DebugQueries;
bool SampleOnlyComments = false;
std::unique_ptr<RE2> CommentPattern;

}  // namespace rza::agents::queryagent
