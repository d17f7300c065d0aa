/*
 * Exercises the transports that NewClient chooses: a Unix stream socket, UDP datagrams, and a test
 * sink that appends lines to a process-wide buffer. Unix and UDP tests run against a Receiver that
 * counts connections, decoded units, empty datagrams and decode errors, so each test can check
 * what reached the wire. The Unix client connects lazily on a write, keeps that connection until
 * Reset or a failed write, and refuses all writes after Close. OneBatch supplies a valid encoded
 * batch so receivers can decode what arrives.
 */
#include "core/aggregator/client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/aggregator/encode.h"
#include "core/fault/fault.h"
#include "receiver.h"
#include "support/temp_dir.h"

namespace {

namespace agg = rza::core::aggregator;
using rza::testing::aggregator::Receiver;
using rza::testing::aggregator::ReceiverOptions;
using rza::testing::aggregator::WireFormat;

using rza::testing::TempDir;

// One binary batch holding a single gauge.
std::string OneBatch(const std::string& name, double v) {
  rza::core::telemetry::Observation o{1, name, v, 'g', rza::core::ts::Ts(2), 0};
  std::string buf;
  // The encoded bytes are copied into a new string so the result outlives the local buffer.
  return std::string(agg::EncodeObservationsBinbuf({&o, 1}, buf, agg::kStreamBatchLimit).bytes);
}

agg::ClientPtr Must(rza::core::errors::Result<agg::ClientPtr> r) {
  EXPECT_FALSE(r.err) << r.err.text();
  return std::move(r.value);
}

TEST(NewClient, AutoPicksTheTransportFromTheAddress) {
  // With "auto", an absolute path selects the Unix stream client and a host:port selects UDP.
  auto unix_client = Must(agg::NewClient("auto", "/var/run/quillmar/qm-aggregator/ipc.gob"));
  EXPECT_FALSE(unix_client->IsPacketOriented());
  auto udp_client = Must(agg::NewClient("auto", "127.0.0.1:8034"));
  EXPECT_TRUE(udp_client->IsPacketOriented());

  // A relative path is not taken as a socket path, so it is parsed as a network address and fails
  // for lack of a port.
  auto [c, err] = agg::NewClient("auto", "var/run/quillmar/qm-aggregator/ipc.gob");
  EXPECT_EQ(err.text(), "address var/run/quillmar/qm-aggregator/ipc.gob: missing port in address");
  EXPECT_EQ(c, nullptr);
}

TEST(NewClient, OtherNetworksAreAFault) {
  // Network names match case-sensitively: "UDP", "Unix" and the empty name all throw a Fault
  // rather than returning an error.
  for (const char* net : {"tcp", "UDP", "Unix", ""}) {
    try {
      (void)agg::NewClient(net, "127.0.0.1:8034");
      ADD_FAILURE() << net;
    } catch (const rza::core::fault::Fault& f) {
      EXPECT_EQ(std::string(f.what()), std::string("unsupported network type: ") + net);
    }
  }
}

TEST(DummyClient, AppendsLinesToTheProcessBuffer) {
  auto old = Must(agg::NewClient("auto", std::string(agg::kDummyAddress)));
  (void)old->Write("left over");  // the test sink always accepts
  // Creating a new sink clears whatever an earlier sink left in the shared buffer.
  auto c = Must(agg::NewClient("unix", std::string(agg::kDummyAddress)));
  EXPECT_EQ(agg::DummyClientPayload(), "") << "a new test sink empties the buffer";
  EXPECT_TRUE(c->IsPacketOriented());
  EXPECT_EQ(c->Write("a").value, 1);
  // Each write becomes one line: "a" gains a newline, "b\n" is kept as is, and the count returned
  // is the input length.
  EXPECT_EQ(c->Write("b\n").value, 2);
  // An empty write returns 0 and adds nothing to the buffer.
  auto [n, err] = c->Write("");
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(err);
  EXPECT_EQ(agg::DummyClientPayload(), "a\nb\n");
}

TEST(UDPClient, EachWriteIsOneDatagramAndAnEmptyOneIsSent) {
  auto [r, err] = Receiver::ListenUdp("127.0.0.1:0");
  ASSERT_FALSE(err) << err.text();
  auto c = Must(agg::NewClient("udp", r->Address()));
  // An empty write still sends a zero-length datagram, which the receiver counts apart from
  // decoded units.
  auto [n0, e0] = c->Write("");
  EXPECT_EQ(n0, 0);
  EXPECT_FALSE(e0);
  std::string b = OneBatch("x", 1.5);
  EXPECT_EQ(c->Write(b).value, static_cast<int64_t>(b.size()));
  ASSERT_TRUE(r->WaitUnits(1));
  ASSERT_TRUE(r->WaitEmptyDatagrams(1));
  EXPECT_EQ(r->Units(), std::vector<std::string>{b});
  c->Reset();  // nothing to drop: the next write still goes
  EXPECT_EQ(c->Write(b).value, static_cast<int64_t>(b.size()));
  ASSERT_TRUE(r->WaitUnits(2));
  EXPECT_FALSE(c->Close());
  // After Close, writes fail instead of sending.
  EXPECT_TRUE(c->Write(b).err);
}

TEST(UDPClient, ResolutionErrors) {
  // udp4 cannot use an IPv6 literal, and 99999 is beyond the port range; localhost must resolve to
  // an IPv4 address.
  EXPECT_TRUE(agg::NewClient("udp4", "[::1]:8034").err);
  EXPECT_TRUE(agg::NewClient("udp", "127.0.0.1:99999").err);
  EXPECT_FALSE(agg::NewClient("udp4", "localhost:8034").err);
}

TEST(UnixClient, ConnectsOnceTheAggregatorListens) {
  TempDir dir;
  const std::string path = dir.Path("agg.sock");
  // The client can be created before anything listens on the path; connecting happens at write
  // time.
  auto c = Must(agg::UnixClient(path));  // the socket file does not exist yet
  EXPECT_FALSE(c->IsPacketOriented());
  auto [n, err] = c->Write("abc");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(err.text(), "UnixClient.Write: cannot connect");

  auto [r, rerr] = Receiver::ListenUnix(path);
  ASSERT_FALSE(rerr) << rerr.text();
  auto [z, zerr] = c->Write("");
  EXPECT_EQ(z, 0);
  EXPECT_FALSE(zerr);
  // The zero-byte write gets no payload through but opens the connection.
  ASSERT_TRUE(r->WaitConnections(1)) << "a zero-byte write connects";

  std::string b = OneBatch("divoz.status.x", 2);
  EXPECT_EQ(c->Write(b).value, static_cast<int64_t>(b.size()));
  EXPECT_EQ(c->Write(b).value, static_cast<int64_t>(b.size()));
  ASSERT_TRUE(r->WaitUnits(2));
  EXPECT_EQ(r->Connections(), 1u) << "the connection is kept across writes";

  // Reset drops the connection even though it is still working.
  c->Reset();
  EXPECT_FALSE(c->Write(b).err);
  ASSERT_TRUE(r->WaitConnections(2)) << "a write after Reset connects again";
  ASSERT_TRUE(r->WaitUnits(3));
  EXPECT_TRUE(r->Errors().empty());
}

TEST(UnixClient, AfterCloseEveryWriteFailsWithoutConnecting) {
  TempDir dir;
  auto [r, rerr] = Receiver::ListenUnix(dir.Path("agg.sock"));
  ASSERT_FALSE(rerr);
  auto c = Must(agg::UnixClient(r->Address()));
  ASSERT_FALSE(c->Write("").err);
  ASSERT_TRUE(r->WaitConnections(1));
  EXPECT_FALSE(c->Close());
  for (int i = 0; i < 2; ++i) {
    auto [n, err] = c->Write("x");
    EXPECT_EQ(n, 0);
    // Closed is a separate state from not connected: every write reports it and returns 0.
    EXPECT_EQ(err.text(), "UnixClient.Write: closed");
  }
  c->Reset();
  // Reset does not reopen a closed client, and no further connection reaches the receiver.
  EXPECT_EQ(c->Write("").err.text(), "UnixClient.Write: closed");
  EXPECT_EQ(r->Connections(), 1u);
}

// A listener that accepts one connection and closes it at once.
TEST(UnixClient, APeerThatWentAwayIsAnErrorNotASignal) {
  TempDir dir;
  const std::string path = dir.Path("agg.sock");
  int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // snprintf truncates a path too long for sun_path and always terminates it.
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(lfd, 4), 0);

