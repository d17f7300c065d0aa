/*
 * Tests the reader of the kernel's socket tables: hex address fields turned into text, rows kept
 * by column values, and a table file read with warnings for lines it cannot use. The OwnSockets
 * fixture then opens real listening sockets on the IPv4 and IPv6 loopback and wildcard addresses,
 * plus one connected socket. Rows found by socket inode are compared with what getsockname, fstat
 * and the ss tool report for them. Log output is checked by capturing stderr around each call.
 */
#include "agents/sys/ps/sockets.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "agents/sys/ps/scan.h"
#include "log/log.h"
#include "support/temp_dir.h"

namespace ps = rza::agents::sys::ps;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Gives "none" when parseAddrFromProc finds no address, so good fields and rejected fields can
// share one table of expected text.
std::string Addr(std::string_view field) {
  auto a = ps::parseAddrFromProc(field);
  return a ? ps::AddrText(*a) : "none";
}

TEST(ParseAddrFromProc, TableAddresses) {
  struct Case {
    std::string field, want;
  } cases[] = {
      {"0100007F:1F92", "127.0.0.1:8082"},
      {"0100007f:1f92", "127.0.0.1:8082"},
      {"00000000:0000", "0.0.0.0:0"},
      {"0101A8C0:FFFF", "192.168.1.1:65535"},
      {"00000000000000000000000001000000:1F92", "[::1]:8082"},
      {"00000000000000000000000000000000:0016", "[::]:22"},
      {"0000000000000000FFFF00000100007F:1F92", "127.0.0.1:8082"},  // IPv4-mapped
      {"B80D0120000000000000000001000000:0050", "[2001:db8::1]:80"},
      {"0100007F", "none"},         // no colon
      {"0100007F:10000", "none"},   // port above 65535
      {"0100007F:", "none"},        // no port
      {"0100007F:1F92:1", "none"},  // three parts
      {"01007F:1F92", "none"},      // 3 bytes
      {"0100007F00:1F92", "none"},  // 5 bytes
      {"0100007G:1F92", "none"},    // not hex
      {"100007F:1F92", "none"},     // odd digit count
      {"0100007F:-1", "none"},
      {"0100007F:+1", "none"},
  };
  // The field is streamed on failure so a failing case names itself.
  for (const Case& c : cases) EXPECT_EQ(Addr(c.field), c.want) << c.field;
  // parseIPFromProc alone keeps a mapped address at 16 bytes; only AddrText prints it as IPv4, as
  // the mapped case in the table shows.
  auto ip = ps::parseIPFromProc("0000000000000000FFFF00000100007F");
  ASSERT_TRUE(ip);
  EXPECT_EQ(ip->size, 16);  // mapped addresses stay 16 bytes until written
}

TEST(ReverseBytes, InPlace) {
  uint8_t b[] = {1, 2, 3, 4, 5};
  ps::reverseBytes(b, 5);
  EXPECT_THAT(b, ElementsAre(5, 4, 3, 2, 1));
  // A length of 0 must leave the buffer untouched.
  ps::reverseBytes(b, 0);
  EXPECT_THAT(b, ElementsAre(5, 4, 3, 2, 1));
}

// A row is kept only when every (column, value) pair matches. A row too short for a named column
// fails that condition, and rows keep their input order.
TEST(SelectSockets, EveryConditionMustHold) {
  std::vector<ps::SocketRow> rows = {
      {"0:", "a", "b", "0A", "x", "x", "x", "x", "x", "111"},
      {"1:", "a", "b", "01", "x", "x", "x", "x", "x", "111"},
      {"2:", "a", "b", "0A", "x", "x", "x", "x", "x", "222"},
      {"3:", "a", "b", "0A"},  // too short for column 9
  };
  // Reduces the kept rows to their first column, the slot label, so both membership and order can
  // be checked.
  auto col0 = [](const std::vector<ps::SocketRow>& r) {
    std::vector<std::string> out;
    for (auto& row : r) out.push_back(row[0]);
    return out;
  };
  // Row "3:" has no column 9, so the condition on column 9 drops it.
  EXPECT_THAT(col0(ps::SelectSockets(rows, {{3, "0A"}, {9, "111"}})), ElementsAre("0:"));
  // With only column 3 asked for, the short row "3:" qualifies, since it has that column.
  EXPECT_THAT(col0(ps::SelectSockets(rows, {{3, "0A"}})), ElementsAre("0:", "2:", "3:"));
  EXPECT_THAT(col0(ps::SelectSockets(rows, {})), ElementsAre("0:", "1:", "2:", "3:"));
  // No row has a column 12, so even an empty wanted value matches nothing.
  EXPECT_THAT(ps::SelectSockets(rows, {{12, ""}}), IsEmpty());
}

