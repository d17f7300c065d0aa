#include "agents/checkin/state.h"

#include <map>
#include <mutex>

#include "core/fault/fault.h"
#include "core/ts/ts.h"
#include "log/log.h"

namespace rza::agents::checkin {

namespace {
std::mutex g_mux;
std::map<std::string, TaskRecord, std::less<>>& Table() {
  static auto* t = new std::map<std::string, TaskRecord, std::less<>>();
  return *t;
}

std::string_view RewriteExited(std::string_view previous) {
  if (previous.empty() || previous == kOK || previous == kStarted || previous == kExitedOK)
    return kExitedOK;
  if (previous == kWarn || previous == kExitedWarn) return kExitedWarn;
  return kExited;
}

class CheckinState final : public State {
 public:
  explicit CheckinState(std::string name) : name_(std::move(name)) {}

  void CondOk(bool ok) override {
    if (ok) {
      Ok();
    } else {
      Error("");
    }
  }
  void Error(std::string_view ev) override { Change(kError, ev); }
  void Exit() override { Change(kExited, ""); }
  void Ok() override { Change(kOK, ""); }
  void Unfinished(std::string_view ev) override { Change(kUnfinished, ev); }
  void Warn(std::string_view ev) override { Change(kWarn, ev); }
  std::string Name() override { return name_; }
  std::string Get() override {
    std::lock_guard<std::mutex> g(g_mux);
    auto it = Table().find(name_);
    return it == Table().end() ? std::string() : it->second.Status;
  }

 private:
  void Change(std::string_view word, std::string_view ev) {
    std::lock_guard<std::mutex> g(mux_);
    if (exited_) {
      core::fault::Raise("checkin " + std::string(word) + " for exited " + name_);
    }
    Update(name_, word, ev);
    if (word == kExited) exited_ = true;
  }

  const std::string name_;
  std::mutex mux_;  // taken before g_mux, never after
  bool exited_ = false;
};
}  // namespace

void Update(std::string_view name, std::string_view status, std::string_view event) {
  std::lock_guard<std::mutex> g(g_mux);
  auto& table = Table();
  auto it = table.find(name);
  if (status == kExited) status = RewriteExited(it == table.end() ? "" : it->second.Status);
  TaskRecord rec{std::string(name), std::string(status), std::string(event),
                 static_cast<int64_t>(core::ts::Now().Seconds())};
  if (it == table.end()) {
    table.emplace(std::string(name), std::move(rec));
  } else {
    it->second = std::move(rec);
  }
}

std::shared_ptr<State> Start(std::string_view name) {
  log::Debug("checkin start for ", name);
  auto st = std::make_shared<CheckinState>(std::string(name));
  Update(name, kStarted, "");
  return st;
}

std::vector<TaskRecord> Tasks() {
  std::lock_guard<std::mutex> g(g_mux);
  std::vector<TaskRecord> out;
  for (const auto& [k, v] : Table()) out.push_back(v);
  return out;
}

}  // namespace rza::agents::checkin
