#include "log/log.h"

#include <pthread.h>
#include <unistd.h>

#include <iterator>
#include <mutex>

#include "core/fault/fault.h"
#include "core/fault/symbolizer.h"
#include "core/os/exit.h"
#include "core/steady/steady.h"

namespace rza::log {

namespace detail {
std::atomic<int> g_level{INFO};
}

namespace {
std::mutex g_level_mu;

constexpr std::string_view kStacksNeed = "they need the libdw1 package";

constexpr const char* kNames[] = {"DISABLED", "FATAL",   "ERROR", "WARN",
                                  "INFO",     "VERBOSE", "DEBUG", "SOURCE"};

// getpid is a system call; the ID is cached and forgotten in a forked child.
std::atomic<int> g_pid{0};
int Pid() {
  int pid = g_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    static const bool hooked = [] {
      ::pthread_atfork(nullptr, nullptr, [] { g_pid.store(0, std::memory_order_relaxed); });
      return true;
    }();
    (void)hooked;
    pid = ::getpid();
    g_pid.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

// "[LEVEL] pid[N] " while the configured level is INFO or more verbose,
// "[LEVEL] " otherwise.
RZA_STEADY void AppendLevelPrefix(fmt::memory_buffer& buf, int level) {
  if (level < 0 || level > 7) LevelName(level);  // raises the fault
  const char* name = kNames[level];
  if (CurrentLevel() >= INFO) {
    fmt::format_to(std::back_inserter(buf), "[{}] pid[{}] ", name, Pid());
  } else {
    fmt::format_to(std::back_inserter(buf), "[{}] ", name);
  }
}

// A fault report whose stack shows bare addresses is read by someone who
// must know why, and what brings the names back.
void NoteUnnamedStacks(std::string_view why) {
  Warnf("stacks show addresses only, without function names and source lines ({}): {}", kStacksNeed,
        why);
}
[[maybe_unused]] const bool g_unnamed_stacks_noted =
    (core::fault::SetMissingLibraryNotice(&NoteUnnamedStacks), true);
}  // namespace

std::string LevelName(int level) {
  if (level < 0 || level > 7) core::fault::Raise(fmt::format("invalid log level {}", level));
  return kNames[level];
}

RZA_STEADY Logger& StandardLogger() {
  // Never destroyed: tasks may log until _exit, which flushes it first. The
  // logger is made and its flush hook registered with its first use, not
  // while the program loads. What this file does before main is store the
  // address of the unnamed-stacks notice (g_unnamed_stacks_noted), so that
  // a stack named before the first log line still gets it.
  static Logger* std_logger = [] {
    core::os::AddExitHook(&Flush);
    return new Logger(std::make_unique<FdDestination>(2), kDate | kTime);
  }();
  return *std_logger;
}

std::shared_ptr<core::log::Logger> LineLogger() {
  // Shares nothing: the standard logger lives for the whole run.
  return std::shared_ptr<core::log::Logger>(std::shared_ptr<core::log::Logger>(),
                                            &StandardLogger());
}

void SetLevel(int level) {
  if (level < DISABLED) level = DISABLED;
  if (level > SOURCE) level = SOURCE;
  std::lock_guard<std::mutex> g(g_level_mu);
  Logger& l = StandardLogger();
  unsigned flags = l.Flags();
  l.SetFlags(level == SOURCE ? flags | kSource : flags & ~kSource);
  detail::g_level.store(level == SOURCE ? DEBUG : level);
}

namespace detail {
void Emit(int level, std::string_view msg, const std::source_location& loc) {
  fmt::memory_buffer buf;
  AppendLevelPrefix(buf, level);
  buf.append(msg);
  StandardLogger().OutputAt(loc, {buf.data(), buf.size()});
}

RZA_STEADY void EmitF(int level, const std::source_location& loc, fmt::string_view f,
                      fmt::format_args args) {
  fmt::memory_buffer buf;
  AppendLevelPrefix(buf, level);
  fmt::vformat_to(std::back_inserter(buf), f, args);
  StandardLogger().OutputAt(loc, {buf.data(), buf.size()});
}

void FatalExit() {
  Flush();
  core::os::Exit(1);
}
}  // namespace detail

void Flush() { StandardLogger().Flush(); }

core::errors::Error UseLogfile(const std::string& file_name, logfile::Options opts) {
  auto [w, err] = logfile::Writer::New(file_name, opts);
  if (err) return err;
  class FileDestination final : public Destination {
   public:
    explicit FileDestination(std::unique_ptr<logfile::Writer> w) : w_(std::move(w)) {}
    // A log line that cannot be written has nowhere else to be reported.
    RZA_STEADY void WriteLine(std::string_view line) override { (void)w_->Write(line); }

   private:
    std::unique_ptr<logfile::Writer> w_;
  };
  Logger& l = StandardLogger();
  l.Reset(std::make_unique<FileDestination>(std::move(w)), l.Flags());
  return {};
}

core::errors::Error UseSyslog(const std::string& tag, std::span<const std::string_view> paths) {
  auto [d, err] = SyslogDestination::Dial(tag, paths);
  if (err) return err;
  Logger& l = StandardLogger();
  l.Reset(std::move(d), l.Flags() & ~(kDate | kTime));
  return {};
}

}  // namespace rza::log
