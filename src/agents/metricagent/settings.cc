/*
 * Defines the storage for the metrics agent's process-wide settings declared in the header; each
 * holds a zero, false or empty value until start-up fills it.
 */
#include "agents/metricagent/settings.h"

namespace rza::agents::metricagent {

rza::config::Config Config;

uint64_t HostID = 0;
std::string Binding;
std::string LogDir;
std::string RunDir;
bool DisableSamplingText = false;
std::chrono::nanoseconds EventResendPeriod{0};
int64_t QueryObfuscation = 0;

Flags Opts;

std::shared_ptr<api_client::Client> ApiClient;
bool SampleOnlyComments = false;
std::unique_ptr<RE2> CommentPattern;
std::set<uint64_t> SampleTextWhitelist;
robustly::RunOptions robustlyOptions;
signals::ExtraHandler SignalHandler;

}  // namespace rza::agents::metricagent
