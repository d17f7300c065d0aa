#pragma once
// An agent started by a supervisor: recognised by the environment variable
// "__QM_SUPERVISOR", it skips the instance lock and, when asked, copies the
// two streams the supervisor hands over on descriptors 3 and 4 into its log.

#include <string_view>
#include <vector>

#include "core/task/task.h"

namespace rza::agents::options {

inline constexpr std::string_view kSupervisorEnv = "__QM_SUPERVISOR";
// The value that asks for the streams to be copied.
inline constexpr std::string_view kStreamsValue = "streams:1";
// The descriptors of the supervisor's streams.
inline constexpr int kStdoutStreamFd = 3;
inline constexpr int kStderrStreamFd = 4;

// True when "__QM_SUPERVISOR" is set and not empty.
bool IsSupervisorChild();

// True when "__QM_SUPERVISOR" is exactly "streams:1".
bool WantsStreams();

// When "__QM_SUPERVISOR" is exactly "streams:1": starts copying descriptor 3
// into the log at WARN with the prefix "(stdout)" and descriptor 4 with
// "(stderr)", and returns at once with the copiers' handles. Otherwise does
// nothing. Called after the log has left standard error for a file or syslog.
std::vector<core::task::Handle> LogStdStreams();

// Opens descriptors 3 and 4, when they are closed, write-only on /dev/null:
// a supervisor that hands over no streams must never make the copier read a
// log file, a socket or a connection that would otherwise get those numbers;
// a read of the placeholder fails and the copier reports the missing stream.
// Done before main runs in every program that links this package; idempotent.
void ReserveStreamDescriptors();

}  // namespace rza::agents::options
