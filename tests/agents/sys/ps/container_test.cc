/*
 * Checks ContainerNameFrom, which names the container of a process from its environ block and its
 * cgroup text; either may be absent when unreadable. It tries a 12-hex-digit HOSTNAME entry first
 * ("HN=" plus the digits in lower case), then a 64-digit /docker/ id, then an /lxc/ id ("LX=" plus
 * the id). When all three fail, their reasons are joined with "; ". The blacklist from
 * BlacklistedIds is passed in to reject certain lxc ids.
 */
#include "agents/sys/ps/container.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace ps = rza::agents::sys::ps;

namespace {

// 64 hex digits in mixed case; the name uses the first twelve in lower case, giving
// "HN=0123456789ab".
const std::string kDockerId = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";

// Builds an environ block in which each entry ends with a NUL byte.
std::string Env(std::initializer_list<std::string> entries) {
  std::string out;
  for (const auto& e : entries) out += e + '\0';
  return out;
}

// An absent environ or cgroup stands for a file that could not be read; an empty err means a name
// is expected.
struct Case {
  const char* what;
  std::optional<std::string> environ, cgroup;
  std::string name, err;
};

// Folds both outcomes into one string, so a single comparison covers either a name or an error.
std::string Show(const rza::core::errors::Result<std::string>& r) {
  return r.err ? "error: " + r.err.text() : "name: " + r.value;
}

void Check(const Case& c) {
  auto r = ps::ContainerNameFrom(c.environ, c.cgroup, ps::BlacklistedIds());
  std::string want = c.err.empty() ? "name: " + c.name : "error: " + c.err;
  EXPECT_EQ(Show(r), want) << c.what;
}

TEST(ContainerName, FromTheHostnameEntry) {
  const std::string no_markers = "4:memory:/\n";
  Case cases[] = {
      {"twelve hex digits", Env({"PATH=/bin", "HOSTNAME=0123456789AB"}), no_markers,
       "HN=0123456789ab", ""},
      {"white space around", Env({"HOSTNAME= abcdef012345\n"}), no_markers, "HN=abcdef012345", ""},
      {"first entry counts", Env({"HOSTNAME=0123456789ab", "HOSTNAME=x"}), no_markers,
       "HN=0123456789ab", ""},
      {"last entry without NUL", std::string("A=1\0HOSTNAME=0123456789ab", 25), std::nullopt,
       "HN=0123456789ab", ""},
      {"eleven", Env({"HOSTNAME=0123456789a"}), no_markers, "",
       "invalid environ.HOSTNAME 0123456789a; /docker/ not found; /lxc/ not found"},
      {"thirteen", Env({"HOSTNAME=0123456789abc"}), no_markers, "",
       "invalid environ.HOSTNAME 0123456789abc; /docker/ not found; /lxc/ not found"},
      {"not hex", Env({"HOSTNAME=0123456789ag"}), no_markers, "",
       "invalid environ.HOSTNAME 0123456789ag; /docker/ not found; /lxc/ not found"},
      {"no entry", Env({"PATH=/bin", "XHOSTNAME=0123456789ab"}), no_markers, "",
       "environ.HOSTNAME not found ; /docker/ not found; /lxc/ not found"},
      {"unreadable environ", std::nullopt, no_markers, "",
       "environ not found; /docker/ not found; /lxc/ not found"},
      {"unreadable cgroup", Env({}), std::nullopt, "",
       "environ.HOSTNAME not found ; cgroup not found"},
      {"nothing readable", std::nullopt, std::nullopt, "", "environ not found; cgroup not found"},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ContainerName, FromTheDockerCgroup) {
  const auto env = Env({"PATH=/bin"});
  const std::string nf = "environ.HOSTNAME not found ; ";
  Case cases[] = {
      {"docker id", env, "5:cpu:/\n4:devices:/docker/" + kDockerId + "\n3:x:/\n", "HN=0123456789ab",
       ""},
      {"falls through a bad hostname", Env({"HOSTNAME=bad"}),
       "4:devices:/docker/" + kDockerId + "\n", "HN=0123456789ab", ""},
      {"63 digits", env, "4:devices:/docker/" + kDockerId.substr(1) + "\n", "",
       nf + "docker id expected len 64: " + kDockerId.substr(1) + "; /lxc/ not found"},
      {"not hex", env, "4:devices:/docker/" + kDockerId.substr(1) + "x\n", "",
       nf + "docker id invalid hex: " + kDockerId.substr(1) + "x; /lxc/ not found"},
      {"marker at the very start", env, ":devices:/docker/" + kDockerId + "\n", "",
       nf + "/docker/ not found; /lxc/ not found"},
      {"no hierarchy number", env, "x\n:devices:/docker/" + kDockerId + "\n", "",
       nf + "docker parse LN; /lxc/ not found"},
      {"hierarchy 0", env, "0:devices:/docker/" + kDockerId + "\n", "",
       nf + "docker parse LN; /lxc/ not found"},
      {"hierarchy with a sign", env, "+4:devices:/docker/" + kDockerId + "\n", "HN=0123456789ab",
       ""},
      {"no line feed", env, "4:devices:/docker/" + kDockerId, "",
       nf + "docker parse EOL; /lxc/ not found"},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ContainerName, FromTheLxcCgroup) {
  const auto env = Env({});
  const std::string nf = "environ.HOSTNAME not found ; /docker/ not found; ";
  Case cases[] = {
      {"lxc id, case kept", env, "2:x:/\n4:devices:/lxc/Cass-01/system.slice/a.service\n",
       "LX=Cass-01", ""},
      {"id trimmed", env, "4:devices:/lxc/ c1 /system.slice/\n", "LX=c1", ""},
      {"docker wins", env, "4:devices:/lxc/c1/system.slice/\n5:devices:/docker/" + kDockerId + "\n",
       "HN=0123456789ab", ""},
      {"no suffix slash", env, "4:devices:/lxc/c1\n", "", nf + "lxc parse no '/' suffix: c1"},
      {"empty id", env, "4:devices:/lxc//system.slice/\n", "",
       nf + "lxc parse no '/' suffix: /system.slice/"},
      {"other suffix", env, "4:devices:/lxc/c1/init.scope\n", "",
       nf + "lxc invalid suffix: c1/init.scope"},
      {"localhost in any case", env, "4:devices:/lxc/LocalHost/system.slice/\n", "",
       nf + "lxc invalid id: LocalHost suffix: LocalHost/system.slice/"},
      {"a comma", env, "4:devices:/lxc/a,b/system.slice/\n", "",
       nf + "lxc invalid id: a,b suffix: a,b/system.slice/"},
      {"an at sign", env, "4:devices:/lxc/a@b/system.slice/\n", "",
       nf + "lxc invalid id: a@b suffix: a@b/system.slice/"},
      {"blank id", env, "4:devices:/lxc/ /system.slice/\n", "",
       nf + "lxc invalid id:  suffix:  /system.slice/"},
      {"lxc at the very start", env, ":devices:/lxc/c1/system.slice/\n", "",
       nf + "/lxc/ not found"},
      {"lxc hierarchy", env, "x:devices:/lxc/c1/system.slice/\n", "", nf + "lxc parse LN"},
      {"lxc line end", env, "4:devices:/lxc/c1/system.slice/", "", nf + "lxc parse EOL"},
  };
  for (const Case& c : cases) Check(c);
}

TEST(ContainerName, OwnHostNameIsNeverAnLxcId) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string lower = host, upper = host;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The blacklist holds the host's own name in lower case, so the comparison must ignore case for
  // the upper-case name to be refused.
  EXPECT_TRUE(ps::BlacklistedIds().contains(lower));
  EXPECT_TRUE(ps::BlacklistedIds().contains("ip6-allrouters"));
  // A host name containing one of these characters would be rejected for its form rather than by
  // the blacklist.
  if (upper.empty() || upper.find_first_of("@=:,/") != std::string::npos)
    GTEST_SKIP() << "host name unusable as an lxc id";
  auto r = ps::ContainerNameFrom(Env({}), "4:devices:/lxc/" + upper + "/system.slice/\n",
                                 ps::BlacklistedIds());
  EXPECT_EQ(r.err.text(), "environ.HOSTNAME not found ; /docker/ not found; lxc invalid id: " +
                              upper + " suffix: " + upper + "/system.slice/");
}

}  // namespace
