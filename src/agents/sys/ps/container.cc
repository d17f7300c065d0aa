/*
 * Finds a process's container name by trying three rules in order: a 12-hex-digit HOSTNAME in its
 * environment, then a 64-hex-digit docker id on its devices cgroup line, then an lxc id on that
 * cgroup. Each failing rule adds a note. When all rules fail, the notes are joined with "; " into
 * the error. getContainerName reads the two /proc files, treats an unreadable one as absent, and
 * applies the rules with the blacklist that BlacklistedIds builds once.
 */
#include "agents/sys/ps/container.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "agents/sys/procfile.h"
#include "agents/sys/ps/netns.h"
#include "agents/sys/ps/text.h"
#include "core/gofmt/strconv.h"

namespace rza::agents::sys::ps {

namespace {

using text::IsHex;
using text::Lower;
using text::TrimSpace;

constexpr std::string_view kHostSett = "HOSTNAME=";
constexpr std::string_view kDkrDev = ":devices:/docker/";
constexpr std::string_view kLxcDev = ":devices:/lxc/";
constexpr std::string_view kLxcSuffix = "/system.slice/";
constexpr std::string_view kBindingChars = "@=:,";
// HN names carry this many lower-case hex digits, whether taken from HOSTNAME or cut from a docker
// id.
constexpr size_t kHostnameIdLen = 12;
constexpr size_t kDockerIdLen = 64;

// Looks at the line of the first occurrence of a cgroup marker, which must
// start with a hierarchy number and end with a line feed. A note when the
// line is unusable (`what` names the rule in the
// notes: "docker" or "lxc"), else the rest of the line after the marker.
std::optional<std::string> FindMarked(std::string_view cgroup, std::string_view marker,
                                      std::string_view what, std::string_view& rest) {
  size_t at = cgroup.find(marker);
  // A marker at offset 0 has no hierarchy number before it and is reported the same way as a
  // missing one.
  if (at == std::string_view::npos || at == 0) {
    return "/" + std::string(what) + "/ not found";
  }
  // The line starts just after the last line feed before the marker, or at the text's start.
  size_t line_start = cgroup.rfind('\n', at);
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  // The text before the marker must be a positive decimal, e.g. "4" in "4:devices:/docker/...".
  auto [hier, err] = core::gofmt::ParseInt(cgroup.substr(line_start, at - line_start), 10, 64);
  if (err || hier <= 0) return std::string(what) + " parse LN";
  size_t from = at + marker.size();
  size_t eol = cgroup.find('\n', from);
  // A marked line that is not ended by a line feed is refused.
  if (eol == std::string_view::npos) return std::string(what) + " parse EOL";
  rest = cgroup.substr(from, eol - from);
  return std::nullopt;
}

std::string JoinNotes(const std::vector<std::string>& notes) {
  std::string out;
  for (size_t i = 0; i < notes.size(); ++i) {
    if (i > 0) out += "; ";
    out += notes[i];
  }
  return out;
}

}  // namespace

core::errors::Result<std::string> ContainerNameFrom(
    const std::optional<std::string>& environ, const std::optional<std::string>& cgroup,
    const std::set<std::string, std::less<>>& blacklist) {
  std::vector<std::string> notes;
  // Records the last rule's note and returns every note gathered so far as the error.
  auto fail = [&](std::string last) -> core::errors::Result<std::string> {
    notes.push_back(std::move(last));
    return {"", core::errors::New(JoinNotes(notes))};
  };

  if (!environ) {
    notes.emplace_back("environ not found");
  } else {
    std::string_view env = *environ;
    std::optional<std::string_view> value;
    // Entries are NUL-separated. `pos <= size` lets a final entry without a trailing NUL be
    // checked.
    for (size_t pos = 0; pos <= env.size();) {
      size_t nul = env.find('\0', pos);
      std::string_view entry =
          env.substr(pos, nul == std::string_view::npos ? env.npos : nul - pos);
      // The first HOSTNAME entry wins; later ones are not looked at.
      if (entry.starts_with(kHostSett)) {
        value = TrimSpace(entry.substr(kHostSett.size()));
        break;
      }
      if (nul == std::string_view::npos) break;
      pos = nul + 1;
    }
    // "HOSTNAME=0123456789AB" gives "HN=0123456789ab"; any other length or a non-hex character
    // falls through to the cgroup rules.
    if (value && value->size() == kHostnameIdLen && IsHex(*value))
      return {"HN=" + Lower(*value), {}};
    if (value) {
      notes.push_back("invalid environ.HOSTNAME " + std::string(*value));
    } else {
      notes.emplace_back("environ.HOSTNAME not found ");
    }
  }

  // Without the cgroup text neither cgroup rule can run.
  if (!cgroup) return fail("cgroup not found");
  std::string_view cg = *cgroup;

  std::string_view rest;
  if (auto note = FindMarked(cg, kDkrDev, "docker", rest)) {
    notes.push_back(std::move(*note));
  } else if (rest.size() != kDockerIdLen) {
    notes.push_back("docker id expected len 64: " + std::string(rest));
  } else if (!IsHex(rest)) {
    notes.push_back("docker id invalid hex: " + std::string(rest));
  } else {
    // The docker id is cut to its first 12 digits and lower-cased, the same form the HOSTNAME rule
    // gives.
    return {"HN=" + Lower(rest.substr(0, kHostnameIdLen)), {}};
  }

  // The lxc line must read "<id>/system.slice/...", e.g. "web1/system.slice/x" gives "LX=web1".
  if (auto note = FindMarked(cg, kLxcDev, "lxc", rest)) return fail(std::move(*note));
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0)
    return fail("lxc parse no '/' suffix: " + std::string(rest));
  if (!rest.substr(slash).starts_with(kLxcSuffix))
    return fail("lxc invalid suffix: " + std::string(rest));
  std::string_view id = TrimSpace(rest.substr(0, slash));
  // The blacklist is checked in lower case, but the accepted id keeps its original case.
  if (id.find_first_of(kBindingChars) != std::string_view::npos || blacklist.contains(Lower(id)))
    return fail("lxc invalid id: " + std::string(id) + " suffix: " + std::string(rest));
  return {"LX=" + std::string(id), {}};
}

