// The syslog client against sockets the test binds: the message format, the
// order in which sockets are tried, and the one reconnect after a failed send.

#include "log/syslog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "log/log.h"
#include "support/shape.h"
#include "support/temp_dir.h"

namespace {
namespace log = rza::log;
using rza::testing::TempDir;

// A socket bound at a path: datagram, or stream and listening.
class Server {
 public:
  // Binds at once; a failed bind or listen is recorded as a test failure.
  Server(int type, const std::string& path) : type_(type), path_(path) { Bind(); }
  ~Server() { Close(); }

  void Bind() {
    // The path is removed first so a socket file left by an earlier Close does not make bind fail;
    // Close followed by Bind thus acts as a service restart.
    fd_ = ::socket(AF_UNIX, type_ | SOCK_CLOEXEC, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    // The address is zeroed and at most size - 1 bytes are copied, so the path stays terminated.
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    ::unlink(path_.c_str());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    if (type_ == SOCK_STREAM) {
      EXPECT_EQ(::listen(fd_, 4), 0);
    }
  }
  void Close() {
    if (conn_ >= 0) ::close(conn_);
    if (fd_ >= 0) ::close(fd_);
    // Both set to -1, so calling Close again or the destructor closes nothing twice.
    conn_ = fd_ = -1;
  }
  void DropConnection() {
    ::close(conn_);
    conn_ = -1;
  }

  // One message (datagram), or what arrives on the accepted connection up to
  // and including a line break.
  std::string Receive() {
    char buf[70000];
    // A datagram is one whole message.
    if (type_ == SOCK_DGRAM) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
    // Accepts on the first Receive, and again after DropConnection.
    if (conn_ < 0) conn_ = ::accept(fd_, nullptr, nullptr);
    std::string out;
    while (out.empty() || out.back() != '\n') {
      // Reads one byte at a time so it stops right at the line break and leaves the next message
      // for the next Receive.
      ssize_t n = ::recv(conn_, buf, 1, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int type_;
  std::string path_;
  int fd_ = -1, conn_ = -1;
};

std::string Pid() { return std::to_string(::getpid()); }

// "<6>Jan _2 15:04:05 tag[pid]: " followed by the line.
void ExpectMessage(const std::string& got, const std::string& tag, const std::string& line) {
  // 19 = "<6>" (3) + month (3) + blank + day of two characters, possibly blank-padded (3) + blank
  // + time (8) + blank.
  ASSERT_GE(got.size(), 19u) << got;
  EXPECT_TRUE(rza::testing::MatchesShape(got.substr(0, 19), "<6>Aaa #9 99:99:99 ")) << got;
  std::string month = got.substr(3, 3);
  // The month must be an English abbreviation.
  EXPECT_NE(std::string("JanFebMarAprMayJunJulAugSepOctNovDec").find(month), std::string::npos)
      << got;
  // After the header comes the tag, the process ID in brackets, a colon, a blank, then the line.
  EXPECT_EQ(got.substr(19), tag + "[" + Pid() + "]: " + line);
}

TEST(Syslog, DatagramSocketsAreTriedBeforeStreamSockets) {
  TempDir dir("rza-syslog");
  Server stream(SOCK_STREAM, dir.Path("stream.sock"));
  Server dgram(SOCK_DGRAM, dir.Path("dgram.sock"));
  // The first path has nothing behind it, and the stream socket is listed before the datagram one,
  // yet the datagram socket is used.
  std::vector<std::string> keep = {dir.Path("none.sock"), dir.Path("stream.sock"),
                                   dir.Path("dgram.sock")};
  std::vector<std::string_view> paths(keep.begin(), keep.end());
  auto [d, err] = log::SyslogDestination::Dial("agent_7", paths);
  ASSERT_FALSE(err) << err.text();
  d->WriteLine("hello\n");
  d->WriteLine("no break");
  ExpectMessage(dgram.Receive(), "agent_7", "hello\n");
  // A line without a break gets one added.
  ExpectMessage(dgram.Receive(), "agent_7", "no break\n");
}

TEST(Syslog, FallsBackToAStreamSocket) {
  TempDir dir("rza-syslog");
  Server stream(SOCK_STREAM, dir.Path("stream.sock"));
  std::vector<std::string> keep = {dir.Path("none.sock"), dir.Path("stream.sock")};
  std::vector<std::string_view> paths(keep.begin(), keep.end());
  // With no datagram socket, the stream socket is used after the missing path.
  auto [d, err] = log::SyslogDestination::Dial("t", paths);
  ASSERT_FALSE(err) << err.text();
  d->WriteLine("one\n");
  d->WriteLine("two\n");
  ExpectMessage(stream.Receive(), "t", "one\n");
  ExpectMessage(stream.Receive(), "t", "two\n");
}

// When no listed path works, Dial returns no destination and a delivery error.
TEST(Syslog, NoSocketIsADeliveryError) {
  TempDir dir("rza-syslog");
  std::vector<std::string> keep = {dir.Path("a.sock"), dir.Path("b.sock")};
  std::vector<std::string_view> paths(keep.begin(), keep.end());
  auto [d, err] = log::SyslogDestination::Dial("t", paths);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(err.text(), "Unix syslog delivery error");
}

TEST(Syslog, AFailedSendReconnectsOnceAndSendsAgain) {
  TempDir dir("rza-syslog");
  std::string path = dir.Path("log.sock");
  std::vector<std::string_view> paths = {path};
  {
    Server dgram(SOCK_DGRAM, path);
    auto [d, err] = log::SyslogDestination::Dial("t", paths);
    ASSERT_FALSE(err);
    d->WriteLine("first\n");
    ExpectMessage(dgram.Receive(), "t", "first\n");
    dgram.Close();
    // The client's old socket is gone, so the send fails; the client reconnects once and sends the
    // same line again.
    dgram.Bind();  // the service restarted: the old socket is gone
    d->WriteLine("second\n");
    ExpectMessage(dgram.Receive(), "t", "second\n");
  }
  {
    Server stream(SOCK_STREAM, path);
    auto [d, err] = log::SyslogDestination::Dial("t", paths);
    ASSERT_FALSE(err);
    d->WriteLine("third\n");
    ExpectMessage(stream.Receive(), "t", "third\n");
    stream.DropConnection();
    // The first send after the drop may still succeed into the dead socket's
    // buffer or fail at once; either way the line after it arrives.
    d->WriteLine("fourth\n");
    d->WriteLine("fifth\n");
    std::string got = stream.Receive();
    // The fourth line may or may not have made it; skip it if it did.
    if (got.find("fourth") != std::string::npos) got = stream.Receive();
    ExpectMessage(got, "t", "fifth\n");
  }
}

// Lines reach syslog without the logger's date and time, since the syslog header carries its own,
// but with the source location at SOURCE.
TEST(Syslog, UseSyslogDropsDateAndTimeButKeepsTheSourceLocation) {
  TempDir dir("rza-syslog");
  std::string path = dir.Path("log.sock");
  Server dgram(SOCK_DGRAM, path);
  std::vector<std::string_view> paths = {path};
  ASSERT_FALSE(log::UseSyslog("qm_1", paths));
  log::Printf("starting");
  ExpectMessage(dgram.Receive(), "qm_1", "[INFO] pid[" + Pid() + "] starting\n");
  log::SetLevel(log::SOURCE);
  const int line = __LINE__ + 1;
  log::Warn("located");
  log::SetLevel(log::INFO);
  ExpectMessage(dgram.Receive(), "qm_1",
                "syslog_test.cc:" + std::to_string(line) + ": [WARN] pid[" + Pid() + "] located\n");
}

}  // namespace
