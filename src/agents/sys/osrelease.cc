/*
 * Reads the kernel release file and keeps only its first line.
 */
#include "agents/sys/osrelease.h"

#include "agents/sys/procfile.h"

namespace rza::agents::sys {

core::errors::Result<std::string> ReadOsRelease(const std::string& path) {
  auto [text, err] = ReadFile(path);
  if (err) return {"", err};
  size_t nl = text.find('\n');
  // "6.1.0-18-amd64\n" gives "6.1.0-18-amd64".
  if (nl != std::string::npos) text.resize(nl);
  return {std::move(text), {}};
}

core::errors::Result<std::string> GetOsRelease() {
  return ReadOsRelease(std::string(kOsReleasePath));
}

}  // namespace rza::agents::sys
