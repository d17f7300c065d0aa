// Every prefix and every single-byte change of each fixture frame's body
// through the decoders, the folds and the events: nothing reads past a body
// (the tests run under AddressSanitizer) and nothing fails its caller.

#include <gtest/gtest.h>

#include "agents/proto/divoz/registry.h"
#include "session.h"
#include "support.h"

namespace rza::agents::proto::divoz {
namespace {

using testing::FixtureFrame;

// The pending states a response may meet, made from well-formed requests.
std::vector<std::unique_ptr<pendingState>> Waiting() {
  using testing::Body;
  std::vector<std::unique_ptr<pendingState>> out;
  auto q = testing::Frame(Body().Long("SELECT * FROM t WHERE k = 1").Short(1));
  out.push_back(opcodes.at(0x07).procReq(q).state);
  auto p = testing::Frame(Body().Long("SELECT v FROM t WHERE k = ?"));
  out.push_back(opcodes.at(0x09).procReq(p).state);
  auto x = testing::Frame(Body().Str("mutated-id"));
  out.push_back(opcodes.at(0x0A).procReq(x).state);
  out.push_back(std::make_unique<dtAuthResponse>("u"));
  out.push_back(std::make_unique<dtStartup>());
  return out;
}

// One body through the handler of `opcode` and, for a response, through the
// fold of every kind of pending state.
void Decode(opcodeType opcode, uint16_t stream, const std::vector<uint8_t>& body) {
  const auto& row = opcodes.at(opcode);
  divozFrame f = testing::Frame(body, stream);
  f.opcode = opcode;
  DivozConnectionState conn;
  if (row.procReq) {
    auto r = row.procReq(f);
    if (r.state) {
      r.state->processResponse(std::monostate{}, conn);
      r.state->getQueryEvent(conn);
    }
    return;
  }
  if (!row.procRsp) return;
  auto v = row.procRsp(f);
  for (auto& st : Waiting()) {
    st->processResponse(v, conn);
    st->getQueryEvent(conn);
  }
}

class MutationTest : public ::testing::Test {
 protected:
  // DEBUG: every line is formatted, then dropped.
  testing::LogRecorder rec_{log::DEBUG, false};
  std::vector<FixtureFrame> frames_ = testing::LoadFixtures();
};

TEST_F(MutationTest, EveryPrefixThroughEveryHandler) {
  size_t runs = 0;
  for (const auto& f : frames_) {
    for (size_t n = 0; n <= f.frame.body.size(); ++n) {
      std::vector<uint8_t> prefix(f.frame.body.begin(), f.frame.body.begin() + n);
      for (const auto& [op, row] : opcodes) {
        Decode(op, f.frame.stream, prefix);
        ++runs;
      }
    }
  }
  EXPECT_GT(runs, 10000u);
}

TEST_F(MutationTest, EverySingleByteChange) {
  size_t runs = 0;
  for (const auto& f : frames_) {
    if (!opcodes.at(f.frame.opcode).procReq && !opcodes.at(f.frame.opcode).procRsp) continue;
    std::vector<uint8_t> body = f.frame.body;
    for (size_t i = 0; i < body.size(); ++i) {
      const uint8_t orig = body[i];
      for (int v = 0; v < 256; ++v) {
        if (v == orig) continue;
        body[i] = static_cast<uint8_t>(v);
        Decode(f.frame.opcode, f.frame.stream, body);
        ++runs;
      }
      body[i] = orig;
    }
  }
  EXPECT_GT(runs, 100000u);
}

}  // namespace
}  // namespace rza::agents::proto::divoz
