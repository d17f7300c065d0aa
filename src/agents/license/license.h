/*
 * Holds the usage terms that --license prints, as one raw string constant.
 */
#pragma once
// The usage terms that --license prints.

#include <string_view>

namespace rza::agents::license {

// The raw string ends with its own newline, since PrintAndExit writes the text as it stands and
// adds none.
inline constexpr std::string_view kUsageTerms =
    R"(ro-zavur-azereza: usage terms

This agent is provided to customers of the Quillmar monitoring service for
monitoring the Apache Cassandra servers on their own hosts. You may install
and run it on any host you monitor with the service, and copy it for that
purpose. It sends performance counters, query samples and its own health to
the service under your API token; nothing else leaves the host.

The agent is provided "as is", without warranty of any kind, express or
implied, including the warranties of merchantability, fitness for a
particular purpose and non-infringement. In no event shall the authors be
liable for any claim, damages or other liability arising from its use.
)";

}  // namespace rza::agents::license
