// The option loader on an arbitrary command line, environment, configuration
// file and set of values from the API, over an option set with every value
// type the registry has. Input, cut at NUL bytes: the arguments (one per
// line), the environment entries (one per line), the file's contents, then
// the API's values ("name=value" lines) to the end.
//
// Inputs that would end the process (help, version) or make the loader read
// another file (config-file) are passed over: those paths are the tests'.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "support/fuzz_support.h"

namespace config = rza::config;
using rza::fuzzing::Input;

namespace {

enum class Mode : uint8_t { kOff, kOn, kAuto };

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    out.emplace_back(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return out;
}

// An option set like the agent's: one of each kind, a secret, presets.
struct Options {
  explicit Options(const std::string& files, std::vector<std::string> env) {
    cfg.Name = "ro-zavur-azereza";
    cfg.Synopsis = "a fuzzed program";
    cfg.Version.text = "1.0.0";
    cfg.EnvPrefix = "QM";
    cfg.ConfigFile = files;
    cfg.Environ = [env = std::move(env)] { return env; };
    cfg.Init();
    cfg.BoolVar(&fetch_config, "fetch-config", true, "Fetch configuration");
    cfg.IntVar(&log_level, "log-level", 4, "Logging level");
    cfg.Uint64Var(&host_id, "host-id", 0, "Host ID");
    cfg.Float64Var(&robust_rate, "robust-rate", 1, "Rate");
    cfg.DurationVar(&resend, "event-resend-period", std::chrono::hours(1), "Resend period");
    cfg.StringVar(&api_token, "api-token", "", "Token");
    cfg.Add(&small, "small", "A 16-bit unsigned");
    cfg.Add(&narrow, "narrow", "A 32-bit signed");
    cfg.Add(&mode, "mode", "An enumeration");
    cfg.Var(aggr_uri, "aggr-uri", "Aggregator");
    cfg.Var(ipv6, "ipv6", "IPv6");
    cfg.Var(preset, "preset", "A preset");
    cfg.Hide({"small"});
    cfg.MarkSensitive({"api-token", "narrow"});
  }

  config::Config cfg;
  bool fetch_config;
  int64_t log_level;
  uint64_t host_id;
  double robust_rate;
  std::chrono::nanoseconds resend;
  std::string api_token;
  uint16_t small = 7;
  int32_t narrow = -1;
  Mode mode = Mode::kAuto;
  config::StringSlice aggr_uri{{"/run/agg.gob", "127.0.0.1:8034"}};
  config::StringChoose ipv6{"auto", {"false", "true"}};
  config::Bundle preset{{{"fast", {"log-level=6", "fetch-config=false", "small"}},
                         {"quiet", {"log-level=1", "ipv6=true"}},
                         {"empty", {}}}};
};

bool Refused(std::string_view name) {
  return name == "h" || name == "help" || name == "version" || name == "config-file";
}

// Whether any source could name an option that ends the process or reads
// another file. Errs on the side of passing an input over.
bool PassOver(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::string& file) {
  for (const std::string& a : args) {
    std::string_view name = a;
    while (!name.empty() && name.front() == '-') name.remove_prefix(1);
    if (Refused(name.substr(0, name.find('=')))) return true;
  }
  for (const std::string& e : env) {
    if (!e.starts_with("QM_")) continue;
    std::string name = e.substr(3, e.find('=') - std::min(e.find('='), size_t{3}));
    for (char& c : name)
      c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (Refused(name)) return true;
  }
  try {
    auto doc = nlohmann::json::parse(file);
    if (doc.is_object()) {
      for (const auto& [k, v] : doc.items())
        if (Refused(k)) return true;
    }
  } catch (const nlohmann::json::exception&) {
  }
  return false;
}

// The loader's limit on arrays and objects within one another in a file.
constexpr size_t kMaxNesting = 100;

// The deepest nesting of arrays and objects in a JSON text: its brackets
// outside strings (for a text that is no JSON, an upper bound of what a
// parser opens before it fails).
size_t Nesting(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// The usage text and the snapshot never depend on a secret's value.
void CheckSecretsMasked(Options& o) {
  const std::string usage = o.cfg.UsageText(true);
  const auto current = o.cfg.CurrentConfig();
  RZA_FUZZ_CHECK(current.at("api-token").Sensitive && current.at("narrow").Sensitive);
  RZA_FUZZ_CHECK(!current.at("log-level").Sensitive);
  const std::string token = o.api_token;
  const int32_t narrow = o.narrow;
  o.api_token = token.empty() ? "" : token + "x";
  o.narrow = narrow == 5 ? 6 : 5;
  RZA_FUZZ_CHECK(o.cfg.UsageText(true) == usage);
  o.api_token = token;
  o.narrow = narrow;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = rza::fuzzing::QuietLog();
  static const rza::fuzzing::MemFile* file = new rza::fuzzing::MemFile("fuzz.conf");
  (void)quiet;
  Input in(data, size);
  const std::vector<std::string> args = Lines(in.Text());
  std::vector<std::string> env = Lines(in.Text());
  const std::string text(in.Text());
  const std::vector<std::string> api_lines = Lines(in.Rest());
  if (PassOver(args, env, text)) return 0;
  file->Fill(text);

  Options o(file->path + ",/nonexistent/fuzz/global.conf", env);
  auto err = o.cfg.Parse(args);
  RZA_FUZZ_CHECK(!err || !err.text().empty());
  // Nesting beyond the limit is refused, and nothing within it is.
  const size_t nesting = Nesting(text);
  // A command-line error echoes the flag it names, so an argument may carry
  // the nesting text itself; only the file's own error speaks of the file.
  const auto names_it = [](const std::vector<std::string>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("nested too deeply") != std::string::npos;
    });
  };
  if (err && err.text().ends_with("nested too deeply") && !names_it(args) && !names_it(env))
    RZA_FUZZ_CHECK(nesting > kMaxNesting);
  if (nesting > kMaxNesting && nlohmann::json::accept(text)) RZA_FUZZ_CHECK(err);
  std::map<std::string, std::string> api;
  for (const std::string& line : api_lines) {
    size_t eq = line.find('=');
    if (eq != std::string::npos && !Refused(line.substr(0, eq)))
      api[line.substr(0, eq)] = line.substr(eq + 1);
  }
  o.cfg.SetMultiple(api);
  RZA_FUZZ_CHECK(o.cfg.ConfigFile == file->path + ",/nonexistent/fuzz/global.conf");
  CheckSecretsMasked(o);
  o.cfg.Normalize(env);
  return 0;
}
