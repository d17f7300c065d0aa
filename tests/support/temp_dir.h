#pragma once
// A fresh directory under /tmp, removed with everything in it when the test
// ends. Short enough for Unix socket paths.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace rza::testing {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/rza-XXXXXX";
    if (const char* p = ::mkdtemp(tmpl)) path_ = p;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace rza::testing
