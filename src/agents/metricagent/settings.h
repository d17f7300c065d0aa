#pragma once
// The metrics agent's process-wide values: the option registry, the option
// variables, and what start-up derives from them. Everything here is written
// by start-up on the entry task before the first task that reads it starts,
// and not changed afterwards; the tasks read it without locking.

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <re2/re2.h>

#include "agents/metricagent/delimiters_option.h"
#include "agents/signals/signals.h"
#include "api-client/client.h"
#include "config/config.h"
#include "config/values.h"
#include "core/digest/settings.h"
#include "robustly/robustly.h"

namespace rza::agents::metricagent {

// The option registry; the entry routine fills its descriptor.
extern rza::config::Config Config;

// Options that other parts of the agent read by these names.
extern uint64_t HostID;                             // host-id
extern std::string Binding;                         // binding; empty once start-up is over
extern std::string LogDir;                          // log-dir
extern std::string RunDir;                          // run-dir: base of the query-sample socket
extern bool DisableSamplingText;                    // disable-sampling-text (forced by a pattern)
extern std::chrono::nanoseconds EventResendPeriod;  // event-resend-period
extern int64_t QueryObfuscation;                    // query-obfuscation (no effect)

// The remaining options, by their names.
struct Flags {
  bool aggr_bin_proto = true;
  int64_t sample_batch_size = 0;
  bool build_version = false;
  std::chrono::nanoseconds fault_duration{0};
  std::chrono::nanoseconds fault_interlude{0};
  double robust_rate = 0;
  std::chrono::nanoseconds robust_timeout{0};
  rza::config::StringSlice aggr_uri;
  std::string proxy_uri;
  std::string api_uri;
  bool override_os_certs = false;
  std::string api_token;
  int64_t max_digest_length = 0;
  bool license = false;
  std::string log_type;
  int64_t log_level = 0;
  int64_t log_max_size = 0;
  int64_t log_max_backups = 0;
  std::string profiling;
  bool fetch_config = true;
  bool help_secret = false;
  DelimitersOption tag_delimiters;  // writes the digester's delimiters
  std::string lock_dir;
  std::string pid_dir;
  std::string query_comment_pattern;
  std::string sample_text_whitelist;
  int64_t max_sample_length = 0;
  int64_t sample_rate_limit = 0;
  double sample_interval = 0;
  double sample_min_family_time = 0;
  int64_t max_sample_slots = 0;
  int64_t max_query_slots = 0;
  int64_t max_important_sample_length = 0;
  std::string strip_columns_regexp;
  std::string strip_columns_regexp_insert;
  std::string strip_columns_regexp_select;
  std::string strip_columns_regexp_update;
};
extern Flags Opts;

// Derived at start-up.
extern std::shared_ptr<api_client::Client> ApiClient;
// Comments-only mode of the query-sample text policy, and the part of the
// comment text to keep (none: all of it).
extern bool SampleOnlyComments;
extern std::unique_ptr<RE2> CommentPattern;
// Query IDs whose samples keep their text when text is withheld.
extern std::set<uint64_t> SampleTextWhitelist;
// The settings of every task started through GoRobust.
extern robustly::RunOptions robustlyOptions;
// The shutdown procedure, handed to the signal task.
extern signals::ExtraHandler SignalHandler;

}  // namespace rza::agents::metricagent