// Writes the given text to a file named tcp in a temporary directory and reads it with
// getSocketsData. Stderr is captured around the call, so its warnings can be returned through
// `log` or dropped.
class SocketTableFile : public ::testing::Test {
 protected:
  std::vector<ps::SocketRow> Read(const std::string& content, std::string* log = nullptr) {
    std::string path = dir_.Path("tcp");
    // The trunc flag makes a second Read in the same test start from the new content only.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::testing::internal::CaptureStderr();
    auto rows = ps::getSocketsData(path);
    std::string out = ::testing::internal::GetCapturedStderr();
    if (log) *log = out;
    return rows;
  }
  rza::testing::TempDir dir_;
};

constexpr const char* kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";
constexpr const char* kRow =
    "   0: 0100007F:1F92 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "4242 1 0000000000000000 100 0 0 10 0\n";

TEST_F(SocketTableFile, RowsOfTenOrMoreFields) {
  std::string log;
  // The blank line, a lone "0" and "0 0" give no row and no warning. The header gives no row
  // either.
  auto rows = Read(std::string(kHeader) + kRow + "\n0\n0 0\n", &log);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], "0100007F:1F92");
  EXPECT_EQ(rows[0][3], "0A");
  EXPECT_EQ(rows[0][9], "4242");
  EXPECT_EQ(log, "");  // blank and zero lines pass silently
}

TEST_F(SocketTableFile, MalformedLineIsReportedAndSkipped) {
  std::string log;
  // A nine-field line is too short to be a row. The warning gives its line number, the raw line
  // quoted with its newline escaped, the split fields, the quoted header and the error text. The
  // last line has no newline and still adds no row.
  auto rows = Read(std::string(kHeader) + "a b c d e f g h i\n" + kRow + "tail-without-lf", &log);
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_THAT(log, HasSubstr("[WARN] pid[" + std::to_string(::getpid()) + "] Error parsing " +
                             dir_.Path("tcp") +
                             " line 1 [\"a b c d e f g h i\\n\"]->[a b c d e f g h i] with header "
                             "[\"  sl  local_address"));
  EXPECT_THAT(log, HasSubstr("inode\\n\"]: <nil>\n"));
  // A single non-zero field, and "0 1", are malformed too.
  Read(std::string(kHeader) + "7\n0 1\n0 0 0\n", &log);
  EXPECT_THAT(log, HasSubstr("line 1 [\"7\\n\"]->[7]"));
  EXPECT_THAT(log, HasSubstr("line 2 [\"0 1\\n\"]->[0 1]"));
  EXPECT_THAT(log, HasSubstr("line 3 [\"0 0 0\\n\"]->[0 0 0]"));
}

TEST_F(SocketTableFile, UnreadableTableGivesNoRows) {
  // A missing file is logged only at DEBUG, so the level is raised for the call. The logging level
  // is global, so it is set back to INFO before any assertion can end the test.
  rza::log::SetLevel(rza::log::DEBUG);
  ::testing::internal::CaptureStderr();
  auto rows = ps::getSocketsData(dir_.Path("missing"));
  std::string log = ::testing::internal::GetCapturedStderr();
  rza::log::SetLevel(rza::log::INFO);
  EXPECT_THAT(rows, IsEmpty());
  EXPECT_THAT(log, HasSubstr("[DEBUG] pid[" + std::to_string(::getpid()) +
                             "] Warning: unable to open " + dir_.Path("missing") + " : open " +
                             dir_.Path("missing") + ": no such file or directory\n"));
}

// A listening socket of this process, with what the kernel says of it.
struct Listener {
  // Stays -1 if socket, bind or listen failed; SetUp skips the test on that.
  int fd = -1;
  std::string text;  // "127.0.0.1:port" / "[::1]:port"
  // The st_ino of the descriptor as decimal text, the same form the table's inode column uses.
  std::string inode;
};

