/*
 * Tries credentials until one connection attempt succeeds: those fetched from the API when
 * fetch_config is set, otherwise the caller's defaults. Each failure is queued as an event, and
 * check-in then sees the task as unfinished with that event's UUID. One attempt counter spans
 * every fetch of a ConnectToDB call, so RetryDelay's waits grow across failed connections as well
 * as failed fetches.
 */
#include "agents/metricagent/connect.h"

#include <optional>

#include <fmt/format.h>

#include "agents/checkin/state.h"
#include "agents/common/constants.h"
#include "agents/common/dsn.h"
#include "agents/common/errlogger.h"
#include "agents/common/fatal.h"
#include "agents/eventreporter/eventreporter.h"
#include "agents/metricagent/settings.h"
#include "core/ts/ts.h"
#include "core/uuid/uuid.h"

namespace rza::agents::metricagent {

namespace {

// Holds the event text shared by every report of one kind; Stamped gives each sent copy its own
// start time and UUID.
api_client::Event Template(uint64_t host, std::string_view level, std::string_view message) {
  api_client::Event e;
  e.Host = host;
  e.Type = std::string(kDatabaseConnectionError);
  e.Level = std::string(level);
  e.Message = std::string(message);
  return e;
}

api_client::Event Stamped(api_client::Event e) {
  e.Start = core::ts::Now().Seconds();
  e.UUID = core::uuid::Rand();
  return e;
}

// Waits before a credential fetch; false when cancelled.
bool Wait(std::chrono::seconds d, const std::stop_token& cancel, core::clock::Clock& clock) {
  if (cancel.stop_requested()) return false;
  if (d.count() <= 0) return true;
  return clock.Sleep(d, cancel);
}

// The outcome of fetching credentials: the map (none after a 404 or 200
// error) and whether the API named them environment credentials.
struct Fetched {
  std::optional<Credentials> creds;
  bool environment = false;
  bool cancelled = false;
};

Fetched FetchCredentials(std::string_view host_type, const std::stop_token& cancel,
                         const ConnectEnv& env, int& attempts, common::CurrentError& errlog) {
  for (;;) {
    // attempts starts at -1, so the first fetch has no wait (RetryDelay(-1) is zero) and the
    // second waits cnxRetryDelay[0].
    if (!Wait(RetryDelay(attempts), cancel, *env.clock)) return Fetched{{}, false, true};
    ++attempts;
    auto reply = env.fetch(env.host_id, host_type);
    if (!reply.err) {
      Fetched out;
      // A reply without an error but without a map counts as empty credentials. Non-empty
      // credentials also get the type header under "source", which is empty when there is no
      // response.
      out.creds = reply.map.value_or(Credentials{});
      if (!out.creds->empty()) {
        std::string source;
        if (reply.response) source = reply.response->Get(kCredentialTypeHeader).value_or("");
        out.environment = source == "environment";
        (*out.creds)["source"] = std::move(source);
      }
      return out;
    }
    // With no response at all, the error is logged and the credentials are fetched again after the
    // next wait.
    if (!reply.response) {
      errlog.Update(reply.err);
      continue;
    }
    int status = reply.response->StatusCode;
    errlog.Update(core::errors::New(
        fmt::format("HTTP {} can't get credentials: {}", status, reply.err.text())));
    // A 404, or a 200 that still carries an error, returns no credentials, so the caller falls
    // back to the defaults; any other status retries.
    if (status == 404 || status == 200) return Fetched{};
  }
}

}  // namespace

ConnectEnv ConnectEnvFromOptions() {
  ConnectEnv env;
  env.fetch = [](uint64_t host, std::string_view type) {
    return ApiClient->Hosts.GetCredentials(host, type);
  };
  env.fetch_config = Opts.fetch_config;
  env.host_id = HostID;
  env.binding = Binding;
  return env;
}

// A negative count waits nothing, and a count past the end of cnxRetryDelay keeps its last entry,
// so later waits stay at that value.
std::chrono::seconds RetryDelay(int attempts) {
  if (attempts < 0) return std::chrono::seconds(0);
  if (static_cast<size_t>(attempts) < common::cnxRetryDelay.size()) {
    return common::cnxRetryDelay[static_cast<size_t>(attempts)];
  }
  return common::cnxRetryDelay.back();
}

Connected ConnectToDB(std::string_view host_type, EventQueue* events, const Credentials& defaults,
                      std::stop_token cancel, const ConnectAttempt& attempt,
                      const ConnectEnv& env) {
  auto state = checkin::Start(kConnectToDBTask);
  checkin::ExitOnLeave exit_on_leave(state);

  const auto defaults_worked = Template(env.host_id, "info", kDefaultsWorked);
  const auto no_credentials = Template(env.host_id, "warn", kNoCredentials);
  const auto host_failed = Template(env.host_id, "warn", kHostCredentialsFailed);
  const auto environment_failed = Template(env.host_id, "warn", kEnvironmentCredentialsFailed);
  auto errlog = common::ErrLogger("ConnectToDB:", kCredentialErrorInterval, true, *env.clock);
  std::string last_failure_uuid;
  int attempts = -1;

  for (;;) {
    // The UUID is that of the last failure event, and empty before the first attempt.
    state->Unfinished(last_failure_uuid);
    Fetched fetched;
    if (env.fetch_config) {
      fetched = FetchCredentials(host_type, cancel, env, attempts, errlog);
      if (fetched.cancelled) return {};
    }
    bool have_creds = fetched.creds && !fetched.creds->empty();
    // When the fetched credentials are empty or absent, the defaults are tried, and they are also
    // tried whenever fetch_config is off.
    const Credentials& tried = have_creds ? *fetched.creds : defaults;

    AttemptResult r = attempt(tried, env.binding);
    if (r.conn.has_value()) {
      if (!have_creds) eventreporter::SendEvent(events, Stamped(defaults_worked));
      state->Ok();
      return {std::move(r.conn), std::move(r.creds)};
    }

    // A failure with the defaults sends the bare "no credentials" text; a failure with API
    // credentials appends the attempt's error to the host or environment message.
    api_client::Event failure = no_credentials;
    if (have_creds) {
      failure = fetched.environment ? environment_failed : host_failed;
      failure.Message += r.err.text();
    }
    failure = Stamped(std::move(failure));
    last_failure_uuid = failure.UUID;
    eventreporter::SendEvent(events, failure);

    // Without fetch_config nothing changes between attempts, so the first failure ends the process
    // with status 2, after its event has been queued.
    if (!env.fetch_config) {
      common::Fatalf(kStatusCannotConnect, "cannot connect to db @ {{{}}} + {{{}}} : {}",
                     common::LoggingDSN(tried, true), env.binding, r.err.text());
    }
  }
}

}  // namespace rza::agents::metricagent
