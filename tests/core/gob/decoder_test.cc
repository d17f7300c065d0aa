// The gob decoder against streams built by hand: the cases a Go encoder
// never writes (bad lengths, recursive or too deep types, TextMarshaler
// blobs, long interface names) and the framing rules. The query-sample
// streams that Go itself wrote are read in tests/agents/metricagent.

#include "core/gob/decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gob_builder.h"

namespace gob = rza::core::gob;
using rza::testing::gob::ArrayDef;
using rza::testing::gob::BlobDef;
using rza::testing::gob::Enc;
using rza::testing::gob::Fields;
using rza::testing::gob::MapDef;
using rza::testing::gob::Msg;
using rza::testing::gob::SliceDef;
using rza::testing::gob::StructDef;

namespace {

const gob::LocalStruct kSub{"test.Sub", {{"X", gob::LocalKind::kInt, "int"}}};
const gob::LocalStruct kT{"test.T",
                          {{"A", gob::LocalKind::kInt, "int8", 8},
                           {"B", gob::LocalKind::kString, "string"},
                           {"C", gob::LocalKind::kInterface, "interface {}"},
                           {"D", gob::LocalKind::kUint, "uint32", 32},
                           {"E", gob::LocalKind::kStructSlice, "[]test.Sub", 64, &kSub},
                           {"F", gob::LocalKind::kStruct, "*test.Sub", 64, &kSub}}};

struct Sub {
  int64_t X = 0;
};
struct T {
  int64_t A = 0;
  std::string B;
  std::optional<gob::Json> C;
  uint64_t D = 0;
  std::vector<Sub> E;
  std::optional<Sub> F;
};

class SubSink : public gob::StructSink {
 public:
  Sub* s = nullptr;
  void SetInt(int, int64_t v) override { s->X = v; }
};

class TSink : public gob::StructSink {
 public:
  explicit TSink(T& t) : t_(t) {}
  void SetInt(int, int64_t v) override { t_.A = v; }
  void SetBytes(int, std::string_view v) override { t_.B = v; }
  void SetInterface(int, std::optional<gob::Json> v) override { t_.C = std::move(v); }
  void SetUint(int, uint64_t v) override { t_.D = v; }
  StructSink& Append(int) override {
    sub_.s = &t_.E.emplace_back();
    return sub_;
  }
  StructSink& Struct(int) override {
    sub_.s = &t_.F.emplace();
    return sub_;
  }

 private:
  T& t_;
  SubSink sub_;
};

// Decodes every value of `stream`; returns them and the final error.
std::pair<std::vector<T>, std::string> DecodeAll(const std::string& stream) {
  gob::MemorySource src(stream);
  gob::Decoder dec(src);
  std::vector<T> out;
  for (;;) {
    T t;
    TSink sink(t);
    rza::core::errors::Error err = dec.Decode(kT, sink);
    if (err) return {out, err.text()};
    out.push_back(std::move(t));
  }
}

constexpr int64_t kTId = 65;
constexpr int64_t kSubId = 66;
constexpr int64_t kSubSliceId = 67;

// T as the sender knows it, with extra fields after its known ones.
std::string TDef(const Fields& extra = {}) {
  Fields f = {{"A", gob::kInt},  {"B", gob::kString}, {"C", gob::kInterface},
              {"D", gob::kUint}, {"E", kSubSliceId},  {"F", kSubId}};
  f.insert(f.end(), extra.begin(), extra.end());
  return StructDef(kTId, "T", f) + StructDef(kSubId, "Sub", {{"X", gob::kInt}}) +
         SliceDef(kSubSliceId, "[]Sub", kSubId);
}

TEST(GobDecoder, ReadsKnownFieldsAndSkipsTheRest) {
  constexpr int64_t kMap = 70, kArr = 71, kBlobG = 72, kBlobB = 73, kBlobT = 74, kIfaces = 75;
  std::string s = TDef({{"M", kMap},
                        {"Arr", kArr},
                        {"G", kBlobG},
                        {"Bin", kBlobB},
                        {"Txt", kBlobT},
                        {"Ifs", kIfaces},
                        {"Z", gob::kComplex}});
  s += MapDef(kMap, "map[string]int", gob::kString, gob::kInt) +
       ArrayDef(kArr, "[2]float64", gob::kFloat, 2) + BlobDef(kBlobG, "time.Time", 5) +
       BlobDef(kBlobB, "url.URL", 6) + BlobDef(kBlobT, "net.IP", 7) +
       SliceDef(kIfaces, "[]interface {}", gob::kInterface);
  Enc v;
  v.I(kTId);
  v.U(1).I(-5);                     // A
  v.U(1).S("bee");                  // B
  v.U(2).U(7);                      // D (C left out)
  v.U(1).U(2).U(1).I(1).U(0).U(0);  // E: two Subs, {X:1} and {}
  v.U(1).U(1).I(9).U(0);            // F
  v.U(1).U(1).S("k").I(3);          // M
  v.U(1).U(2).F(1.5).F(2);          // Arr
  v.U(1).S("gob-bytes");            // G
  v.U(1).S("bin-bytes");            // Bin
  v.U(1).S("10.0.0.1");             // Txt
  // Ifs: a nil element (a bare empty name) and an int.
  v.U(1).U(2).U(0).S("int").I(gob::kInt).U(2).U(0).I(4);
  v.U(1).F(1).F(-1);  // Z
  v.U(0);
  s += Msg(v);
  auto [ts, err] = DecodeAll(s);
  EXPECT_EQ(err, "EOF");
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].A, -5);
  EXPECT_EQ(ts[0].B, "bee");
  EXPECT_FALSE(ts[0].C.has_value());
  EXPECT_EQ(ts[0].D, 7u);
  ASSERT_EQ(ts[0].E.size(), 2u);
  EXPECT_EQ(ts[0].E[0].X, 1);
  EXPECT_EQ(ts[0].E[1].X, 0);
  ASSERT_TRUE(ts[0].F.has_value());
  EXPECT_EQ(ts[0].F->X, 9);
}

