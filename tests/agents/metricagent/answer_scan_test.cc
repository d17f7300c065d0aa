// The poller's quick reading of an answer against the full decoding: on the
// answers the real Jolokia library wrote, on hand-made odd answers, and on
// many mutations of the real ones, the quick reading either gives exactly
// the points of the full decoding or gives up; it never gives different
// points, nor points where the full decoding errs or warns.

#include "agents/metricagent/answer_scan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "agents/metricagent/jolokia_full_reading.h"

namespace ma = rza::agents::metricagent;

namespace {

using Points = std::map<std::string, double>;

std::string Recorded(const std::string& name) {
  std::ifstream in(RZA_SOURCE_DIR "/bench/agents/metricagent/testdata/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Selector {
  std::string file;
  std::string selector;
};

const std::vector<Selector>& Selectors() {
  static const std::vector<Selector> s = {
      {"cache.json", "Cache,*,*"},
      {"clientrequest.json", "ClientRequest,Read,*"},
      {"commitlog.json", "CommitLog,,*"},
      {"compaction.json", "Compaction,,PendingTasks"},
      {"cql.json", "CQL,,*"},
  };
  return s;
}

const ma::SelectorRows& RowsOf(const std::string& selector) {
  static const ma::Catalogue catalogue = ma::BuildCatalogue();
  return catalogue.at(selector);
}

std::optional<Points> Quick(std::string_view body, const std::string& selector) {
  auto found = ma::ScanAnswer(body, ma::IsWildcard(selector), RowsOf(selector));
  if (!found) return std::nullopt;
  Points out;
  for (const auto& p : *found) {
    EXPECT_FALSE(out.contains(p.desc->metric_name)) << "a row given twice";
    out[p.desc->metric_name] = p.value;
  }
  return out;
}

std::optional<Points> Full(std::string_view body, const std::string& selector) {
  return rza::testing::FullJolokiaReading(body, ma::IsWildcard(selector), RowsOf(selector));
}

TEST(ScanAnswer, TakesWhatTheFullDecodingTakesFromRecordedAnswers) {
  for (const auto& [file, selector] : Selectors()) {
    SCOPED_TRACE(file);
    std::string body = Recorded(file);
    ASSERT_FALSE(body.empty());
    auto quick = Quick(body, selector);
    ASSERT_TRUE(quick.has_value());
    EXPECT_FALSE(quick->empty());
    EXPECT_EQ(quick, Full(body, selector));
  }
}

// Each case is one answer to the wildcard CQL selector or the exact
// compaction one; `points` is what the quick reading must give, none where
// it must give up (and leave the answer to the full decoding).
struct Case {
  const char* name;
  const char* selector;
  const char* body;
  std::optional<Points> points;
};

constexpr const char* kCql = "CQL,,*";
constexpr const char* kCompaction = "Compaction,,PendingTasks";
#define RQ R"("request":{"type":"read"})"
#define M(name) "\"org.apache.cassandra.metrics:name=" name ",type=CQL\""

const Case kCases[] = {
    {"plain", kCql,
     "{" RQ R"(,"status":200,"value":{)" M("RegularStatementsExecuted") R"(:{"Count":5}}})",
     Points{{"cql.regularstatements.executed.tput", 5}}},
    {"status first, spaces everywhere", kCql,
     " \n{ \"status\" : 200.0 ,\t" RQ
     " , \"value\" : { " M("PreparedStatementsCount") " : { \"Value\" : 1.5e2 } } }\r\n",
     Points{{"cql.preparedstatements.count", 150}}},
    {"trailing data is not read", kCompaction,
     "{" RQ R"(,"status":200,"value":{"Value":7}} garbage {)",
     Points{{"compaction.pendingtasks.count", 7}}},
    {"uncatalogued members of every shape", kCql,
     "{" RQ R"(,"status":200,"value":{"x":[1,[2,{"a":null}],"s\"\/\\"],"y":true,"z":-0.5e-3,)" M(
         "PreparedStatementsEvicted") R"(:{"Count":0,"Other":{"k":[false]}}}})",
     Points{{"cql.preparedstatements.evicted.tput", 0}}},
    {"a repeated member counts as its last", kCql,
     "{" RQ R"(,"status":200,"value":{)" M("RegularStatementsExecuted") R"(:{"Count":"no"},)" M(
         "RegularStatementsExecuted") R"(:{"Count":3,"Count":4}}})",
     Points{{"cql.regularstatements.executed.tput", 4}}},
    {"a repeated value counts as its last", kCompaction,
     "{" RQ R"(,"status":200,"value":{"Value":1},"value":{"Value":2}})",
     Points{{"compaction.pendingtasks.count", 2}}},
    {"escaped key", kCompaction, "{" RQ R"(,"status":200,"val\u0075e":{"Value":1}})", std::nullopt},
    {"simply escaped key", kCompaction, "{" RQ R"(,"status":200,"value":{"V\/alue":1,"Value":2}})",
     Points{{"compaction.pendingtasks.count", 2}}},
    {"large integer", kCompaction,
     "{" RQ R"(,"status":200,"value":{"Value":18446744073709551616}})",
     Points{{"compaction.pendingtasks.count", 18446744073709551616.0}}},
    {"negative zero integer", kCompaction, "{" RQ R"(,"status":200,"value":{"Value":-0}})",
     Points{{"compaction.pendingtasks.count", 0}}},
    {"status not 200", kCompaction, "{" RQ R"(,"status":404,"value":{"Value":1}})", std::nullopt},
    {"status a string", kCompaction, "{" RQ R"(,"status":"200","value":{"Value":1}})",
     std::nullopt},
    {"no status", kCompaction, "{" RQ R"(,"value":{"Value":1}})", std::nullopt},
    {"no request", kCompaction, R"({"status":200,"value":{"Value":1}})", std::nullopt},
    {"empty request", kCompaction, R"({"request":{},"status":200,"value":{"Value":1}})",
     std::nullopt},
    {"null value", kCompaction, "{" RQ R"(,"status":200,"value":null})", std::nullopt},
    {"empty value", kCompaction, "{" RQ R"(,"status":200,"value":{}})", std::nullopt},
    {"a good value then an empty one", kCompaction,
     "{" RQ R"(,"status":200,"value":{"Value":1},"value":{}})", std::nullopt},
    {"catalogued member not a number", kCompaction,
     "{" RQ R"(,"status":200,"value":{"Value":"7"}})", std::nullopt},
    {"wildcard member not an object", kCql,
     "{" RQ R"(,"status":200,"value":{)" M("PreparedStatementsCount") R"(:3}})", std::nullopt},
    {"attribute missing", kCql,
     "{" RQ R"(,"status":200,"value":{)" M("PreparedStatementsCount") R"(:{"Count":3}}})",
     std::nullopt},
    {"attribute negative", kCql,
     "{" RQ R"(,"status":200,"value":{)" M("PreparedStatementsCount") R"(:{"Value":-1}}})",
     std::nullopt},
    {"top level an array", kCompaction, "[{" RQ R"(,"status":200,"value":{"Value":1}}])",
     std::nullopt},
    {"cut short", kCompaction, "{" RQ R"(,"status":200,"value":{"Value":1})", std::nullopt},
    {"byte order mark", kCompaction, "\xEF\xBB\xBF{" RQ R"(,"status":200,"value":{"Value":1}})",
     std::nullopt},
    {"non-ASCII string", kCompaction, "{" RQ R"(,"status":200,"value":{"Value":1,"u":"\xC3\xA9"}})",
     std::nullopt},
    {"control byte in a string", kCompaction,
     "{" RQ ",\"status\":200,\"value\":{\"Value\":1,\"u\":\"a\tb\"}}", std::nullopt},
    {"leading zero", kCompaction, "{" RQ R"(,"status":200,"value":{"Value":01}})", std::nullopt},
    {"number overflow", kCompaction, "{" RQ R"(,"status":200,"value":{"Value":1e400}})",
     std::nullopt},
    {"number overflow in a skipped member", kCompaction,
     "{" RQ R"(,"status":200,"value":{"Value":1,"x":[2E+400]}})", std::nullopt},
    {"small number in a skipped member", kCompaction,
     "{" RQ R"(,"status":200,"value":{"Value":1,"x":[2e-3,1.5E+2]}})",
     Points{{"compaction.pendingtasks.count", 1}}},
    {"bad literal", kCompaction, "{" RQ R"(,"status":200,"value":{"Value":1,"b":tru}})",
     std::nullopt},
    {"trailing comma", kCompaction, "{" RQ R"(,"status":200,"value":{"Value":1,}})", std::nullopt},
};

