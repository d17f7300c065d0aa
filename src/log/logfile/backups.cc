// Finding the backups of a log file. The directory is listed and each name
// checked character by character, not matched with a glob pattern, so that
// pattern metacharacters in the log path cannot stop the pruning.

#include <dirent.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>

#include "core/gofmt/strconv.h"
#include "core/os/dir.h"
#include "log/logfile/logfile.h"

namespace rza::log::logfile {

namespace {
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class RealFsImpl final : public Fs {
 public:
  std::vector<std::string> List(const std::string& dir) override {
    std::vector<std::string> names;
    core::os::Dir d(::opendir(dir.c_str()));
    if (!d) return names;
    while (struct dirent* e = ::readdir(d.get())) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    return names;
  }
  void Remove(const std::string& path) override { ::unlink(path.c_str()); }
  void Rename(const std::string& from, const std::string& to) override {
    ::rename(from.c_str(), to.c_str());
  }
};
}  // namespace

Fs& RealFs() {
  static RealFsImpl* fs = new RealFsImpl;
  return *fs;
}

std::vector<Backup> ListBackups(const std::string& file_name, Fs& fs) {
  std::string dir = ".";
  std::string base = file_name;
  if (auto slash = file_name.rfind('/'); slash != std::string::npos) {
    dir = slash == 0 ? "/" : file_name.substr(0, slash);
    base = file_name.substr(slash + 1);
  }
  std::vector<Backup> out;
  for (const std::string& name : fs.List(dir)) {
    if (name.size() <= base.size() + 1 || name.compare(0, base.size(), base) != 0 ||
        name[base.size()] != '.') {
      continue;
    }
    // The suffix: 8 digits, ".", 4 digits, and optionally "." and more digits.
    std::string_view suffix = std::string_view(name).substr(base.size() + 1);
    if (suffix.size() < 13 || !AllDigits(suffix.substr(0, 8)) || suffix[8] != '.' ||
        !AllDigits(suffix.substr(9, 4))) {
      continue;
    }
    Backup b;
    b.ts = std::string(suffix.substr(0, 13));
    if (suffix.size() > 13) {
      std::string_view index = suffix.substr(14);
      if (suffix[13] != '.' || !AllDigits(index)) continue;
      auto [n, err] = core::gofmt::ParseInt(index, 10, 64);
      if (err) continue;
      b.index = n;
    }
    b.path = file_name.substr(0, file_name.size() - base.size()) + name;
    out.push_back(std::move(b));
  }
  std::sort(out.begin(), out.end(), [](const Backup& a, const Backup& b) {
    if (a.ts != b.ts) return a.ts > b.ts;
    return a.index > b.index;
  });
  return out;
}

}  // namespace rza::log::logfile