Listener Listen(int family, const char* addr, bool v6only = true) {
  Listener l;
  l.fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l.fd < 0) return l;
  // The storage is zeroed, so the port is 0 and the kernel picks a free one; getsockname reads it
  // back below.
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    ::inet_pton(AF_INET, addr, &a->sin_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, addr, &a->sin6_addr);
    // IPV6_V6ONLY is set explicitly instead of relying on the system default. With the default
    // true, the "::" socket covers IPv6 only.
    int on = v6only ? 1 : 0;
    ::setsockopt(l.fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    len = sizeof *a;
  }
  // On any failure the descriptor is closed and fd set to -1, so callers check a single value.
  if (::bind(l.fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(l.fd, 4) != 0) {
    ::close(l.fd);
    l.fd = -1;
    return l;
  }
  ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&ss), &len);
  char host[INET6_ADDRSTRLEN];
  if (family == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    // IPv4 text is "a.b.c.d:port"; IPv6 below is bracketed. This is the same form AddrText
    // produces, so the two can be compared directly.
    l.text = std::string(::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host)) + ":" +
             std::to_string(ntohs(a->sin_port));
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    l.text = "[" + std::string(::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host)) +
             "]:" + std::to_string(ntohs(a->sin6_port));
  }
  struct stat st;
  ::fstat(l.fd, &st);
  l.inode = std::to_string(st.st_ino);
  return l;
}

class OwnSockets : public ::testing::Test {
 protected:
  void SetUp() override {
    listeners_.push_back(Listen(AF_INET, "127.0.0.1"));
    listeners_.push_back(Listen(AF_INET, "0.0.0.0"));
    listeners_.push_back(Listen(AF_INET6, "::1"));
    listeners_.push_back(Listen(AF_INET6, "::"));
    for (const Listener& l : listeners_) {
      // TearDown closes only descriptors >= 0, so a partly opened set is still cleaned up.
      if (l.fd < 0) GTEST_SKIP() << "cannot listen on the loopback addresses here";
    }
    // A connected socket: in the table, but not listening.
    conn_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(listeners_[0].text.substr(10))));
    // The connection completes into the listener's backlog without an accept. That puts
    // non-listening rows in the table next to the listening ones.
    ASSERT_EQ(::connect(conn_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  void TearDown() override {
    for (const Listener& l : listeners_)
      if (l.fd >= 0) ::close(l.fd);
    // conn_ stays -1 when SetUp skipped before creating it.
    if (conn_ >= 0) ::close(conn_);
  }
  std::vector<Listener> listeners_;
  int conn_ = -1;
};

// The rows of our own listening sockets carry their inode, state and address.
TEST_F(OwnSockets, RowsMatchTheSocketsInodes) {
  auto rows = ps::GetProcessSocketData(static_cast<uint64_t>(::getpid()));
  for (const Listener& l : listeners_) {
    // Each listener's inode must pick exactly one row. That row must be listening (0A), and its
    // local address must print the same as getsockname's.
    auto mine = ps::SelectSockets(rows, {{ps::kInodeColumn, l.inode}});
    ASSERT_EQ(mine.size(), 1u) << l.text;
    EXPECT_EQ(mine[0][ps::kStateColumn], "0A") << l.text;
    EXPECT_EQ(Addr(mine[0][ps::kLocalAddressColumn]), l.text);
  }
}

// Returns an empty string when popen fails or the command exits non-zero. The caller treats an
// empty result as ss being unavailable.
std::string RunCommand(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (::pclose(p) != 0) return "";
  return out;
}

// ss writes a wildcard IPv6 address as "[::]" or "*", IPv4 ones as they are.
std::string FromSs(std::string local) {
  // "*:8080" becomes "[::]:8080": substr(1) keeps ":8080".
  if (local.starts_with("*:")) return "[::]" + local.substr(1);
  return local;
}

// The reader and ss list the same listening addresses for our ports.
TEST_F(OwnSockets, ListeningAddressesAsSsSeesThem) {
  // Listening TCP sockets, numeric addresses, no header line; stderr is discarded.
  std::string ss = RunCommand("ss -ltnH 2>/dev/null");
  if (ss.empty()) GTEST_SKIP() << "ss (iproute2) is not available";
  std::set<std::string> ports;
  // The kernel-chosen ports of our listeners. Only lines with these ports are compared, because
  // the rest of the machine's listeners vary.
  for (const Listener& l : listeners_) ports.insert(l.text.substr(l.text.rfind(':') + 1));
  auto ours = [&](const std::string& addr) {
    return ports.contains(addr.substr(addr.rfind(':') + 1));
  };

  std::set<std::string> from_ss;
  std::istringstream in(ss);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string state, recvq, sendq, local;
    // ss prints state, Recv-Q and Send-Q before the local address, so the fourth field is the
    // address.
    f >> state >> recvq >> sendq >> local;
    local = FromSs(local);
    size_t pct = local.find('%');  // an interface suffix ("127.0.0.1%lo:80")
    if (pct != std::string::npos) local.erase(pct, local.rfind(':') - pct);
    if (ours(local)) from_ss.insert(local);
  }
  std::set<std::string> from_proc;
  auto listening = ps::SelectSockets(ps::GetProcessSocketData(static_cast<uint64_t>(::getpid())),
                                     {{ps::kStateColumn, std::string(ps::kStateListen)}});
  for (const auto& row : listening) {
    std::string a = Addr(row[ps::kLocalAddressColumn]);
    if (ours(a)) from_proc.insert(a);
  }
  // Both sources must agree, and the size check confirms all four listeners were found. The
  // connected socket is kept out by ss -l on one side and by the state filter on the other.
  EXPECT_EQ(from_proc, from_ss);
  EXPECT_EQ(from_proc.size(), listeners_.size());
}

