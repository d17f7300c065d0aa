/*
 * Runs the agent's start-up in a fixed order inside ConfigInit. It parses options and handles the
 * print-and-exit flags, then requires a token and a host id. Next it builds the API client and
 * network setup, optionally merges the remote configuration, and only then picks the log
 * destination and level, so fetched options can shape logging. After that it takes the instance
 * lock, starts the signal and profiling tasks, checks in, and applies the whitelist, the network
 * namespace and the digester settings. Each failure along the way ends the process with its own
 * message or status.
 */
#include "agents/metricagent/config_init.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "agents/checkin/checkin.h"
#include "agents/common/fatal.h"
#include "agents/common/net_setup.h"
#include "agents/license/license.h"
#include "agents/metricagent/footprint.h"
#include "agents/metricagent/jolokia.h"
#include "agents/metricagent/options.h"
#include "agents/metricagent/settings.h"
#include "agents/options/supervisor.h"
#include "agents/prof/upload.h"
#include "agents/signals/signals.h"
#include "agents/sys/locking/locking.h"
#include "agents/sys/ps/netns.h"
#include "agents/sys/ps/startup.h"
#include "core/digest/settings.h"
#include "core/fault/fault.h"
#include "core/gofmt/gofmt.h"
#include "core/gofmt/strconv.h"
#include "core/os/exit.h"
#include "core/steady/steady.h"
#include "core/task/task.h"
#include "core/url/mask.h"
#include "log/log.h"

namespace rza::agents::metricagent {

namespace {

// Ends the process after something printed on standard output.
[[noreturn]] void ExitAfterPrinting() {
  // Flushes first so nothing buffered on standard output is lost when the process ends.
  std::fflush(stdout);
  core::os::Exit(0);
}

void PrintAndExit(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  ExitAfterPrinting();
}

// The instance lock; a held lock (or any failure to take it) ends the
// process with status 5 after a line on standard error, whatever the log.
void TakeInstanceLock() {
  // A supervisor child takes no lock of its own.
  if (options::IsSupervisorChild()) return;
  // The lock name joins the agent name and the host id, e.g. "<name>_42", so each agent and host
  // pair locks separately.
  auto base = fmt::format("{}_{}", Config.Name, HostID);
  if (auto err = sys::locking::LockProcess(Opts.lock_dir, base)) {
    std::string line = std::string(sys::locking::kAnotherInstance) + "\n";
    // Written with write(2), not the log, so the line reaches the terminal even when logging goes
    // to a file or syslog; a short write is ignored.
    [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
    core::os::Exit(kStatusAnotherInstance);
  }
}

// The configuration fetched from the API fills the options no local source set.
void FetchConfig() {
  // A fetch error ends the process; a reply without a map leaves the options unchanged.
  auto reply = ApiClient->Agents.GetConfig(HostID, Config.Name);
  if (reply.err) common::Fatalln(kStatusConfigFetch, kConfigFetchFailed, reply.err);
  if (reply.map) Config.SetMultiple(*reply.map);
}

void ReportConfig() {
  auto reply =
      ApiClient->Agents.ReportConfig(HostID, Config.Name, ConfigReport(Config.CurrentConfig()));
  // A failed report only warns; start-up goes on.
  if (reply.err) log::Warnf("can't report config to API: {}", reply.err.text());
}

void StartSignalTask() {
  core::task::Go("signals", [] {
    signals::HandleStandardSignals(ApiClient, HostID, Config.Name, Config.Version.String(),
                                   SignalHandler);
  });
}

void StartProfiling() {
  if (Opts.profiling.empty()) return;
  // A plain task: a fault while profiling ends the process rather than
  // restarting a half-stopped profiler.
  core::task::Go("prof.Profile", [option = Opts.profiling] {
    // Logs whatever the profiler returns when it finishes.
    log::Print(prof::Profile(*ApiClient, HostID, Config.Name, option));
  });
}

void CheckIn(std::string_view build_banner) {
  std::string version = Config.Version.String();
  // Setup must come before Send and the startup event, which use what it stored.
  checkin::Setup(Config.Name, version, build_banner, ApiClient);
  checkin::Send(HostID);
  checkin::SendStartupEvent(ApiClient->Events, HostID, Config.Name, version);
}

void ApplyWhitelist() {
  if (Opts.sample_text_whitelist.empty()) return;
  // Items must be separated by exactly ", "; "1,2" fails to parse as one number.
  auto [ids, err] = ParseWhitelist(Opts.sample_text_whitelist);
  if (err) {
    // One bad id drops the whole list, including any whitelist set before.
    log::Warnln(kIgnoringWhitelist, err);
    SampleTextWhitelist.clear();
    return;
  }
  SampleTextWhitelist = std::move(ids);
}

// Every Jolokia exchange enters the joined namespace this way.
RZA_STEADY core::errors::Result<NetNamespaceScope> EnterBindingNamespace() {
  auto [scope, err] = sys::ps::SetDefaultNetNamespace();
  return {NetNamespaceScope{scope.key, std::move(scope.release)}, err};
}

// Joins the network namespace the bindings name, and from then on runs every
// Jolokia exchange inside it.
void JoinBindingNamespace() {
  // With no binding, the namespace setup is skipped, but the entry function is still installed
  // below.
  if (!Binding.empty()) {
    std::string option = Binding;
    auto r = sys::ps::SetupBinding(option);
    if (r.fatal) log::Fatalln(sys::ps::kInvalidBindingNamespace, option);
    if (r.binding) Binding = *r.binding;
  }
  // Installed last, so exchanges made before this point run in the starting namespace.
  SetNetNamespaceEnter(EnterBindingNamespace);
}

// {"a","b"} gives "[a b]"; an empty list gives "[]".
std::string BracketList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  return out + "]";
}

std::string InvalidRegexp(std::string_view option, std::string_view value,
                          const core::errors::Error& err) {
  // E.g. Invalid strip-columns-regexp "(" : <error text>.
  return fmt::format("Invalid {} regexp {} : {}", option, core::gofmt::Quote(value), err.text());
}

}  // namespace

// "7, 42, 7" gives {7, 42}; duplicates collapse in the set.
core::errors::Result<std::set<uint64_t>> ParseWhitelist(std::string_view text) {
  std::set<uint64_t> ids;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(", ", start);
    std::string_view item =
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    auto [id, err] = core::gofmt::ParseUint(item, 10, 64);
    if (err) return {{}, err};
    ids.insert(id);
    if (at == std::string_view::npos) break;
    // Skips the two-character separator.
    start = at + 2;
  }
  return {std::move(ids), {}};
}

