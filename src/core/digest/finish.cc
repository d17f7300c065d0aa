// Finishing steps of a pass: replacing the tracked regions, trimming, and
// the verb.

#include <algorithm>

#include "core/digest/pass.h"
#include "core/digest/scan.h"

namespace rza::core::digest {

PassResult Pass::Finish() {
  while (j_ > 0 && (LastIsBlank() || Last() == ';')) --j_;
  PassResult r;
  r.len = j_;
  r.hitParen = hitParen_;
  r.abort = abort_;
  if (stopAtClosingParen_) {
    r.consumed = i_ - 1;
    return r;
  }
  r.verb = GetVerb(q_.View(0, j_));
  r.consumed = qDlen_ - 1;
  r.hitParen = false;
  r.truncated = truncated_;
  return r;
}

std::string GetVerb(std::string_view d) {
  const std::size_t n = d.size();
  std::size_t first = 0;
  while (first < n) {
    if (d.substr(first, 3) == "/*!") {
      auto close = d.find("*/", first + 2);
      if (close == std::string_view::npos) return "";
      first = close + 2;
      continue;
    }
    const auto b = static_cast<unsigned char>(d[first]);
    if (IsBlank(b)) {
      while (first < n && IsBlank(static_cast<unsigned char>(d[first]))) ++first;
      continue;
    }
    if (b == '(') {
      ++first;
      continue;
    }
    std::size_t k = first;
    if (b >= 'a' && b <= 'z') {
      ++k;
      while (k < n && ((d[k] >= 'a' && d[k] <= 'z') || d[k] == '_')) ++k;
    }
    if (k < n && static_cast<unsigned char>(d[k]) >= 0x7f) return "";
    return std::string(d.substr(first, k - first));
  }
  return "";
}

}  // namespace rza::core::digest
