#pragma once
// Shared pieces of the profiling tests: the log lines the task writes, the
// task run on a thread of its own with a fake clock and a recording sender,
// and the standard pprof reader as the judge of every profile.

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>

#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "agents/prof/profile.h"
#include "core/task/task.h"
#include "log/log.h"
#include "support/allocated_bytes.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace rza::agents::prof::testing {

using rza::testing::AllocatedBytes;

// Keeps the log lines written while it is installed (or only counts them by
// level, for runs long enough that keeping them would be measured as growth).
class LineCapture final : public log::Destination {
 public:
  explicit LineCapture(bool keep = true) : keep_(keep) {}
  void WriteLine(std::string_view line) override {
    std::lock_guard<std::mutex> g(mu_);
    if (line.starts_with("[WARN]")) ++warns_;
    if (keep_) lines_.emplace_back(line.substr(0, line.size() - (line.ends_with('\n') ? 1 : 0)));
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(mu_);
    return lines_;
  }
  int Warns() {
    std::lock_guard<std::mutex> g(mu_);
    return warns_;
  }

 private:
  std::mutex mu_;
  bool keep_;
  std::vector<std::string> lines_;
  int warns_ = 0;
};

// Installs a LineCapture as the destination of the standard logger, at DEBUG.
class LogFixture : public ::testing::Test {
 protected:
  void SetUp() override { Capture(true); }
  void TearDown() override {
    log::StandardLogger().Reset(std::make_unique<log::FdDestination>(2), 0);
    log::SetLevel(log::INFO);
  }
  void Capture(bool keep) {
    auto cap = std::make_unique<LineCapture>(keep);
    lines_ = cap.get();
    log::StandardLogger().Reset(std::move(cap), 0);
    log::SetLevel(log::DEBUG);
  }
  // The messages without the level prefix and process id: "INFO will send ...".
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& l : lines_->Lines()) {
      auto close = l.find(']');
      std::string level = l.substr(1, close - 1);
      std::string rest = l.substr(close + 2);
      if (rest.starts_with("pid[")) rest = rest.substr(rest.find(']') + 2);
      out.push_back(level + " " + rest);
    }
    return out;
  }

  LineCapture* lines_ = nullptr;
};

// Whether a task of that name runs (a task is listed once its thread runs).
inline bool TaskLive(const std::string& name) {
  for (const auto& t : core::task::Live())
    if (t.name == name) return true;
  return false;
}

// What the task sent.
struct Upload {
  std::string type;
  std::string bytes;
};

// Runs the task on its own thread with a fake clock; every upload is
// recorded and then answered with `answer`, or handed on to `next`.
class TaskRun {
 public:
  explicit TaskRun(std::string option, core::errors::Error answer = {})
      : TaskRun(std::move(option),
                [answer](std::string_view, std::string_view) { return answer; }) {}
  TaskRun(std::string option, Sender next) : next_(std::move(next)) {
    Env env;
    env.clock = &clock_;
    env.stop = stop_.get_token();
    env.send = [this](std::string_view type, std::string_view bytes) {
      core::errors::Error err = next_(type, bytes);
      std::lock_guard<std::mutex> g(mu_);
      if (keep_) uploads_.push_back(Upload{std::string(type), std::string(bytes)});
      ++count_;
      cv_.notify_all();
      return err;
    };
    result_ = std::async(std::launch::async, [env, option] { return Run(env, option); });
  }
  ~TaskRun() { (void)Stop(); }  // the tests that care check Stop themselves

  rza::testing::FakeClock& clock() { return clock_; }
  void KeepUploads(bool keep) {
    std::lock_guard<std::mutex> g(mu_);
    keep_ = keep;
  }

  // Lets one interval pass once the task sleeps, and waits for its upload.
  Upload Cycle(std::chrono::nanoseconds interval) {
    EXPECT_TRUE(clock_.WaitForSleepers(1));
    size_t before = Count();
    clock_.Advance(interval);
    std::unique_lock<std::mutex> l(mu_);
    EXPECT_TRUE(cv_.wait_for(l, std::chrono::seconds(30), [&] { return count_ > before; }));
    return uploads_.empty() ? Upload{} : uploads_.back();
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(mu_);
    return count_;
  }
  // Stops the task at its next wait; its result.
  core::errors::Error Stop() {
    if (!stopped_) {
      stopped_ = true;
      stop_.request_stop();
      final_ = result_.get();
    }
    return final_;
  }
  // The result of a task that ends by itself.
  core::errors::Error Result() {
    EXPECT_EQ(result_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    stopped_ = true;
    final_ = result_.get();
    return final_;
  }

 private:
  rza::testing::FakeClock clock_;
  std::stop_source stop_;
  Sender next_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Upload> uploads_;
  size_t count_ = 0;
  bool keep_ = true;
  std::future<core::errors::Error> result_;
  bool stopped_ = false;
  core::errors::Error final_;
};

// The Go tool, or "" when Go is not installed.
inline std::string GoBinary() {
  for (const char* p : {"/usr/bin/go", "/usr/lib/go/bin/go", "/usr/local/go/bin/go"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "";
}

// The text that "go tool pprof -raw" prints for a profile; none when Go is
// not installed.
inline std::optional<std::string> PprofRaw(const std::string& bytes) {
  const std::string go = GoBinary();
  if (go.empty()) return std::nullopt;
  rza::testing::TempDir dir("prof");
  std::string path = dir.Path("profile.pb.gz");
  {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  std::string cmd = "HOME=" + dir.Path() + " GOCACHE=" + dir.Path("cache") + " " + go +
                    " tool pprof -raw -symbolize=none " + path + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
  if (!p) return std::string("popen failed");
  std::string out;
  if (const char* keep = ::getenv("RZA_PROF_KEEP")) {
    std::ofstream copy(std::string(keep) + "/" + std::to_string(::getpid()) + "-" +
                           std::to_string(bytes.size()) + ".pb.gz",
                       std::ios::binary);
    copy << bytes;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  return out;
}

}  // namespace rza::agents::prof::testing
