#pragma once
// URL texts read and written by the rules of Go's net/url package, which the
// configuration's URL options and the Jolokia base URL follow: the same
// split into scheme, opaque part, user information, host, path, query and
// fragment, the same escaping per component and the same error texts
// ("parse \"x\": first path segment in URL cannot contain colon").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/error.h"

namespace rza::core::url {

// The component a text is escaped for; each allows a different set of bytes.
enum class Encoding {
  kPath,
  kPathSegment,
  kHost,
  kZone,
  kUserPassword,
  kQueryComponent,
  kFragment,
};

struct Userinfo {
  std::string username;
  std::string password;
  bool password_set = false;

  // "user" or "user:password", each escaped for user information.
  std::string String() const;
};

struct URL {
  std::string scheme;  // lower-cased by Parse
  std::string opaque;  // the rest after "scheme:" when it does not begin with "/"
  std::optional<Userinfo> user;
  std::string host;      // host or host:port, unescaped
  std::string path;      // unescaped
  std::string raw_path;  // the path as written, kept only when it differs from Escape(path)
  bool omit_host = false;
  bool force_query = false;  // a "?" with nothing after it
  std::string raw_query;
  std::string fragment;  // unescaped
  std::string
      raw_fragment;  // the fragment as written, kept only when it differs from Escape(fragment)

  // The path in escaped form: raw_path when it is a valid spelling of path.
  std::string EscapedPath() const;
  // The URL written back as text, as Go's URL.String writes it.
  std::string String() const;
};

// url.Parse: on failure the error text is `parse "<text>": <reason>`.
errors::Result<URL> Parse(std::string_view raw);

bool ShouldEscape(uint8_t c, Encoding mode);
std::string Escape(std::string_view s, Encoding mode);
// Undoes %XX escapes (and '+' in query components); the error texts are
// `invalid URL escape "%zz"` and `invalid character " " in host name`.
errors::Result<std::string> Unescape(std::string_view s, Encoding mode);

}  // namespace rza::core::url