TEST(ScanAnswer, HandMadeAnswers) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto quick = Quick(c.body, c.selector);
    EXPECT_EQ(quick, c.points);
    // Whatever the quick reading gives, the full decoding gives too.
    if (quick) {
      EXPECT_EQ(quick, Full(c.body, c.selector));
    }
  }
}

TEST(ScanAnswer, NumbersTooLargeForADoubleAreLeftToTheFullDecoding) {
  // Without an exponent, only a number of over 300 digits can overflow.
  for (size_t digits : {299, 310, 400}) {
    SCOPED_TRACE(digits);
    std::string body = "{" RQ R"(,"status":200,"value":{"Value":1,"x":)";
    body += std::string(digits, '9') + "}}";
    auto quick = Quick(body, kCompaction);
    EXPECT_EQ(quick.has_value(), Full(body, kCompaction).has_value());
    if (quick) {
      EXPECT_EQ(quick, Full(body, kCompaction));
    }
  }
}

TEST(ScanAnswer, DeepNestingIsLeftToTheFullDecoding) {
  std::string deep = "{" RQ R"(,"status":200,"value":{"Value":1,"d":)";
  for (int i = 0; i < 5000; ++i) deep += '[';
  for (int i = 0; i < 5000; ++i) deep += ']';
  deep += "}}";
  EXPECT_EQ(Quick(deep, kCompaction), std::nullopt);
}

// Random edits of the real answers: bytes replaced, inserted or removed,
// drawn mostly from JSON's own punctuation so that the edits stay close to
// JSON. Whenever the quick reading gives points, they must be the full
// decoding's.
TEST(ScanAnswer, MutatedAnswersNeverDiffer) {
  static const std::string kAlphabet = "{}[]:,\"\\-+.eE0123456789 \tntfu/\x01\xC3";
  std::mt19937 gen(20261215);
  int quick_given = 0;
  for (const auto& [file, selector] : Selectors()) {
    const std::string original = Recorded(file);
    for (int round = 0; round < 3000; ++round) {
      std::string body = original;
      const int edits = 1 + static_cast<int>(gen() % 3);
      for (int e = 0; e < edits && !body.empty(); ++e) {
        size_t at = gen() % body.size();
        char c = kAlphabet[gen() % kAlphabet.size()];
        switch (gen() % 3) {
          case 0:
            body[at] = c;
            break;
          case 1:
            body.insert(body.begin() + static_cast<std::ptrdiff_t>(at), c);
            break;
          default:
            body.erase(at, 1);
        }
      }
      auto quick = Quick(body, selector);
      if (!quick) continue;
      ++quick_given;
      ASSERT_EQ(quick, Full(body, selector)) << file << ": " << body;
    }
  }
  // Most edits land in parts the poller does not read: the quick reading
  // must still answer for those.
  EXPECT_GT(quick_given, 3000);
}

}  // namespace
