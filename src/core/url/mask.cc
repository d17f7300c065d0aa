#include "core/url/mask.h"

#include <cctype>

#include <fmt/format.h>

#include "core/gofmt/gofmt.h"
#include "core/steady/steady.h"

namespace rza::core::url {

namespace {

constexpr std::string_view kMaskedPassword = "....";
constexpr std::string_view kMaskedEmptyPassword = "...";
constexpr std::string_view kInvalidUserinfo = "net/url: invalid userinfo";

// Where the authority starts: after "scheme://" or a leading "//"; else 0.
size_t AuthorityStart(std::string_view text) {
  size_t i = 0;
  if (!text.empty() && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'))) {
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) ||
                               text[i] == '+' || text[i] == '-' || text[i] == '.')) {
      ++i;
    }
    if (i < text.size() && text[i] == ':' && text.substr(i + 1).starts_with("//")) return i + 3;
    return 0;
  }
  return text.starts_with("//") ? 2 : 0;
}

// The error of a text that did not parse, worded from its masked form.
[[gnu::cold, gnu::noinline]] errors::Error MaskedParseError(std::string_view text,
                                                            const errors::Error& err) {
  const std::string masked = MaskPasswordInText(text);
  if (masked == text) return err;
  auto again = Parse(masked);
  if (again.err) return again.err;
  return errors::New(fmt::format("parse {}: {}", gofmt::Quote(masked), kInvalidUserinfo));
}

}  // namespace

std::string MaskPasswordInText(std::string_view text) {
  size_t start = AuthorityStart(text);
  size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  size_t colon = text.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  std::string out(text.substr(0, colon + 1));
  out += colon + 1 == at ? kMaskedEmptyPassword : kMaskedPassword;
  out += text.substr(at);
  return out;
}

// Every API request is checked through here; what it rarely does more is
// kept out of the code that stays resident (cold).
RZA_STEADY errors::Result<URL> ParseMasked(std::string_view text) {
  auto parsed = Parse(text);
  if (parsed.err) parsed.err = MaskedParseError(text, parsed.err);
  return parsed;
}

std::string MaskPassword(URL u) {
  if (u.user && u.user->password_set) {
    u.user->password =
        std::string(u.user->password.empty() ? kMaskedEmptyPassword : kMaskedPassword);
  }
  return u.String();
}

}  // namespace rza::core::url