// An interface value whose concrete type needs a definition: the definition
// ends the value's message and the value goes on in the next one.
TEST(GobDecoder, InterfaceDefinitionSplitsTheValue) {
  constexpr int64_t kInts = 80;
  Enc first;
  first.I(kTId).U(3).S("[]int");
  Enc def;
  def.I(-kInts).U(2);
  rza::testing::gob::Common(def, "[]int", kInts).U(1).I(gob::kInt).U(0).U(0);
  Enc second;
  second.I(kInts).U(4).U(0).U(2).I(-1).I(300);
  second.U(1).U(11);  // D after C
  second.U(0);
  std::string s = TDef() + Msg(first.str() + def.str()) + Msg(second);
  auto [ts, err] = DecodeAll(s);
  EXPECT_EQ(err, "EOF");
  ASSERT_EQ(ts.size(), 1u);
  EXPECT_EQ(ts[0].C, gob::Json::parse("[-1, 300]"));
  EXPECT_EQ(ts[0].D, 11u);
}

struct ErrCase {
  const char* name;
  std::string stream;
  std::string want;  // the error text, or a prefix of it ending in "*"
  size_t records = 0;
};

std::string Value(const Enc& fields) { return Msg(Enc().I(kTId).Raw(fields.str()).U(0)); }

