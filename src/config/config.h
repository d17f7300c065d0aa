#pragma once
// The option registry and loader. The program makes one Config, fills its
// descriptor, registers its options and loads them from four sources:
//
//   config::Config cfg;
//   cfg.Name = "ro-zavur-azereza"; cfg.EnvPrefix = "QM"; cfg.ConfigFile =
//   "/etc/a.conf,/etc/b.conf"; cfg.Init(); cfg.Uint64Var(&host_id, "host-id", 0, "Perform work
//   related to this host ID"); if (auto err = cfg.Parse()) log::Fatal(err);
//   cfg.SetMultiple(fetched_from_api);
//
// Precedence: the command line, then the environment (EnvPrefix + "_" + the
// name in upper case with "-" as "_"), then the JSON configuration files in
// list order, then SetMultiple; each source only fills options that no earlier
// source has set. A rejected value leaves its variable as it was. Integer
// options of one million or more must be written as JSON strings in files
// (JSON numbers become texts like 1e+06).
//
// Everything runs on the entry task during start-up; nothing is locked.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "config/option_table.h"
#include "config/value.h"
#include "config/values.h"
#include "core/errors/error.h"
#include "core/fault/fault.h"

namespace rza::config {

// One option's current value as text, and whether it is a secret.
struct CurrentOption {
  std::string Value;
  bool Sensitive = false;
};
using CurrentOptions = std::map<std::string, CurrentOption>;

// Records the process's arguments as main received them, the program name
// first, for Parse. The program records them before it loads its options.
void SetProcessArgs(int argc, const char* const* argv);

class Config {
 public:
  // Descriptor, filled by the program before Init.
  std::string Name;              // program name: usage header, version line
  rza::config::Version Version;  // printed for -version
  std::string Synopsis;          // one line for the usage header
  std::string ConfigFile;        // comma-separated JSON files; bound to "config-file"
  std::string EnvPrefix;         // environment prefix, without the "_"
  // The process environment as NAME=VALUE entries (replaceable in tests).
  std::function<std::vector<std::string>()> Environ;

  Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // First call: names the option table, registers "config-file", "version",
  // "help" and "h" (hidden). Every call forgets the presets found so far.
  void Init();

  // Typed registration (the default is stored into the variable too).
  void BoolVar(bool* p, std::string_view name, bool def, std::string_view usage) {
    table_.BoolVar(p, name, def, usage);
  }
  void IntVar(int64_t* p, std::string_view name, int64_t def, std::string_view usage) {
    table_.IntVar(p, name, def, usage);
  }
  void Int64Var(int64_t* p, std::string_view name, int64_t def, std::string_view usage) {
    table_.Int64Var(p, name, def, usage);
  }
  // A 64-bit integer option that refuses values outside [lo, hi] with the
  // parser's range error (BoundedIntValue).
  void IntRangeVar(int64_t* p, std::string_view name, int64_t def, int64_t lo, int64_t hi,
                   std::string_view usage) {
    *p = def;
    table_.Var(std::make_unique<BoundedIntValue>(p, lo, hi), name, usage);
  }
  void UintVar(uint64_t* p, std::string_view name, uint64_t def, std::string_view usage) {
    table_.UintVar(p, name, def, usage);
  }
  void Uint64Var(uint64_t* p, std::string_view name, uint64_t def, std::string_view usage) {
    table_.Uint64Var(p, name, def, usage);
  }
  void Float64Var(double* p, std::string_view name, double def, std::string_view usage) {
    table_.Float64Var(p, name, def, usage);
  }
  void DurationVar(std::chrono::nanoseconds* p, std::string_view name, std::chrono::nanoseconds def,
                   std::string_view usage) {
    table_.DurationVar(p, name, def, usage);
  }
  void StringVar(std::string* p, std::string_view name, std::string_view def,
                 std::string_view usage) {
    table_.StringVar(p, name, def, usage);
  }
  bool* Bool(std::string_view name, bool def, std::string_view usage) {
    return table_.Bool(name, def, usage);
  }
  std::string* String(std::string_view name, std::string_view def, std::string_view usage) {
    return table_.String(name, def, usage);
  }
  // A value object the caller keeps alive; its current text is the default.
  void Var(config::Value& v, std::string_view name, std::string_view usage) {
    table_.Var(v, name, usage);
  }

