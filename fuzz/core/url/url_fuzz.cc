// URL texts: the parser, escaping and masking of core/url, and the two
// readers of URLs that carry credentials: the Jolokia base URL (it arrives
// from the API's credentials) and the SOCKS5 proxy URL (settings and
// environment). Input: the text.
//
// Wherever the text has a password (where Go's url.Parse finds one), it is
// replaced by a marker first: no error, shown form or request URL may carry
// the marker (unless the input carries the marker itself), and the Jolokia
// request sends it as Basic authentication only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agents/metricagent/jolokia.h"
#include "agents/metricagent/jolokia_url.h"
#include "agents/net/proxy/proxy.h"
#include "core/url/mask.h"
#include "core/url/url.h"
#include "support/fuzz_support.h"

namespace url = rza::core::url;
namespace ma = rza::agents::metricagent;
namespace http = rza::core::http;
using rza::fuzzing::CheckNoSecret;

namespace {

constexpr std::string_view kMarker = "Zq9pW7marker";

// [begin, end) of the password as Go's url.Parse cuts the text: fragment,
// scheme, query, then the authority after "//" up to its last '@'.
std::optional<std::pair<size_t, size_t>> PasswordSpan(std::string_view text) {
  std::string_view u = text.substr(0, text.find('#'));
  size_t rest = 0;
  for (size_t i = 0; i < u.size(); ++i) {
    char c = u[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;
      rest = i + 1;
    }
    break;
  }
  std::string_view r = u.substr(rest);
  r = r.substr(0, r.find('?'));
  if (!r.starts_with("//") || (rest == 0 && r.starts_with("///"))) return std::nullopt;
  std::string_view authority = r.substr(2);
  authority = authority.substr(0, authority.find('/'));
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  size_t base = rest + 2;
  return std::make_pair(base + colon + 1, base + at);
}

// Records the request and answers like Jolokia's version read.
class Version final : public http::Transport {
 public:
  rza::core::errors::Result<http::Response> Do(const http::Request& req, std::stop_token) override {
    CheckNoSecret(req.url);
    last = req;
    http::Response r;
    r.status = 200;
    r.body = R"({"status":200,"request":{"type":"version"},"value":{"agent":"1.7.1"}})";
    return {std::move(r), {}};
  }
  http::Request last;
};

void Jolokia(std::string_view text, bool marked) {
  auto [u, err] = ma::ParseURL(text);
  CheckNoSecret(err.text());
  if (err) return;
  RZA_FUZZ_CHECK(u.scheme == "http" || u.scheme == "https");
  auto transport = std::make_shared<Version>();
  auto [db, derr] = ma::NewDivozDB(text, transport);
  RZA_FUZZ_CHECK(!derr && db);
  CheckNoSecret(db->String());
  auto [answer, rerr] = db->Request("read", "org.apache.cassandra.metrics:type=CQL,name=*");
  CheckNoSecret(rerr.text());
  if (marked && u.user && u.user->password_set) {
    RZA_FUZZ_CHECK(transport->last.basic_password == u.user->password);
  }
}

void Proxy(std::string_view text) {
  auto [u, err] = url::Parse(text);
  if (err) return;
  auto [dialer, derr] = rza::agents::net::proxy::FromURL(&u, nullptr);
  CheckNoSecret(derr.text());
}

void Escaping(std::string_view text) {
  for (url::Encoding mode :
       {url::Encoding::kPathSegment, url::Encoding::kQueryComponent, url::Encoding::kPath,
        url::Encoding::kFragment, url::Encoding::kUserPassword}) {
    auto [back, err] = url::Unescape(url::Escape(text, mode), mode);
    RZA_FUZZ_CHECK(!err && back == text);
  }
  for (url::Encoding mode : {url::Encoding::kHost, url::Encoding::kZone}) {
    // Only that neither crashes: for hosts and zones any answer will do.
    (void)url::Unescape(text, mode);
    url::Escape(text, mode);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    rza::fuzzing::QuietLog();
    rza::fuzzing::Secrets().emplace_back(kMarker);
    return true;
  }();
  (void)init;
  std::string text(reinterpret_cast<const char*>(data), size);
  rza::fuzzing::NoteInput(text);
  bool marked = false;
  if (auto span = PasswordSpan(text); span && span->second > span->first) {
    text.replace(span->first, span->second - span->first, kMarker);
    marked = true;
  }

  auto [u, err] = url::Parse(text);
  if (!err) {
    CheckNoSecret(url::MaskPassword(u));
    auto [again, aerr] = url::Parse(u.String());
    (void)again;
    (void)aerr;
  }
  CheckNoSecret(url::MaskPasswordInText(text));
  Jolokia(text, marked);
  Proxy(text);
  Escaping(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
