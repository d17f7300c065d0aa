// The CQL decoders on arbitrary message bodies. Input: one byte choosing the
// opcode, then the body. A request goes through its decoder, and its pending
// state through a fold and an event; a response goes through its decoder,
// and the value through the fold of each kind of pending state. Every debug
// line is formatted (and dropped).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "agents/proto/divoz/init.h"
#include "agents/proto/divoz/opcodes.h"
#include "agents/proto/divoz/request.h"
#include "log/log.h"

namespace divoz = rza::agents::proto::divoz;

namespace {

void Check(bool cond) {
  if (!cond) std::abort();
}

struct Discard final : rza::log::Destination {
  void WriteLine(std::string_view) override {}
};

const bool g_quiet = [] {
  rza::log::StandardLogger().Reset(std::make_unique<Discard>(), 0);
  rza::log::SetLevel(rza::log::DEBUG);
  return true;
}();

divoz::divozFrame Frame(std::vector<uint8_t> body, divoz::opcodeType op) {
  divoz::divozFrame f;
  f.ts = divoz::Time(std::chrono::seconds(1'700'000'000));
  f.body = std::move(body);
  f.stream = 3;
  f.opcode = op;
  return f;
}

// States that wait for a response, made from well-formed requests.
std::vector<std::unique_ptr<divoz::pendingState>> Waiting() {
  std::vector<std::unique_ptr<divoz::pendingState>> out;
  const std::string q = "SELECT v FROM t WHERE k = ?";
  std::vector<uint8_t> text = {0, 0, 0, static_cast<uint8_t>(q.size())};
  text.insert(text.end(), q.begin(), q.end());
  auto with_consistency = text;
  with_consistency.insert(with_consistency.end(), {0, 1});
  auto qf = Frame(with_consistency, 0x07);
  out.push_back(divoz::procQuery(qf).state);
  auto pf = Frame(text, 0x09);
  out.push_back(divoz::procPrepare(pf).state);
  auto xf = Frame({0, 2, 'i', 'd'}, 0x0A);
  out.push_back(divoz::procExecute(xf).state);
  out.push_back(std::make_unique<divoz::dtAuthResponse>("u"));
  for (const auto& s : out) Check(s != nullptr);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  divoz::Init();  // once; as the program does at start-up
  if (size < 1) return 0;
  const divoz::opcodeType op = data[0] & 0x1f;
  auto row = divoz::opcodes.find(op);
  if (row == divoz::opcodes.end()) return 0;
  const std::vector<uint8_t> body(data + 1, data + size);
  auto f = Frame(body, op);
  divoz::DivozConnectionState conn;
  if (row->second.procReq) {
    auto r = row->second.procReq(f);
    Check(r.accepted || r.state == nullptr);
    // PREPARE has taken the body over before it finds an empty digest.
    if (!r.accepted && op != 0x09) Check(f.body == body);
    if (r.accepted && (op == 0x07 || op == 0x09)) Check(f.body.empty());
    if (r.state) {
      r.state->processResponse(std::monostate{}, conn);
      auto ev = r.state->getQueryEvent(conn);
      if (ev) Check(ev->Duration() == std::chrono::microseconds(1));
    }
    return 0;
  }
  if (!row->second.procRsp) return 0;
  const auto v = row->second.procRsp(f);
  if (const auto* r = std::get_if<divoz::dtResult>(&v)) Check(r->kind >= 1 && r->kind <= 5);
  for (auto& st : Waiting()) {
    st->processResponse(v, conn);
    st->getQueryEvent(conn);
  }
  return 0;
}
