/*
 * Registers the metrics agent's options on a config registry. Each option is bound either to a
 * field of the process-wide Opts or directly to a settings.h global such as HostID or LogDir, and
 * carries its default and usage text. The three name lists are heap objects built once and never
 * freed, so the references they return stay valid until the process exits. RegisterOptions hides
 * the names in HiddenOptions first, then registers every option, and finally marks the sensitive
 * and URL options.
 */
#include "agents/metricagent/options.h"

#include <fmt/format.h>

#include "agents/metricagent/settings.h"
#include "api-client/client.h"
#include "log/log.h"

namespace rza::agents::metricagent {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kQueryCommentPatternUsage =
    "Whether samples should be restricted to query comments: `` No, `*` Yes, `...` regexp "
    "describing desired part of comment.";
constexpr std::string_view kProfilingUsage = "pprof profiling: <type>/<interval>, e.g. cpu/30s";

// "The bindings given to <program> for this host", the program's first
// "metrics" read as "query" (the bindings are the database's, which the
// query agent of the same host sees too).
std::string BindingUsage(std::string name) {
  // Only the first "metrics" is replaced, and 7 is its length: for a name "x-metrics-agent" the
  // usage reads "The bindings given to x-query-agent for this host". A name without "metrics" is
  // used unchanged.
  if (auto at = name.find("metrics"); at != std::string::npos) name.replace(at, 7, "query");
  return "The bindings given to " + name + " for this host";
}

}  // namespace

const std::vector<std::string>& HiddenOptions() {
  // The order here is the order named in the header for these options under --help-secret. Each
  // option listed is still registered below like the rest.
  static const auto* names = new std::vector<std::string>{"build-version",
                                                          "robust-rate",
                                                          "robust-timeout",
                                                          "license",
                                                          "help-secret",
                                                          "fetch-config",
                                                          "profiling",
                                                          "pid-dir",
                                                          "override-os-certs",
                                                          "sample-batch-size",
                                                          "strip-columns-regexp",
                                                          "strip-columns-regexp-insert",
                                                          "strip-columns-regexp-select",
                                                          "strip-columns-regexp-update"};
  return *names;
}

const std::vector<std::string>& SensitiveOptions() {
  // The proxy URI may carry the proxy's user and password.
  static const auto* names = new std::vector<std::string>{"api-token", "proxy-uri"};
  return *names;
}

const std::vector<std::string>& URLOptions() {
  // The API authenticates with the token, but a password written into its
  // URI is a secret all the same. Only the password is hidden, so that what
  // is shown still tells which service the agent talks to.
  static const auto* names = new std::vector<std::string>{"api-uri"};
  return *names;
}