const std::set<std::string, std::less<>>& BlacklistedIds() {
  // Built once on first use; C++ guarantees that a static local is initialised only once, even
  // with concurrent callers.
  static const std::set<std::string, std::less<>> ids = [] {
    std::set<std::string, std::less<>> s = {"",
                                            "localhost",
                                            "localhost.localdomain",
                                            "127.0.0.1",
                                            "localhost6",
                                            "localhost6.localdomain6",
                                            "ip6-localhost",
                                            "ip6-loopback",
                                            "ip6-localnet",
                                            "ip6-mcastprefix",
                                            "ip6-allnodes",
                                            "ip6-allrouters"};
    char host[256] = {};
    // One byte is held back so the name stays terminated even if truncated; when gethostname
    // fails, only the fixed names are used.
    if (::gethostname(host, sizeof host - 1) == 0) s.insert(Lower(TrimSpace(host)));
    return s;
  }();
  return ids;
}

core::errors::Result<std::string> getContainerName(uint64_t pid) {
  // When namespace support is off, no /proc file is read.
  if (!NamespaceSupport()) return {"", core::errors::New("no NS support")};
  std::string dir = "/proc/" + std::to_string(pid);
  std::optional<std::string> environ, cgroup;
  // An unreadable file becomes none, which the rules report as "not found".
  if (auto [text, err] = ReadFile(dir + "/environ"); !err) environ = std::move(text);
  if (auto [text, err] = ReadFile(dir + "/cgroup"); !err) cgroup = std::move(text);
  return ContainerNameFrom(environ, cgroup, BlacklistedIds());
}

}  // namespace rza::agents::sys::ps
