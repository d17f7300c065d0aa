/*
 * Reads and writes URL texts: Parse cuts the fragment at the first '#', and ParseNoFragment checks
 * control bytes, then takes the scheme, query, opaque form, authority (ParseAuthority, then
 * ParseHost) and path (SetPath); WrapParse adds the quoted text to any error. ShouldEscape holds
 * the per-component byte rules that Escape and Unescape both follow. raw_path and raw_fragment
 * keep a spelling only when re-escaping would change it, and EscapedPath and EscapedFragment
 * return it when it still unescapes to the same value, so String writes back the text as parsed.
 */
#include "core/url/url.h"

#include <fmt/format.h>

#include "core/gofmt/gofmt.h"
#include "core/steady/steady.h"

namespace rza::core::url {

namespace {

bool OneOf(char c, std::string_view set) { return c != 0 && set.find(c) != std::string_view::npos; }
bool OneOf(uint8_t c, std::string_view set) { return OneOf(static_cast<char>(c), set); }

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Callers check IsHex first; the last branch turns 'A' to 'F' into 10 to 15.
uint8_t Unhex(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return static_cast<uint8_t>(c - 'A' + 10);
}

errors::Error EscapeError(std::string_view s) {
  return errors::New("invalid URL escape " + gofmt::Quote(s));
}

errors::Error InvalidHostError(std::string_view s) {
  return errors::New("invalid character " + gofmt::Quote(s) + " in host name");
}

// Bytes below space and DEL (0x7f).
bool ContainsCtlByte(std::string_view s) {
  for (unsigned char b : s) {
    if (b < ' ' || b == 0x7f) return true;
  }
  return false;
}

// Accepts "" or ':' followed by digits only: ":" alone passes and ":99999" passes, as no range is
// checked.
RZA_STEADY bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char b : port.substr(1)) {
    if (b < '0' || b > '9') return false;
  }
  return true;
}

// '%' passes so escapes reach Unescape, and '@' passes because the authority is cut at its last
// '@'.
bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) continue;
    if (!OneOf(c, "-._:~!$&'()*+,;=%@")) return false;
  }
  return true;
}

// Listed bytes pass even where the mode would escape them, e.g. '@' in a path.
bool ValidEncoded(std::string_view s, Encoding mode) {
  for (char c : s) {
    if (!OneOf(c, "!$&'()*+,;=:@[]%") && ShouldEscape(static_cast<uint8_t>(c), mode)) return false;
  }
  return true;
}

// The scheme before the first ':', when the text starts with one.
RZA_STEADY errors::Result<std::pair<std::string_view, std::string_view>> GetScheme(
    std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return {{"", raw}, {}};
      continue;
    }
    if (c == ':') {
      if (i == 0) return {{}, errors::New("missing protocol scheme")};
      return {{raw.substr(0, i), raw.substr(i + 1)}, {}};
    }
    return {{"", raw}, {}};
  }
  // No ':' at all: no scheme.
  return {{"", raw}, {}};
}

RZA_STEADY errors::Result<std::string> ParseHost(std::string_view host) {
  // A bracketed IPv6 literal: the port is what follows the last ']'.
  if (host.starts_with('[')) {
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return {{}, errors::New("missing ']' in host")};
    std::string_view colon_port = host.substr(i + 1);
    if (!ValidOptionalPort(colon_port)) {
      return {{}, errors::New(fmt::format("invalid port {} after host", gofmt::Quote(colon_port)))};
    }
    // For "[fe80::1%25en0]:80" the zone starts at 8 and ']' sits at 14, so h1 is "[fe80::1", h2
    // "%25en0" (zone rules) and h3 "]:80".
    size_t zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      auto h1 = Unescape(host.substr(0, zone), Encoding::kHost);
      if (h1.err) return h1;
      auto h2 = Unescape(host.substr(zone, i - zone), Encoding::kZone);
      if (h2.err) return h2;
      auto h3 = Unescape(host.substr(i), Encoding::kHost);
      if (h3.err) return h3;
      return {h1.value + h2.value + h3.value, {}};
    }
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view colon_port = host.substr(i);
    if (!ValidOptionalPort(colon_port)) {
      return {{}, errors::New(fmt::format("invalid port {} after host", gofmt::Quote(colon_port)))};
    }
  }
  // The host keeps its port; both are unescaped together.
  return Unescape(host, Encoding::kHost);
}