api_client::ConfigData ConfigReport(const rza::config::CurrentOptions& current) {
  api_client::ConfigData out;
  const std::vector<std::string>& urls = URLOptions();
  for (const auto& [name, opt] : current) {
    // Only a non-empty sensitive value is masked, so an unset one still reads as empty; URL
    // options then also have any password masked.
    std::string value = opt.Sensitive && !opt.Value.empty() ? std::string(kMasked) : opt.Value;
    if (std::find(urls.begin(), urls.end(), name) != urls.end()) {
      value = core::url::MaskPasswordInText(value);
    }
    out.Elems[name] = api_client::ConfigElem{std::move(value), opt.Sensitive};
  }
  return out;
}

std::optional<std::string> ConfigureDigester() {
  core::digest::SetMaxDigestLen(Opts.max_digest_length);
  // The general regexp goes in with an empty verb list; the per-verb ones below are added after
  // it.
  if (auto err = core::digest::SetColumnStripRegexp(Opts.strip_columns_regexp, {})) {
    return InvalidRegexp("strip-columns-regexp", Opts.strip_columns_regexp, err);
  }
  struct PerVerb {
    std::string_view option;
    const std::string& value;
    std::string verb;
  };
  for (const PerVerb& p :
       {PerVerb{"strip-columns-regexp-insert", Opts.strip_columns_regexp_insert, "insert"},
        PerVerb{"strip-columns-regexp-select", Opts.strip_columns_regexp_select, "select"},
        PerVerb{"strip-columns-regexp-update", Opts.strip_columns_regexp_update, "update"}}) {
    // An empty per-verb option sets nothing for that verb.
    if (p.value.empty()) continue;
    std::vector<std::string> verbs = {p.verb};
    if (auto err = core::digest::SetColumnStripRegexp(p.value, verbs)) {
      return InvalidRegexp(p.option, p.value, err);
    }
  }
  const std::string& pattern = Opts.query_comment_pattern;
  // Any non-empty pattern, "*" included, turns the flag on; "*" leaves CommentPattern empty.
  SampleOnlyComments = !pattern.empty();
  CommentPattern.reset();
  if (pattern.empty() || pattern == "*") return std::nullopt;
  RE2::Options opts;
  // Silences RE2's own logging; its error text is returned in the message instead.
  opts.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, opts);
  if (!re->ok()) {
    return InvalidRegexp("query-comment-pattern", pattern, core::errors::New(re->error()));
  }
  CommentPattern = std::move(re);
  return std::nullopt;
}