  auto c = Must(agg::UnixClient(path));
  ASSERT_FALSE(c->Write("").err);
  ::close(::accept(lfd, nullptr, nullptr));
  // SIGPIPE keeps its default action here: a send without MSG_NOSIGNAL would
  // end the test program.
  auto [n, err] = c->Write(OneBatch("x", 1));
  EXPECT_TRUE(err);
  // The error names the write and the socket path.
  EXPECT_NE(err.text().find("write unix ->" + path + ": "), std::string::npos) << err.text();
  // The failed write dropped the connection: the next one connects anew.
  std::thread peer([&] { ::close(::accept(lfd, nullptr, nullptr)); });
  EXPECT_FALSE(c->Write("").err);
  peer.join();
  ::close(lfd);
}

TEST(UnixClient, ConcurrentWritersNeverInterleaveTheirBytes) {
  TempDir dir;
  auto [r, rerr] = Receiver::ListenUnix(dir.Path("agg.sock"));
  ASSERT_FALSE(rerr);
  auto c = Must(agg::UnixClient(r->Address()));
  constexpr int kWriters = 4, kEach = 50;
  std::vector<std::thread> ts;
  for (int w = 0; w < kWriters; ++w) {
    ts.emplace_back([&, w] {
      // Each writer uses its own name length and letter, so bytes mixed between writers would make
      // the receiver's decoding fail.
      std::string b = OneBatch(std::string(static_cast<size_t>(100 + w * 50), 'a' + w), w);
      for (int i = 0; i < kEach; ++i) (void)c->Write(b);  // the test sink always accepts
    });
  }
  for (auto& t : ts) t.join();
  ASSERT_TRUE(r->WaitUnits(kWriters * kEach));
  EXPECT_TRUE(r->Errors().empty());
  // The writers share one client and therefore one connection, and each batch reaches the receiver
  // whole.
  EXPECT_EQ(r->Connections(), 1u) << "one connection for all writers";
}

}  // namespace