errors::Error ParseAuthority(std::string_view authority, URL& u) {
  // The last '@', so the user information itself may hold '@'.
  size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (host.err) return host.err;
  u.host = std::move(host.value);
  // Without '@' `user` stays empty; "//@host" instead yields a user with an empty name.
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return errors::New("net/url: invalid userinfo");
  Userinfo ui;
  // The first ':' splits, so a password may contain ':'; "user:" sets password_set with an empty
  // password, "user" does not.
  size_t colon = userinfo.find(':');
  auto name = Unescape(userinfo.substr(0, colon), Encoding::kUserPassword);
  if (name.err) return name.err;
  ui.username = std::move(name.value);
  if (colon != std::string_view::npos) {
    auto pass = Unescape(userinfo.substr(colon + 1), Encoding::kUserPassword);
    if (pass.err) return pass.err;
    ui.password = std::move(pass.value);
    ui.password_set = true;
  }
  u.user = std::move(ui);
  return {};
}

errors::Error SetPath(std::string_view p, URL& u) {
  auto path = Unescape(p, Encoding::kPath);
  if (path.err) return path.err;
  u.path = std::move(path.value);
  // "/a%2Fb" unescapes to "/a/b", which escapes back to "/a/b", so "/a%2Fb" is kept as raw_path.
  u.raw_path = Escape(u.path, Encoding::kPath) == p ? "" : std::string(p);
  return {};
}

// url.parse without the fragment, for a URL that is not a request target.
errors::Result<URL> ParseNoFragment(std::string_view raw) {
  if (ContainsCtlByte(raw)) return {{}, errors::New("net/url: invalid control character in URL")};
  URL u;
  // The request-target form "*" is a path alone.
  if (raw == "*") {
    u.path = "*";
    return {std::move(u), {}};
  }
  auto scheme = GetScheme(raw);
  if (scheme.err) return {{}, scheme.err};
  for (char c : scheme.value.first) {
    u.scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  std::string_view rest = scheme.value.second;
  // A lone trailing '?' sets force_query so String writes it back; any other query is kept
  // unescaped in raw_query.
  size_t q = rest.find('?');
  if (q != std::string_view::npos && q + 1 == rest.size()) {
    u.force_query = true;
    rest = rest.substr(0, q);
  } else if (q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with('/')) {
    // With a scheme and no leading '/', the rest is opaque: "mailto:x@y" gives opaque "x@y".
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return {std::move(u), {}};
    }
    std::string_view segment = rest.substr(0, rest.find('/'));
    // Without a scheme a ':' in the first segment would read back as one: "1a:b" fails here.
    if (segment.find(':') != std::string_view::npos) {
      return {{}, errors::New("first path segment in URL cannot contain colon")};
    }
  }
  if ((!u.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto err = ParseAuthority(authority, u)) return {{}, err};
  } else if (!u.scheme.empty() && rest.starts_with('/')) {
    // "file:/x": no authority was written, so String must not add "//".
    u.omit_host = true;
  }
  if (auto err = SetPath(rest, u)) return {{}, err};
  return {std::move(u), {}};
}

errors::Error WrapParse(std::string_view raw, const errors::Error& err) {
  return errors::New(fmt::format("parse {}: {}", gofmt::Quote(raw), err.text()));
}

std::string EscapedFragment(const URL& u, std::string_view raw_fragment) {
  // Same choice as EscapedPath: the written spelling when it is valid and unescapes to the stored
  // fragment.
  if (!raw_fragment.empty() && ValidEncoded(raw_fragment, Encoding::kFragment)) {
    auto f = Unescape(raw_fragment, Encoding::kFragment);
    if (!f.err && f.value == u.fragment) return std::string(raw_fragment);
  }
  return Escape(u.fragment, Encoding::kFragment);
}

}  // namespace

RZA_STEADY bool ShouldEscape(uint8_t c, Encoding mode) {
  // For example '@' is escaped for user information but not in a path, '?' is escaped in a path,
  // and space is escaped in every mode.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  // A host may also carry the sub-delimiters, the port's ':', the brackets
  // of an IPv6 literal and the few bytes a parser would refuse escaped.
  if ((mode == Encoding::kHost || mode == Encoding::kZone) && OneOf(c, "!$&'()*+,;=:[]<>\"")) {
    return false;
  }
  if (OneOf(c, "-_.~")) return false;
  if (OneOf(c, "$&+,/:;=?@")) {  // reserved: each component allows some
    switch (mode) {
      case Encoding::kPath:
        return c == '?';
      case Encoding::kPathSegment:
        return OneOf(c, "/;,?");
      case Encoding::kUserPassword:
        return OneOf(c, "@/?:");
      case Encoding::kQueryComponent:
        return true;
      case Encoding::kFragment:
        return false;
      default:
        break;
    }
  }
  // Only the fragment keeps "!()*"; every other byte not handled above is escaped.
  return !(mode == Encoding::kFragment && OneOf(c, "!()*"));
}

