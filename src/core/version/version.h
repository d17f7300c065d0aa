#pragma once
// Versions of the form major.minor.patch, each part 0 to 9999, held as text
// in normal form ("3.10.0"): a strict parser, a lenient one for release
// strings written by other software (kernel releases), and an ordering.

#include <string>
#include <string_view>
#include <utility>

#include "core/errors/error.h"

namespace rza::core::version {

class Version {
 public:
  Version() = default;
  // Holds `text` as it stands, unchecked. New and NewGeneric are the checked
  // ways in; Padded and Compare read what parses of an unchecked text.
  explicit Version(std::string text) : text_(std::move(text)) {}

  // Replaces the version with New(s); on error leaves it unchanged.
  errors::Error Set(std::string_view s);

  const std::string& String() const { return text_; }

  // Every part zero-padded to at least `width` digits ("0003.0010.0000" for
  // width 4); a width below 1 means 4.
  std::string Padded(int width = 4) const;

  friend bool operator==(const Version&, const Version&) = default;

 private:
  std::string text_;
};

// Exactly three dot-separated decimal numbers, each 0 to 9999 (a sign and
// leading zeros are accepted and dropped): "01.002.3" gives "1.2.3".
errors::Result<Version> New(std::string_view s);

// Two or three parts (more are ignored); the last kept part is cut at its
// first non-digit and a missing third part is 0: "3.10.0-957.el7" gives
// "3.10.0", "5.4-rc1" gives "5.4.0".
errors::Result<Version> NewGeneric(std::string_view s);

// 1 when a > b, -1 when a < b, 0 when equal (major, then minor, then patch).
int Compare(const Version& a, const Version& b);

}  // namespace rza::core::version
