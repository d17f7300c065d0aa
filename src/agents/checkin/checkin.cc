/*
 * Keeps the agent's identity record, API client and agent name behind one mutex, and sends
 * check-ins that carry a snapshot of that record plus the task table. Setup must run first. Send
 * copies what it needs under the lock and makes the request outside it, so a slow service never
 * blocks Setup. SendLoop drives Send from a tick queue and skips ticks earlier than the due second
 * that NextCheckin spreads over the next minute by host.
 */
#include "agents/checkin/checkin.h"

#include <unistd.h>

#include <mutex>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "agents/checkin/state.h"
#include "core/fault/fault.h"
#include "core/steady/steady.h"
#include "log/log.h"

namespace rza::agents::checkin {

namespace {
constexpr uint32_t kMinute = 60;

std::mutex g_mux;  // the identity record and the client; never held across a request
api_client::AgentStatus g_checkin_data;
// Allocated on the heap and never freed, so the client stays reachable during static destruction.
RZA_STEADY std::shared_ptr<api_client::Client>& ApiClient() {
  static auto* c = new std::shared_ptr<api_client::Client>();
  return *c;
}
RZA_STEADY std::string& AgentName() {
  static auto* n = new std::string();
  return *n;
}

// "2026-12-13 10:18:37 +0000 UTC".
std::string UtcText(core::ts::Ts t) {
  return fmt::format("{:%Y-%m-%d %H:%M:%S} +0000 UTC",
                     fmt::gmtime(static_cast<time_t>(t.Seconds())));
}
}  // namespace

std::string BuildIdentifier(std::string_view build_info) {
  // Only the last blank counts: "go1.2 abc" has its blank at 5 and gives "abc". A blank only at
  // index 0 gives "", and so does a trailing blank.
  size_t blank = build_info.rfind(' ');
  if (blank == std::string_view::npos || blank == 0) return "";
  return std::string(build_info.substr(blank + 1));
}

void Setup(std::string_view name, std::string_view version, std::string_view build_info,
           std::shared_ptr<api_client::Client> client) {
  std::lock_guard<std::mutex> g(g_mux);
  g_checkin_data.Pid = ::getpid();
  g_checkin_data.Version = std::string(version);
  // Started and Ts begin equal. Each Send then moves Ts to the second of that check-in.
  g_checkin_data.Started = g_checkin_data.Ts = core::ts::Now().Seconds();
  g_checkin_data.Sha = BuildIdentifier(build_info);
  ApiClient() = std::move(client);
  AgentName() = std::string(name);
}

RZA_STEADY void Send(uint64_t host_id) {
  api_client::AgentStatus status;
  std::shared_ptr<api_client::Client> client;
  std::string agent;
  {
    std::lock_guard<std::mutex> g(g_mux);
    if (!ApiClient()) core::fault::Raise("checkin: Send before Setup");
    g_checkin_data.Ts = core::ts::Now().Seconds();
    // Tasks() takes the task table's own lock while this one is held. The request below runs with
    // neither lock held.
    status = g_checkin_data;
    status.Tasks = Tasks();
    client = ApiClient();
    agent = AgentName();
  }
  auto [resp, err] = client->Agents.CheckIn(host_id, agent, status);
  if (err) {
    log::Warnln("checkin failed:", err);
  } else if (resp && resp->StatusCode != 200) {
    log::Println("checkin failed with http status", resp->StatusCode, resp->Status);
  } else {
    log::Printf("checkin OK");
  }
}

core::ts::Ts NextCheckin(core::ts::Ts now, uint64_t host_id) {
  uint32_t s = now.Seconds();
  // Rounds up to a whole minute: s=125 gives 125%60=5, so 125+55=180, while s=120 stays 120.
  // RandomlyWithin then offsets that inside one minute, keyed by host_id cut to 32 bits.
  uint32_t minute = s % kMinute == 0 ? s : s + (kMinute - s % kMinute);
  return core::ts::Ts(minute).RandomlyWithin(core::ts::Ts(kMinute), static_cast<uint32_t>(host_id));
}

RZA_STEADY void SendLoop(uint64_t host_id, core::chan::Chan<core::clock::WallTime>& ticks,
                         core::clock::Clock& clock) {
  core::ts::Ts due(0);
  while (std::optional<core::clock::WallTime> tick = ticks.Take()) {
    core::ts::Ts t = core::ts::FromTime(*tick);
    // A due of 0 means no check-in yet, so the first tick always sends. Later ticks before due are
    // dropped.
    if (due.Seconds() != 0 && t < due) continue;
    Send(host_id);
    // Due is counted from the clock after Send returns, not from the tick, so a slow request
    // pushes the next check-in later.
    due = NextCheckin(core::ts::FromTime(clock.Now()), host_id);
    log::Debugln("\tCheckin done! Go again at", UtcText(due));
  }
}

}  // namespace rza::agents::checkin