RZA_STEADY std::string Escape(std::string_view s, Encoding mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<uint8_t>(ch);
    // Space becomes '+' only in a query component.
    if (c == ' ' && mode == Encoding::kQueryComponent) {
      out += '+';
    } else if (ShouldEscape(c, mode)) {
      out += '%';
      // Upper-case hex: space (0x20) in a path becomes "%20", '?' (0x3F) "%3F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

RZA_STEADY errors::Result<std::string> Unescape(std::string_view s, Encoding mode) {
  // A first pass checks the whole text, so an error never leaves partial output and the second
  // pass may decode without checks.
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<uint8_t>(s[i]);
    if (c == '%') {
      // substr clamps at the end, so a trailing "%4" is reported as "%4".
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return {{}, EscapeError(s.substr(i, 3))};
      }
      std::string_view esc = s.substr(i, 3);
      // A first hex digit below 8 means a byte below 0x80; in a host only "%25" may escape such a
      // byte, so "%41" fails and "%C3" passes.
      if (mode == Encoding::kHost && Unhex(s[i + 1]) < 8 && esc != "%25") {
        return {{}, EscapeError(esc)};
      }
      if (mode == Encoding::kZone) {
        auto v = static_cast<uint8_t>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        // A zone may escape a byte only when host rules would leave it bare, or a space, or '%':
        // "%20" passes.
        if (esc != "%25" && v != ' ' && ShouldEscape(v, Encoding::kHost)) {
          return {{}, EscapeError(esc)};
        }
      }
      i += 3;
      continue;
    }
    // Bytes of 0x80 and above and '+' pass; ASCII a host would escape fails, e.g. space gives
    // `invalid character " " in host name`.
    if ((mode == Encoding::kHost || mode == Encoding::kZone) && c < 0x80 && c != '+' &&
        ShouldEscape(c, mode)) {
      return {{}, InvalidHostError(s.substr(i, 1))};
    }
    ++i;
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
      i += 2;
    } else if (s[i] == '+' && mode == Encoding::kQueryComponent) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return {std::move(out), {}};
}

std::string Userinfo::String() const {
  std::string s = Escape(username, Encoding::kUserPassword);
  if (password_set) {
    // Appended in two steps: GCC 12 at -O3 reports a false -Wrestrict for
    // the ":" + temporary form.
    s += ':';
    s += Escape(password, Encoding::kUserPassword);
  }
  return s;
}

RZA_STEADY std::string URL::EscapedPath() const {
  // raw_path is used only while it is a valid spelling that still unescapes to `path`; otherwise
  // the path is escaped afresh.
  if (!raw_path.empty() && ValidEncoded(raw_path, Encoding::kPath)) {
    auto p = Unescape(raw_path, Encoding::kPath);
    if (!p.err && p.value == path) return raw_path;
  }
  if (path == "*") return "*";
  return Escape(path, Encoding::kPath);
}

RZA_STEADY std::string URL::String() const {
  std::string buf;
  if (!scheme.empty()) {
    buf += scheme;
    buf += ':';
  }
  if (!opaque.empty()) {
    buf += opaque;
  } else {
    if ((!scheme.empty() || !host.empty() || user) && !(omit_host && host.empty() && !user)) {
      if (!host.empty() || !path.empty() || user) buf += "//";
      if (user) {
        buf += user->String();
        buf += '@';
      }
      if (!host.empty()) buf += Escape(host, Encoding::kHost);
    }
    std::string p = EscapedPath();
    // A host followed by a path that lacks a leading '/' gets one.
    if (!p.empty() && p[0] != '/' && !host.empty()) buf += '/';
    if (buf.empty()) {
      std::string_view segment = std::string_view(p).substr(0, p.find('/'));
      // With nothing before it, a path "a:b" is written "./a:b" so that reading it back finds no
      // scheme.
      if (segment.find(':') != std::string_view::npos) buf += "./";
    }
    buf += p;
  }
  if (force_query || !raw_query.empty()) {
    buf += '?';
    buf += raw_query;
  }
  if (!fragment.empty()) {
    buf += '#';
    buf += EscapedFragment(*this, raw_fragment);
  }
  return buf;
}

RZA_STEADY errors::Result<URL> Parse(std::string_view raw) {
  // The first '#', so any later '#' belongs to the fragment.
  size_t hash = raw.find('#');
  std::string_view u = raw.substr(0, hash);
  auto parsed = ParseNoFragment(u);
  // The error quotes the text without its fragment.
  if (parsed.err) return {{}, WrapParse(u, parsed.err)};
  // "x#" parses as "x": an empty fragment leaves no trace.
  if (hash == std::string_view::npos || hash + 1 == raw.size()) return parsed;
  std::string_view frag = raw.substr(hash + 1);
  auto f = Unescape(frag, Encoding::kFragment);
  // A fragment error quotes the whole text.
  if (f.err) return {{}, WrapParse(raw, f.err)};
  parsed.value.fragment = std::move(f.value);
  parsed.value.raw_fragment =
      Escape(parsed.value.fragment, Encoding::kFragment) == frag ? "" : std::string(frag);
  return parsed;
}

}  // namespace rza::core::url