std::vector<ErrCase> ErrorCases() {
  std::vector<ErrCase> c;
  c.push_back({"empty stream", "", "EOF"});
  c.push_back({"count cut short", "\xfe\x01", "unexpected EOF"});
  c.push_back({"message cut short", "\x05\x01\x02", "unexpected EOF"});
  c.push_back({"definitions without a value", TDef(), "unexpected EOF"});
  c.push_back({"message over the cap", Enc().U((64u << 20) + 1).str(),
               "gob: message of 67108865 bytes is over the limit of 67108864 bytes"});
  c.push_back({"count byte above eight", "\xf7", "gob: encoded unsigned integer out of range"});
  c.push_back({"string longer than the message", TDef() + Msg(Enc().I(kTId).U(2).U(100).Raw("ab")),
               "gob: invalid length 100: exceeds input size 2"});
  c.push_back({"value of an undefined type", Msg(Enc().I(99).U(0)),
               "gob: unknown type id or corrupted data"});
  c.push_back({"value of a basic type", Msg(Enc().I(gob::kInt).U(0).I(1)),
               "gob: type mismatch in decoder: want struct type test.T; got non-struct"});
  c.push_back(
      {"duplicate definition", TDef() + StructDef(kTId, "T", {}), "gob: duplicate type received"});
  c.push_back(
      {"definition below the user ids", StructDef(20, "X", {}), "gob: duplicate type received"});
  c.push_back({"extra data after a definition",
               Msg(StructDef(kTId, "T", {{"A", gob::kInt}}).substr(1) + "\x01"),
               "extra data in buffer"});
  c.push_back({"field of the wrong kind", StructDef(kTId, "T", {{"B", gob::kInt}}) + Value(Enc()),
               "gob: wrong type (string) for received field T.B"});
  c.push_back({"int8 overflow", TDef() + Value(Enc().U(1).I(128)), "value for \"A\" out of range"});
  c.push_back({"uint32 overflow", TDef() + Value(Enc().U(4).U(uint64_t{1} << 32)),
               "value for \"D\" out of range"});
  c.push_back({"field number past the end", TDef() + Value(Enc().U(7).U(0)),
               "gob: bad data: field numbers out of bounds"});
  c.push_back({"slice count past the data", TDef() + Value(Enc().U(5).U(1000).U(0)),
               "gob: decoding array or slice: length exceeds input size (1000 elements)"});
  c.push_back(
      {"recursive type",
       TDef({{"N", 90}}) + StructDef(90, "Node", {{"V", gob::kInt}, {"Next", 90}}) + Value(Enc()),
       "gob: recursive type Node refused"});
  c.push_back({"recursive through a slice",
               TDef({{"N", 90}}) + StructDef(90, "Node", {{"Kids", 91}}) +
                   SliceDef(91, "[]Node", 90) + Value(Enc()),
               "gob: recursive type Node refused"});
  {
    // 101 slice types, each of the next.
    std::string defs;
    for (int i = 0; i < 101; ++i) defs += SliceDef(100 + i, "s", i == 100 ? gob::kInt : 101 + i);
    c.push_back({"types nested too deep", TDef({{"Deep", 100}}) + defs + Value(Enc()),
                 "gob: type s nests deeper than 100"});
  }
  c.push_back({"undefined field type", TDef({{"U", 95}}) + Value(Enc()),
               "gob: bad data: undefined type type id 95"});
  c.push_back({"interface name over 1 KiB in a skipped field",
               TDef({{"I", gob::kInterface}}) +
                   Value(Enc().U(7).S(std::string(1025, 'n')).I(gob::kInt).U(2).U(0).I(1)),
               "gob: interface type name of 1025 bytes is over the limit of 1024"});
  c.push_back({"unregistered interface name", TDef() + Value(Enc().U(3).S("main.Custom")),
               "gob: name not registered for interface: \"main.Custom\""});
  c.push_back({"interface value of another type",
               TDef() + Value(Enc().U(3).S("int").I(gob::kString).U(2).U(0).S("x")),
               "gob: decoding into local type int, received remote type string"});
  c.push_back({"int8 interface value out of range",
               TDef() + Value(Enc().U(3).S("int8").I(gob::kInt).U(3).U(0).I(200)),
               "value for \"int8\" out of range"});
  c.push_back({"array of the wrong length",
               TDef({{"Arr", 96}}) + ArrayDef(96, "[2]int", gob::kInt, 2) +
                   Value(Enc().U(7).U(3).I(1).I(2).I(3)),
               "gob: length mismatch in ignoreArray"});
  c.push_back({"a good value, then the stream cut",
               TDef() + Value(Enc().U(1).I(1)) + Value(Enc().U(2).S("abc")).substr(0, 4),
               "unexpected EOF", 1});
  return c;
}

TEST(GobDecoder, Errors) {
  for (const ErrCase& c : ErrorCases()) {
    SCOPED_TRACE(c.name);
    auto [ts, err] = DecodeAll(c.stream);
    EXPECT_EQ(err, c.want);
    EXPECT_EQ(ts.size(), c.records);
  }
}

TEST(GobDecoder, AnInterfaceNameOfExactly1KiBIsSkipped) {
  std::string s = TDef({{"I", gob::kInterface}}) +
                  Value(Enc().U(7).S(std::string(1024, 'n')).I(gob::kInt).U(2).U(0).I(1));
  auto [ts, err] = DecodeAll(s);
  EXPECT_EQ(err, "EOF");
  EXPECT_EQ(ts.size(), 1u);
}

TEST(GobDecoder, AnErrorIsFinal) {
  std::string s = TDef() + Value(Enc().U(1).I(999)) + Value(Enc().U(1).I(1));
  gob::MemorySource src(s);
  gob::Decoder dec(src);
  T t;
  TSink sink(t);
  EXPECT_EQ(dec.Decode(kT, sink).text(), "value for \"A\" out of range");
  EXPECT_EQ(dec.Decode(kT, sink).text(), "value for \"A\" out of range");
}

// Reads through a source that hands out one byte per call.
class Trickle final : public gob::ByteSource {
 public:
  explicit Trickle(std::string s) : s_(std::move(s)) {}
  rza::core::errors::Result<size_t> Read(char* p, size_t n) override {
    if (pos_ == s_.size() || n == 0) return {0, {}};
    *p = s_[pos_++];
    return {1, {}};
  }

 private:
  std::string s_;
  size_t pos_ = 0;
};

TEST(GobDecoder, MessagesSpanReads) {
  std::string big(10000, 'x');
  std::string s = TDef() + Value(Enc().U(2).S(big)) + Value(Enc().U(1).I(3));
  Trickle src(s);
  gob::Decoder dec(src);
  T a, b, c;
  TSink sa(a), sb(b), sc(c);
  ASSERT_FALSE(dec.Decode(kT, sa));
  EXPECT_EQ(a.B, big);
  ASSERT_FALSE(dec.Decode(kT, sb));
  EXPECT_EQ(b.A, 3);
  EXPECT_EQ(dec.Decode(kT, sc).text(), "EOF");
}

}  // namespace
