#pragma once
// Golden tables: JSON files below the source tree, each written by the
// generator kept beside it (a Go program run against the real library), that
// a test compares the C++ code with.

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace rza::testing {

// The JSON file at `path` below the source tree, read on the first call for
// that path. A missing or malformed file throws, failing the test.
inline const nlohmann::json& Golden(const std::string& path) {
  static std::map<std::string, nlohmann::json> read;
  auto it = read.find(path);
  if (it == read.end()) {
    std::ifstream in(RZA_SOURCE_DIR "/" + path);
    it = read.emplace(path, nlohmann::json::parse(in)).first;
  }
  return it->second;
}

}  // namespace rza::testing
