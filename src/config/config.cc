/*
 * Loads registered options from the command line, the environment and the JSON files in that
 * order. The option table's set-name marks record which options a source has already set, and
 * later sources skip those options. A trial pass over all sources first learns which preset
 * bundles each source selects and then restores every value and mark. The real pass applies the
 * command line's presets just before the arguments and each other source's presets right after
 * that source. SetMultiple later fills what is still unset in the same way.
 */
#include "config/config.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/os/exit.h"
#include "log/log.h"

extern char** environ;

namespace rza::config {

namespace {
constexpr char kBadPrefix[] = "invalid character in environment prefix: '='";
constexpr char kCmdline[] = "cmdline";
constexpr char kEnviron[] = "environ";
constexpr char kCfgfile[] = "cfgfile";
constexpr char kArgsNotRecorded[] = "options loaded before the process's arguments were recorded";

std::vector<std::string> ProcessEnviron() {
  std::vector<std::string> out;
  // A null `environ` yields an empty list.
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

// The arguments main received, once recorded.
std::optional<std::vector<std::string>>& RecordedArgs() {
  static std::optional<std::vector<std::string>> args;
  return args;
}

// The process's arguments after the program name.
std::vector<std::string> ProcessArgs() {
  const auto& all = RecordedArgs();
  // Asking for the arguments before SetProcessArgs has run is a fault; a recorded empty list (argc
  // 0) gives no arguments.
  if (!all) core::fault::Raise(kArgsNotRecorded);
  if (all->empty()) return {};
  return {all->begin() + 1, all->end()};
}

void WriteStdout(const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    // Retries after EINTR and after partial writes; any other failure or a zero-byte write ends
    // the loop, and the rest of the text is dropped.
    ssize_t n = ::write(1, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}
}  // namespace

void SetProcessArgs(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // Stops at the first null entry even before argc, and records an empty list when argv is null.
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
    args.emplace_back(argv[i]);
  RecordedArgs() = std::move(args);
}

// The default reads the live environment on each call, so it sees changes made after construction.
Config::Config() : Environ(ProcessEnviron) {}

void Config::Init() {
  // The guard keeps repeated calls from registering the built-in options a second time.
  if (!initialized_) {
    initialized_ = true;
    table_.SetName(Name);
    table_.StringVar(&ConfigFile, "config-file", ConfigFile,
                     "Read configuration from this array of files");
    table_.BoolVar(&want_version_, "version", false, "Show version and exit");
    table_.BoolVar(&want_help_, "help", false, "Show this usage message");
    // "h" is bound to the same flag as "help".
    table_.BoolVar(&want_help_, "h", false, "Show this usage message");
    hidden_.push_back("h");
  }
  // Cleared on every call, so presets found by an earlier Parse do not carry over.
  bundles_.clear();
}

void Config::Hide(const std::vector<std::string>& names) {
  hidden_.insert(hidden_.end(), names.begin(), names.end());
}

void Config::MarkSensitive(const std::vector<std::string>& names) {
  sensitive_.insert(names.begin(), names.end());
}

void Config::MarkURLs(const std::vector<std::string>& names) {
  urls_.insert(names.begin(), names.end());
}

void Config::VariableTypeNotSupported(std::string_view name) {
  core::fault::Raise("variable type not supported for option " + std::string(name));
}

std::map<std::string, Config::EnvEntry> Config::EnvOptions(
    const std::vector<std::string>& env) const {
  // With EnvPrefix "QM", "QM_HOST_ID=7" becomes name "host-id", value "7", key "QM_HOST_ID";
  // entries without '=' are skipped.
  const std::string prefix = EnvPrefix + "_";
  std::map<std::string, EnvEntry> out;
  for (const std::string& e : env) {
    if (e.compare(0, prefix.size(), prefix) != 0) continue;
    size_t eq = e.find('=');
    if (eq == std::string::npos) continue;
    std::string name = e.substr(prefix.size(), eq - prefix.size());
    for (char& c : name) {
      c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Entries that normalize to the same name overwrite one another, so the last one in
    // environment order wins.
    out[name] = EnvEntry{e.substr(eq + 1), e.substr(0, eq)};
  }
  return out;
}

std::map<std::string, std::string> Config::Normalize(const std::vector<std::string>& env) const {
  std::map<std::string, std::string> out;
  for (auto& [name, entry] : EnvOptions(env)) out[name] = entry.value;
  return out;
}

core::errors::Error Config::SetBatch(
    const Batch& batch,
    const std::function<void(const std::string&, const core::errors::Error&)>& failed) {
  // The set names are taken once, before the loop: options that earlier sources set are skipped,
  // and a value set by this batch does not block the rest. A failure does not stop the loop; the
  // last error is returned.
  if (batch.empty()) return {};
  const auto already_set = table_.SetNames();
  core::errors::Error last;
  for (const auto& [name, value] : batch) {
    if (already_set.count(name)) continue;
    if (auto err = table_.Set(name, value)) {
      last = err;
      if (failed) failed(name, err);
    }
  }
  return last;
}

void Config::ReadEnvironment(bool warn) {
  auto entries = EnvOptions(Environ());
  Batch batch;
  for (const auto& [name, e] : entries) batch[name] = e.value;
  if (!warn) {
    (void)SetBatch(batch);  // the quiet pass: a rejected value just leaves its option unset
    return;
  }
  // A rejected value leaves the option unset and says why, so that the user
  // learns why the setting did nothing. Names that are no option pass silently.
  // Each rejected value is reported by the callback; the last one returned adds nothing.
  (void)SetBatch(batch, [&](const std::string& name, const core::errors::Error& err) {
    // For a sensitive option only "invalid value" is logged, so the parser's error text does not
    // reach the log.
    if (table_.Lookup(name) == nullptr) return;
    const std::string& key = entries[name].key;
    if (sensitive_.count(name)) {
      log::Warnf("ignoring environment variable {}: invalid value", key);
    } else {
      log::Warnf("ignoring environment variable {}: {}", key, err.text());
    }
  });
}

void Config::RecordBundleHits(const std::string& source, std::set<std::string, std::less<>>& seen) {
  // Credits to `source` the presets of each bundle option set since the marks were last cleared.
  // `seen` stops a bundle that an earlier source set, and that this source set again with the
  // marks cleared, from being credited twice.
  for (const std::string& name : table_.SetNames()) {
    if (seen.count(name)) continue;
    auto* b = dynamic_cast<Bundle*>(table_.Lookup(name)->value);
    if (b == nullptr) continue;
    for (auto& [k, v] : b->Get()) bundles_[source][k] = v;
  }
  for (const std::string& name : table_.SetNames()) seen.insert(name);
  // Clearing the marks lets the next source's settings be told apart from this one's.
  table_.SetSetNames({});
}

core::errors::Error Config::CollectBundleHits(const std::vector<std::string>& args) {
  // Read each source as if no option were set, to learn which presets each
  // one selects. Everything the pass stored is put back afterwards, values
  // included, so nothing read here sticks to an option the real pass leaves alone.
  const auto saved_marks = table_.SetNames();
  std::vector<std::function<void()>> restore;
  // A Restorable value supplies its own snapshot; any other value is restored by setting back the
  // text it printed, and only when that text has changed.
  table_.VisitAll([&](const Option& o) {
    if (auto* r = dynamic_cast<detail::Restorable*>(o.value)) {
      restore.push_back(r->Snapshot());
    } else {
      restore.push_back([v = o.value, text = o.value->String()] {
        // The text is what the value printed of itself, so it takes it back.
        if (v->String() != text) (void)v->Set(text);
      });
    }
  });
  struct Undo {
    std::function<void()> fn;
    ~Undo() { fn(); }
  } undo{[&] {
    table_.SetSetNames(saved_marks);
    for (auto& r : restore) r();
  }};

  std::set<std::string, std::less<>> seen;
  table_.SetSetNames({});
  if (auto err = table_.ParseArgs(args)) return err;
  RecordBundleHits(kCmdline, seen);
  // The quiet pass, so that a rejected variable is warned about only once, in the real pass.
  ReadEnvironment(false);
  RecordBundleHits(kEnviron, seen);
  // ReadFiles reads ConfigFile as it stands now, which the arguments or the environment may just
  // have changed.
  if (!ConfigFile.empty()) {
    if (auto err = ReadFiles()) return err;
  }
  RecordBundleHits(kCfgfile, seen);
  return {};
}

core::errors::Error Config::Parse() { return Parse(ProcessArgs()); }

core::errors::Error Config::Parse(const std::vector<std::string>& args) {
  Init();
  // With a '=' in the prefix, the first '=' of a matching entry would fall inside the prefix, and
  // the name could not be cut after it.
  if (EnvPrefix.find('=') != std::string::npos) return core::errors::New(kBadPrefix);
  if (auto err = CollectBundleHits(args)) return err;
  // The command line's presets are set before its arguments are parsed on the line below.
  if (auto err = SetBatch(bundles_[kCmdline])) return err;
  if (auto err = table_.ParseArgs(args)) return err;
  // Checked right after the arguments, before the environment pass can log warnings.
  if (want_version_) {
    WriteStdout(Name + " version " + Version.String() + "\n");
    core::os::Exit(0);
  }
  ReadEnvironment(true);
  if (auto err = SetBatch(bundles_[kEnviron])) return err;
  if (!ConfigFile.empty()) {
    if (auto err = ReadFiles()) return err;
  }
  if (auto err = SetBatch(bundles_[kCfgfile])) return err;
  // Any source that fails returns its error before help is considered.
  if (want_help_) {
    Usage(false);
    core::os::Exit(0);
  }
  return {};
}

void Config::SetMultiple(const std::map<std::string, std::string>& values) {
  Batch plain, presets;
  table_.VisitAll([&](const Option& o) {
    auto it = values.find(o.Name);
    if (it == values.end()) return;
    // A bundle that has no selection yet takes the value as a preset name; a name it rejects
    // leaves it unset and its presets out.
    if (auto* b = dynamic_cast<Bundle*>(o.value)) {
      if (!b->selected.empty()) return;
      if (table_.Set(o.Name, it->second)) return;  // not a preset name: ignored
      for (auto& [k, v] : b->Get()) presets[k] = v;
    } else {
      plain[o.Name] = it->second;
    }
  });
  // As for the other sources, a value that an option rejects leaves it as it was.
  (void)SetBatch(plain);
  (void)SetBatch(presets);
}

void Config::Usage(bool show_hidden) { WriteStdout(UsageText(show_hidden)); }

}  // namespace rza::config