// getListenSockets keeps only listening rows of our own descriptors, in
// the text order of the descriptor numbers.
TEST_F(OwnSockets, ListenSocketsInDescriptorOrder) {
  std::vector<std::pair<std::string, std::string>> by_fd;  // fd text, address
  for (const Listener& l : listeners_) by_fd.emplace_back(std::to_string(l.fd), l.text);
  // Descriptor numbers are sorted as text, so "10" comes before "9"; getListenSockets must return
  // that same order.
  std::sort(by_fd.begin(), by_fd.end());
  // Only the four listeners may appear. conn_ is a descriptor of ours but not listening.
  auto rows = ps::getListenSockets(static_cast<uint64_t>(::getpid()));
  std::vector<std::string> got, want;
  for (const auto& row : rows) got.push_back(Addr(row[ps::kLocalAddressColumn]));
  for (const auto& p : by_fd) want.push_back(p.second);
  EXPECT_EQ(got, want);
}

TEST(GetOpenFiles, LinkTargetsOfOwnDescriptors) {
  // The test process always has descriptors open (stdio at least), so the list cannot be empty.
  auto targets = ps::getOpenFiles(static_cast<uint64_t>(::getpid()));
  EXPECT_FALSE(targets.empty());
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct stat st;
  ::fstat(fd, &st);
  // Read while the new socket is still open, so its "socket:[inode]" link is present.
  targets = ps::getOpenFiles(static_cast<uint64_t>(::getpid()));
  ::close(fd);
  std::string want = "socket:[" + std::to_string(st.st_ino) + "]";
  EXPECT_NE(std::find(targets.begin(), targets.end(), want), targets.end());
  EXPECT_EQ(ps::SocketInode(want), std::to_string(st.st_ino));
}

TEST(GetOpenFiles, UnreadableDirectoryIsReported) {
  ::testing::internal::CaptureStderr();
  // No process has this PID, so its fd directory cannot be opened. The result is empty and the
  // error is logged with the path.
  auto targets = ps::getOpenFiles(999999999);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(targets, IsEmpty());
  EXPECT_THAT(log, HasSubstr("] Error opening  /proc/999999999/fd/ : open /proc/999999999/fd/: no "
                             "such file or directory\n"));
}

// Returns the digits between "socket:[" and "]"; anything after the bracket is ignored. It returns
// empty for empty or non-digit contents, a missing bracket, another prefix, or a prefix not at the
// start.
TEST(SocketInode, LinkTargets) {
  EXPECT_EQ(ps::SocketInode("socket:[123]"), "123");
  EXPECT_EQ(ps::SocketInode("socket:[123]x"), "123");
  EXPECT_EQ(ps::SocketInode("socket:[]"), "");
  EXPECT_EQ(ps::SocketInode("socket:[12a]"), "");
  EXPECT_EQ(ps::SocketInode("socket:[123"), "");
  EXPECT_EQ(ps::SocketInode("pipe:[123]"), "");
  EXPECT_EQ(ps::SocketInode("/tmp/socket:[1]"), "");
}

}  // namespace