std::optional<std::string> ChooseLogDestination(std::string_view program, uint64_t host_id) {
  core::errors::Error err;
  if (Opts.log_type == "file") {
    // E.g. <LogDir>/<program>_42.log, normalised so redundant "." or ".." parts are dropped.
    auto file = (std::filesystem::path(LogDir) / fmt::format("{}_{}.log", program, host_id))
                    .lexically_normal()
                    .string();
    // Both fit: their options refuse values that would not.
    err = log::UseLogfile(file, log::logfile::Options{Opts.log_max_size * kLogSizeUnit,
                                                      static_cast<int>(Opts.log_max_backups)});
    // Standard streams are redirected only once the new destination works.
    if (!err) options::LogStdStreams();
  } else if (Opts.log_type == "syslog") {
    err = log::UseSyslog(fmt::format("{}_{}", program, host_id));
    if (!err) options::LogStdStreams();
  } else if (Opts.log_type != "stderr") {
    return std::string(kIllegalLogType) + Opts.log_type;
  }
  if (err) return err.text();
  return std::nullopt;
}

void ConfigInit(std::string_view build_banner) {
  // ConfigInit needs the agent's name set beforehand; it names the lock, logs and API calls.
  if (Config.Name.empty()) core::fault::Raise("Config not set");
  RegisterOptions(Config);

  if (auto err = Config.Parse()) log::Fatal(err);
  if (Opts.help_secret) {
    Config.Usage(true);
    ExitAfterPrinting();
  }
  // The print-and-exit flags come before the token and host checks, so they work with neither.
  if (Opts.license) PrintAndExit(std::string(license::kUsageTerms));
  if (Opts.build_version) PrintAndExit(std::string(build_banner) + "\n");
  if (Opts.api_token.empty()) common::Fatalln(kStatusNoToken, kNoApiToken);
  if (HostID == 0) log::Fatalln(kNoHostId);
  RunOnOneProcessor();

  api_client::SetBaseURI(Opts.api_uri);
  ApiClient = api_client::NewClient(Opts.api_token);
  if (auto err = common::NetSetup(Opts.proxy_uri, Opts.override_os_certs)) {
    common::Fatalln(kStatusBadProxy, kBadProxy, err);
  }
  // Fetched before the log destination is chosen, so remote values for the log options take
  // effect.
  if (Opts.fetch_config) FetchConfig();

  if (auto fatal = ChooseLogDestination(Config.Name, HostID)) log::Fatal(*fatal);
  // Out-of-range levels are clamped to the DISABLED..SOURCE range rather than refused.
  log::SetLevel(static_cast<int>(std::clamp<int64_t>(Opts.log_level, log::DISABLED, log::SOURCE)));
  // Taken after logging is set up, yet it reports through standard error either way.
  TakeInstanceLock();
  // The API authenticates with the token; a password in its URI would be
  // used all the same, so it is not shown.
  log::Printf("{} version {} on host {} starting (binding {}), sending to {} and {}", Config.Name,
              Config.Version.String(), HostID, Binding, BracketList(Opts.aggr_uri.items),
              core::url::MaskPasswordInText(Opts.api_uri));

  StartSignalTask();
  if (Opts.fetch_config) ReportConfig();
  StartProfiling();
  CheckIn(build_banner);
  robustlyOptions = robustly::RunOptions{Opts.robust_rate, Opts.robust_timeout, true,
                                         std::chrono::nanoseconds(0)};
  ApplyWhitelist();
  // Comes before the digester setup, whose bad regexp is the last thing that can end start-up.
  JoinBindingNamespace();
  if (auto fatal = ConfigureDigester()) log::Fatal(*fatal);
}

}  // namespace rza::agents::metricagent
