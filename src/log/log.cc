#include "log/log.h"

#include <time.h>
#include <unistd.h>

#include <mutex>

#include "core/fault/fault.h"
#include "core/os/exit.h"

namespace rza::log {

namespace detail {
std::atomic<int> g_level{INFO};
}

namespace {
std::mutex g_level_mu;
std::atomic<bool> g_source{false};
std::mutex g_write_mu;

constexpr const char* kNames[] = {"DISABLED", "FATAL",   "ERROR", "WARN",
                                  "INFO",     "VERBOSE", "DEBUG", "SOURCE"};

void WriteAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

std::string BaseName(const char* path) {
  std::string_view p(path ? path : "");
  auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}
}  // namespace

std::string LevelName(int level) {
  if (level < 0 || level > 7) core::fault::Raise(fmt::format("invalid log level {}", level));
  return kNames[level];
}

void SetLevel(int level) {
  if (level < DISABLED) level = DISABLED;
  if (level > SOURCE) level = SOURCE;
  std::lock_guard<std::mutex> g(g_level_mu);
  g_source.store(level == SOURCE);
  detail::g_level.store(level == SOURCE ? DEBUG : level);
}

namespace detail {
void Emit(int level, std::string_view msg, const std::source_location& loc) {
  std::string text = CurrentLevel() >= INFO
                         ? fmt::format("[{}] pid[{}] {}", LevelName(level), ::getpid(), msg)
                         : fmt::format("[{}] {}", LevelName(level), msg);
  time_t now = ::time(nullptr);
  struct tm tmv;
  ::localtime_r(&now, &tmv);
  std::string line = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", tmv.tm_year + 1900,
                                 tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
  if (g_source.load()) line += fmt::format("{}:{}: ", BaseName(loc.file_name()), loc.line());
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> g(g_write_mu);
  WriteAll(2, line);
}

void FatalExit() {
  Flush();
  core::os::Exit(1);
}
}  // namespace detail

void Flush() {}

}  // namespace rza::log
