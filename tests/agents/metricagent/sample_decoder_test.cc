// The query-sample decoder against the streams Go's gob encoder wrote: every
// record must come out as Go's own decoder reads it (compared through the
// upload's JSON form, which Go's JSON encoder wrote for each record), and
// each stream must end with Go's error, except where this decoder refuses on
// purpose what Go accepts.

#include "agents/metricagent/sample_decoder.h"

#include <gtest/gtest.h>

#include <map>

#include "agents/metricagent/uploader.h"
#include "gob_fixtures.h"

namespace metricagent = rza::agents::metricagent;
namespace fx = rza::testing::gobfixtures;
using nlohmann::json;

namespace {

struct Decoded {
  std::vector<std::shared_ptr<rza::api_client::QuerySample>> records;
  std::string error;
};

Decoded DecodeAll(const std::string& stream) {
  rza::core::gob::MemorySource src(stream);
  metricagent::SampleDecoder dec(src);
  Decoded out;
  for (;;) {
    auto [s, err] = dec.Next();
    if (err) {
      out.error = err.text();
      return out;
    }
    out.records.push_back(std::move(s));
  }
}

// The record's upload form, or {"unsupported": why} as the Go generator writes it.
json UploadForm(const rza::api_client::QuerySample& s) {
  if (std::string p = metricagent::JsonProblem(s); !p.empty()) return json{{"unsupported", p}};
  return json::parse(rza::api_client::Dump(rza::api_client::ToJson(s)));
}

// Streams that this decoder ends differently from Go, on purpose.
struct Refusal {
  size_t records;
  std::string error;
};
const std::map<std::string, Refusal> kRefusals = {
    // Go follows a type that contains itself; here it is refused.
    {"recursive", {0, "gob: recursive type Node refused"}},
    // Go stops at names over 1 KiB with its own text.
    {"longname", {0, "gob: interface type name of 1100 bytes is over the limit of 1024"}},
};

class Fixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dirs_ = fx::Dirs(fresh_); }
  static void TearDownTestSuite() { fresh_.reset(); }
  static inline std::unique_ptr<rza::testing::TempDir> fresh_;
  static inline std::vector<std::string> dirs_;
};

TEST_F(Fixtures, RecordsAndErrorsAsGoReadsThem) {
  const char* kNames[] = {
      "minimal",           "full", "plans",        "unknown",   "mismatch", "overflow",
      "overflow-warnings", "cut",  "unregistered", "recursive", "longname", "unrepresentable"};
  for (const std::string& dir : dirs_) {
    for (const char* name : kNames) {
      SCOPED_TRACE(dir + "/" + name);
      json want = fx::Expected(dir, name);
      Decoded got = DecodeAll(fx::Stream(dir, name));
      if (auto r = kRefusals.find(name); r != kRefusals.end()) {
        EXPECT_EQ(got.records.size(), r->second.records);
        EXPECT_EQ(got.error, r->second.error);
        continue;
      }
      EXPECT_EQ(got.error, want["error"].get<std::string>());
      json records = want.value("records", json::array());
      ASSERT_EQ(got.records.size(), records.size());
      for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        json form = UploadForm(*got.records[i]);
        if (records[i].contains("unsupported")) {
          // The reason's wording differs for complex numbers; the refusal is the point.
          EXPECT_TRUE(form.contains("unsupported")) << form.dump();
        } else {
          EXPECT_EQ(form, records[i]);
        }
      }
    }
  }
}

TEST_F(Fixtures, TenThousandRecords) {
  for (const std::string& dir : dirs_) {
    SCOPED_TRACE(dir);
    json want = fx::Expected(dir, "many")["summary"];
    Decoded got = DecodeAll(fx::Stream(dir, "many"));
    EXPECT_EQ(got.error, "EOF");
    ASSERT_EQ(got.records.size(), 10000u);
    uint64_t query_sum = 0, ts_sum = 0;
    int text_bytes = 0, with_plan = 0, with_rules = 0, with_explain = 0;
    for (const auto& s : got.records) {
      query_sum += s->Query;
      ts_sum += s->Ts;
      text_bytes += s->Text ? static_cast<int>(s->Text->size()) : 0;
      with_plan += s->Plan.has_value();
      with_rules += s->FailedRules.has_value();
      with_explain += s->Explain.has_value();
    }
    EXPECT_EQ(std::to_string(query_sum), want["querySum"].get<std::string>());
    EXPECT_EQ(ts_sum, want["tsSum"].get<uint64_t>());
    EXPECT_EQ(text_bytes, want["textBytes"].get<int>());
    EXPECT_EQ(with_plan, want["withPlan"].get<int>());
    EXPECT_EQ(with_rules, want["withRules"].get<int>());
    EXPECT_EQ(with_explain, want["withExplain"].get<int>());
    for (const auto& [index, record] : want["samples"].items()) {
      EXPECT_EQ(UploadForm(*got.records[std::stoul(index)]), record) << index;
    }
  }
}

// Every prefix of a stream ends with an error, never a fault or a read past
// the data; a prefix that ends between records ends with "EOF".
TEST_F(Fixtures, EveryPrefixOfAStreamFailsCleanly) {
  std::string s = fx::Stream(fx::CommittedDir(), "unknown");
  size_t full = DecodeAll(s).records.size();
  for (size_t n = 0; n < s.size(); ++n) {
    Decoded d = DecodeAll(s.substr(0, n));
    ASSERT_TRUE(d.error == "EOF" || d.error == "unexpected EOF") << n << ": " << d.error;
    ASSERT_LT(d.records.size(), full);
  }
}

}  // namespace
