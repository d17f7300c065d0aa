#pragma once
// What the agent does to the host, and to itself, so that it costs the host
// little: every process-wide setting that exists only for the footprint,
// each with what it saves. The figures are the agent's alone against the
// project's peers, each setting left out in turn (medians of alternated
// runs); bench/agents/ro-zavur-azereza/agent_vs_collectd.sh measures the
// whole side by side with collectd's curl_json making the same poll.
// The link adds two of its own, described in src/agents/ro-zavur-azereza/
// CMakeLists.txt: packed relocations and the code that runs while the agent
// polls laid out together.
//
// Nothing here changes what the agent does, only where and when it runs
// and what it keeps resident; each may fail without harm.

#include <chrono>

namespace rza::agents::metricagent {

// One malloc arena for every thread. Call before any thread starts.
void ShareOneMallocArena();

// Every thread on one processor, and those on the default scheduling policy
// on the batch one where the kernel allows it.
void RunOnOneProcessor();

// How long after the poller starts the start-up memory is given back: long
// enough for the poller's first exchanges and every task's first tick.
inline constexpr std::chrono::seconds kGiveBackAfter{3};

// Waits kGiveBackAfter, then gives back what only start-up used.
void GiveBackStartupMemory();

}  // namespace rza::agents::metricagent
