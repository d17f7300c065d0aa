/*
 * Starts the log's copiers for the supervisor's stream descriptors when the environment asks for
 * them. WriteStream is declared here by hand. When the streams are not wanted, the result is an
 * empty list.
 */
#include <string>

#include "agents/options/supervisor.h"
#include "core/task/task.h"
#include "log/log.h"

namespace rza::log {
// The logger's stream copier.
core::task::Handle WriteStream(int level, int fd, std::string prefix);
}  // namespace rza::log

namespace rza::agents::options {

std::vector<core::task::Handle> LogStdStreams() {
  if (!WantsStreams()) return {};
  return {log::WriteStream(log::WARN, kStdoutStreamFd, "(stdout)"),
          log::WriteStream(log::WARN, kStderrStreamFd, "(stderr)")};
}

}  // namespace rza::agents::options