void RegisterOptions(rza::config::Config& c) {
  // Every o.* field below is a field of the process-wide Opts, so the defaults land there during
  // registration.
  Flags& o = Opts;
  c.Hide(HiddenOptions());
  // One row per option, in the order of the usage tables' registration.
  c.BoolVar(&o.aggr_bin_proto, "aggr-bin-proto", true,
            "Use the binary protocol when sending to qm-aggregator");
  // Hidden by HiddenOptions and described only as DEPRECATED. Its default is 0.
  c.IntVar(&o.sample_batch_size, "sample-batch-size", 0, "DEPRECATED");
  c.BoolVar(&o.build_version, "build-version", false,
            "Print the packages and versions in this build");
  c.DurationVar(&o.fault_duration, "fault-duration", 15s,
                "How long to gather extra data when there is a fault");
  c.DurationVar(&o.fault_interlude, "fault-interlude", 2min,
                "How long after a fault before triggering another");
  c.Float64Var(&o.robust_rate, "robust-rate", 1, "Maximum permitted panics per second");
  c.DurationVar(&o.robust_timeout, "robust-timeout", 5s,
                "Maximum permitted time for exceeding --robust-rate");
  c.Uint64Var(&HostID, "host-id", 0, "Perform work related to this host ID");
  // c.Var takes no default argument, so the default is whatever the value holds at registration:
  // two entries, a local socket path first and then a TCP address.
  o.aggr_uri.items = {"/var/run/quillmar/qm-aggregator/ipc.gob", "127.0.0.1:8034"};
  c.Var(o.aggr_uri, "aggr-uri", "The URI of the Quillmar qm-aggregator agent");
  // The usage is derived from c.Name, which is why Name must be set before this call.
  c.StringVar(&Binding, "binding", "", BindingUsage(c.Name));
  c.StringVar(&o.proxy_uri, "proxy-uri", "", "The URI for a http, https or socks5 proxy");
  c.StringVar(&o.api_uri, "api-uri", api_client::kDefaultBaseURI, "The URI of the Quillmar API");
  c.BoolVar(&o.override_os_certs, "override-os-certs", false,
            "Use embedded CA certificates instead of the ones supplied by the OS");
  c.StringVar(&o.api_token, "api-token", "", "The token to use for API communications");
  c.IntVar(&QueryObfuscation, "query-obfuscation", 0,
           fmt::format("Obfuscate SQL: {}=raw, {}=digest, {}=checksum", 0, 1, 2));
  c.IntVar(&o.max_digest_length, "max-digest-length", 2048,
           "Max length of query text to be digested (-1=infinite)");
  c.BoolVar(&o.license, "license", false, "Print the usage terms of this program");
  c.StringVar(&LogDir, "log-dir", "/var/log/quillmar/",
              "Directory where this program will write its log (for --log-type=file)");
  c.StringVar(&o.log_type, "log-type", "file", "Output type for logging (file|syslog|stderr)");
  // The level names in the usage come from log::LevelName, so the text follows whatever the log
  // library calls DISABLED, FATAL and DEBUG.
  c.IntVar(&o.log_level, "log-level", log::INFO,
           fmt::format("Logging level ({}, {}, ... {})", log::LevelName(log::DISABLED),
                       log::LevelName(log::FATAL), log::LevelName(log::DEBUG)));
  // The size becomes a byte count in 64 bits and the count an int: values
  // that would not fit are refused here rather than wrapped where used.
  c.IntRangeVar(&o.log_max_size, "log-max-size", 50, -kLogMaxSizeLimit, kLogMaxSizeLimit,
                "Max. size (in MB) for the log; zero to disable rotation");
  // log-max-size is bounded by kLogMaxSizeLimit, which is INT64_MAX / 1'000'000 =
  // 9'223'372'036'854. That many megabytes times 1'000'000 still fits in int64 with either sign.
  // log-max-backups allows the full int range, so it refuses only values outside int.
  c.IntRangeVar(&o.log_max_backups, "log-max-backups", 5, std::numeric_limits<int>::min(),
                std::numeric_limits<int>::max(), "Max. number of logs to keep (0=infinite)");
  c.StringVar(&o.profiling, "profiling", "", kProfilingUsage);
  c.BoolVar(&o.fetch_config, "fetch-config", true,
            "Fetch configuration from, and report it to, the API");
  c.BoolVar(&o.help_secret, "help-secret", false, "Print all configuration options");
  (void)o.tag_delimiters.Set("= ");  // two bytes: always accepted
  // The value set just above is the default: '=' separates a name from its value and ' ' separates
  // tags, matching "respectively" in the usage.
  c.Add(&o.tag_delimiters, "tag-delimiters",
        "A 2-character string representing the delimiters between name-value pairs and tags, "
        "respectively");
  c.StringVar(&o.lock_dir, "lock-dir", "/var/lock/quillmar",
              "Directory where this program will write its lock file");
  c.StringVar(&o.pid_dir, "pid-dir", "/var/run",
              "Directory where this program will write its PID file");
  c.StringVar(&RunDir, "run-dir", "/var/run/quillmar", "Base run directory for Quillmar's agents");
  c.BoolVar(&DisableSamplingText, "disable-sampling-text", false,
            "Disable sending query text with samples");
  // An empty pattern disables the restriction and "*" restricts samples to query comments. Any
  // other text is taken as a regexp for the wanted part of the comment.
  c.StringVar(&o.query_comment_pattern, "query-comment-pattern", "", kQueryCommentPatternUsage);
  c.StringVar(&o.sample_text_whitelist, "sample-text-whitelist", "",
              "A comma-separated list of query IDs to allow sample text for. Only applied if "
              "disable-sampling-text is set.");
  c.DurationVar(&EventResendPeriod, "event-resend-period", 1h,
                "Duration to wait between resending common events");
  c.IntVar(&o.max_sample_length, "max-sample-length", 4096, "Max sample length");
  c.IntVar(&o.sample_rate_limit, "sample-rate-limit", 120, "Minimum seconds between samples");
  // This option and sample-min-family-time are floating seconds, while sample-rate-limit above is
  // whole seconds.
  c.Float64Var(&o.sample_interval, "sample-interval", 360,
               "Number of seconds between mandatory sampling (per family)");
  c.Float64Var(&o.sample_min_family_time, "sample-min-family-time", 1,
               "Minimum total family time in seconds to consider for sampling");
  c.IntVar(&o.max_sample_slots, "max-sample-slots", 7500,
           "Max number of families to simultaneously keep sample data for");
  c.IntVar(&o.max_query_slots, "max-query-slots", 20000,
           "Max number of families to simultaneously track");
  c.IntVar(&o.max_important_sample_length, "max-important-sample-length", 16384,
           "Max important sample length");
  // This option and the three per-statement variants below are hidden by HiddenOptions.
  c.StringVar(&o.strip_columns_regexp, "strip-columns-regexp", "",
              "When digesting, strip columns from INSERT/SELECT/UPDATE when query matches regexp");
  c.StringVar(&o.strip_columns_regexp_insert, "strip-columns-regexp-insert", "",
              "When digesting, strip columns from INSERT when query matches regexp");
  c.StringVar(&o.strip_columns_regexp_select, "strip-columns-regexp-select", "",
              "When digesting, strip columns from SELECT when query matches regexp");
  c.StringVar(&o.strip_columns_regexp_update, "strip-columns-regexp-update", "",
              "When digesting, strip columns from UPDATE when query matches regexp");
  // proxy-uri is masked whole, as a secret. api-uri only has its password masked, so the service
  // it names stays visible.
  c.MarkSensitive(SensitiveOptions());
  c.MarkURLs(URLOptions());
}

}  // namespace rza::agents::metricagent
