#pragma once
// The query-sample streams that Go's gob encoder wrote (gobpeer/, committed
// in testdata/gob) and what Go's decoder read back from them. When Go is
// installed the streams are also written afresh, so the committed ones
// cannot drift from what Go writes today.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace rza::testing::gobfixtures {

inline std::string CommittedDir() {
  return std::string(RZA_SOURCE_DIR) + "/tests/agents/metricagent/testdata/gob";
}

inline bool HaveGo() { return std::system("command -v go >/dev/null 2>&1") == 0; }

// Writes fresh streams with Go into `dir`; false when that failed.
inline bool Regenerate(const std::string& dir) {
  std::string env;
  if (std::getenv("HOME") == nullptr && std::getenv("GOCACHE") == nullptr) {
    env = "GOCACHE=" + dir + "/.gocache ";
  }
  std::string cmd = env + std::string(RZA_SOURCE_DIR) +
                    "/tests/agents/metricagent/gobpeer/make_fixtures.sh " + dir + " >&2";
  return std::system(cmd.c_str()) == 0;
}

inline std::string Stream(const std::string& dir, const std::string& name) {
  return ReadFile(dir + "/" + name + ".gob");
}

inline nlohmann::json Expected(const std::string& dir, const std::string& name) {
  return nlohmann::json::parse(ReadFile(dir + "/" + name + ".json"));
}

// The fixture directories to check: the committed one, and a fresh one when
// Go is installed (kept alive by `fresh`).
inline std::vector<std::string> Dirs(std::unique_ptr<TempDir>& fresh) {
  std::vector<std::string> dirs = {CommittedDir()};
  if (HaveGo()) {
    fresh = std::make_unique<TempDir>("gobpeer");
    if (Regenerate(fresh->Path())) dirs.push_back(fresh->Path());
  }
  return dirs;
}

}  // namespace rza::testing::gobfixtures