  // Registers a variable with its current value as the default, by its type:
  // bool, int64_t, uint64_t, double, std::chrono::nanoseconds, std::string,
  // a config::Value, or another integer or enumeration type (parsed with its
  // width). Anything else is the fault "variable type not supported for option <name>".
  template <class T>
  void Add(T* var, std::string_view name, std::string_view usage);

  // Option names left out of the usage tables unless hidden options are asked for.
  void Hide(const std::vector<std::string>& names);
  // Options whose values are secrets: masked in usage, flagged in CurrentConfig.
  void MarkSensitive(const std::vector<std::string>& names);
  // Options whose values are URLs that may carry a password: the usage
  // tables show the password masked, the rest of the URL as it is.
  void MarkURLs(const std::vector<std::string>& names);

  // Loads every source. With no argument list, the arguments recorded by
  // SetProcessArgs after the program name (a fault when none were recorded).
  // Ends the process with status 0 after printing the version ("version") or
  // the usage ("help", "h").
  core::errors::Error Parse();
  core::errors::Error Parse(const std::vector<std::string>& args);

  // Applies values obtained elsewhere (the API) to options still unset;
  // unknown names and rejected values are ignored.
  void SetMultiple(const std::map<std::string, std::string>& values);

  // The option names and texts that the environment entries carry.
  std::map<std::string, std::string> Normalize(const std::vector<std::string>& environ) const;

  // Writes the usage header and the two option tables to standard output.
  void Usage(bool show_hidden);
  std::string UsageText(bool show_hidden);

  // Every registered option's current value as text, with its sensitive flag.
  CurrentOptions CurrentConfig() const;

  const OptionTable& table() const { return table_; }
  bool IsSet(std::string_view name) const { return table_.IsSet(name); }

 private:
  using Batch = std::map<std::string, std::string>;
  struct EnvEntry {
    std::string value;
    std::string key;  // the variable's name
  };
  std::map<std::string, EnvEntry> EnvOptions(const std::vector<std::string>& environ) const;
  core::errors::Error SetBatch(
      const Batch& batch,
      const std::function<void(const std::string&, const core::errors::Error&)>& failed = {});
  core::errors::Error CollectBundleHits(const std::vector<std::string>& args);
  void RecordBundleHits(const std::string& source, std::set<std::string, std::less<>>& seen);
  void ReadEnvironment(bool warn);
  core::errors::Error ReadFiles();
  core::errors::Error ReadFile(const std::string& path);
  [[noreturn]] void VariableTypeNotSupported(std::string_view name);

  OptionTable table_;
  bool initialized_ = false;
  bool want_version_ = false;
  bool want_help_ = false;
  std::vector<std::string> hidden_;
  std::set<std::string, std::less<>> sensitive_;
  std::set<std::string, std::less<>> urls_;
  std::map<std::string, Batch> bundles_;  // per source: "cmdline", "environ", "cfgfile"
};

template <class T>
void Config::Add(T* var, std::string_view name, std::string_view usage) {
  if (var == nullptr) VariableTypeNotSupported(name);
  if constexpr (std::is_same_v<T, bool>) {
    BoolVar(var, name, *var, usage);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    Int64Var(var, name, *var, usage);
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    Uint64Var(var, name, *var, usage);
  } else if constexpr (std::is_same_v<T, double>) {
    Float64Var(var, name, *var, usage);
  } else if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
    DurationVar(var, name, *var, usage);
  } else if constexpr (std::is_same_v<T, std::string>) {
    StringVar(var, name, *var, usage);
  } else if constexpr (std::is_base_of_v<config::Value, T>) {
    Var(*var, name, usage);
  } else if constexpr ((std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>) {
    table_.Var(std::make_unique<IntegerValue<T>>(var), name, usage);
  } else {
    VariableTypeNotSupported(name);
  }
}

}  // namespace rza::config
