#pragma once
// An open directory stream, closed when its owner lets go of it, so that no
// path a fault unwinds through leaves one open.

#include <dirent.h>

namespace rza::core::os {

class Dir {
 public:
  // Takes `d` as opendir returned it (null when that failed).
  explicit Dir(DIR* d) : d_(d) {}
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir() {
    if (d_ != nullptr) ::closedir(d_);
  }

  DIR* get() const { return d_; }
  explicit operator bool() const { return d_ != nullptr; }

 private:
  DIR* d_;
};

}  // namespace rza::core::os
