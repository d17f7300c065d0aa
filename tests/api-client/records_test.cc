/*
 * Checks the JSON that ToJson builds for each request record, mostly by comparing the whole Dump
 * output so that key order counts as well as values. Unset plain fields still appear with zero
 * values, while optional fields are left out until set. Unsigned 64-bit ids keep every digit, some
 * as decimal strings and some as numbers. Byte strings become standard base64, and invalid UTF-8
 * is replaced rather than rejected.
 */
#include "api-client/records.h"

#include <gtest/gtest.h>

#include <limits>

namespace api = rza::api_client;

namespace {

// Unset fields still appear: strings as "", numbers as 0 or 0.0, and digest as the string "0".
// Keys follow a fixed field order, not sorted order. Category, action, alert and internal stay out
// until set.
TEST(Records, StartupEventKeysInOrderWithOmissions) {
  api::Event e;
  e.Start = 1700000000;
  e.UUID = "0123456789abcdef0123456789abcdef";
  e.Host = 42;
  e.Type = "Agent Startup";
  e.Level = "info";
  e.Message = "ro-zavur-azereza starting version 1.0.0";
  EXPECT_EQ(api::Dump(api::ToJson(e)),
            R"({"start":1700000000,"uuid":"0123456789abcdef0123456789abcdef","host":42,)"
            R"("type":"Agent Startup","metric":"","duration":0.0,"level":"info","score":0.0,)"
            R"("digest":"0","message":"ro-zavur-azereza starting version 1.0.0","meta":""})");
}

// Once set, category sits between type and metric, and action, alert and internal go at the end.
// The maximum uint64 is written as a string for digest and as a bare number for host, with all 20
// digits either way.
TEST(Records, EventOptionalKeysWhenSet) {
  api::Event e;
  e.Category = "db";
  e.Action = "act";
  e.Alert = 3;
  e.Internal = true;
  e.Digest = std::numeric_limits<uint64_t>::max();
  e.Host = std::numeric_limits<uint64_t>::max();
  api::Json j = api::ToJson(e);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"start", "uuid", "host", "type", "category", "metric",
                                            "duration", "level", "score", "digest", "message",
                                            "meta", "action", "alert", "internal"}));
  EXPECT_EQ(j["digest"], "18446744073709551615");
  EXPECT_EQ(api::Dump(j["host"]), "18446744073709551615");
}

// With nothing set, text and FailedRules are null and the other optional keys are absent. Setting
// them adds the keys in a fixed order. Text is written as base64 of its raw bytes, a rule's empty
// message is left out, and plan keeps its own key order, "b" before "a".
TEST(Records, QuerySampleForms) {
  api::QuerySample s;
  s.Query = std::numeric_limits<uint64_t>::max();
  s.Host = 7;
  EXPECT_EQ(api::Dump(api::ToJson(s)),
            R"({"query":"18446744073709551615","db":"","user":"","origin":"",)"
            R"("applicationName":"","host":7,"ts":0,"latency":0.0,"text":null,)"
            R"("truncated":false,"FailedRules":null})");

  s.Text = std::string("select 1\xff", 9);
  s.SampleError = "e";
  s.SampleWarnings = 2;
  s.Plan = api::Json::parse(R"({"b":1,"a":[true]})");
  s.FailedRules = std::vector<api::RuleResult>{{"r1", ""}, {"r2", "m"}};
  s.Explain = api::ExplainError{-5, "bad"};
  s.ConnectionId = "c1";
  EXPECT_EQ(api::Dump(api::ToJson(s)),
            R"({"query":"18446744073709551615","db":"","user":"","origin":"",)"
            R"("applicationName":"","host":7,"ts":0,"latency":0.0,"text":"c2VsZWN0IDH/",)"
            R"("truncated":false,"sampleerror":"e","samplewarnings":2,"plan":{"b":1,"a":[true]},)"
            R"("FailedRules":[{"id":"r1"},{"id":"r2","message":"m"}],)"
            R"("explainError":{"code":-5,"message":"bad"},"connectionId":"c1"})");

  // A set but empty text gives "" and a set but empty FailedRules gives "[]", both distinct from
  // the null of an unset field.
  s = api::QuerySample{};
  s.Text = "";
  s.FailedRules.emplace();
  api::Json j = api::ToJson(s);
  EXPECT_EQ(j["text"], "");
  EXPECT_EQ(api::Dump(j["FailedRules"]), "[]");
}

TEST(Records, BatchNoneIsNullEmptyIsArray) {
  EXPECT_EQ(api::Dump(api::ToJson(api::QuerySampleBatch{})), "null");
  EXPECT_EQ(api::Dump(api::ToJson(api::QuerySampleBatch{std::in_place})), "[]");
}

// tasks is always written as an array, "[]" when it holds no entries.
TEST(Records, CheckinWithoutTasksHasEmptyArray) {
  api::AgentStatus s{123, "1.0.0", 10, "abc", 20, {}};
  EXPECT_EQ(api::Dump(api::ToJson(s)),
            R"({"pid":123,"version":"1.0.0","started":10,"sha":"abc","ts":20,"tasks":[]})");
  s.Tasks.push_back({"connectToDB", "OK", "", 30});
  EXPECT_EQ(api::Dump(api::ToJson(s)["tasks"]),
            R"([{"name":"connectToDB","status":"OK","event":"","ts":30}])");
}

// Elems keys come out sorted, "api-token" before "zeta", whatever order they were inserted in. The
// key names match the field names exactly, capitals included.
TEST(Records, ConfigReportKeysSortedAndFieldNamed) {
  api::ConfigData c;
  c.Elems["zeta"] = {"1", false};
  c.Elems["api-token"] = {"****", true};
  EXPECT_EQ(api::Dump(api::ToJson(c)), R"({"Elems":{"api-token":{"Value":"****","Sensitive":true},)"
                                       R"("zeta":{"Value":"1","Sensitive":false}}})");
}

// Dump must not throw on invalid UTF-8. Each bad byte and the truncated tail each become one
// U+FFFD (EF BF BD), while the valid "(" between them is kept.
TEST(Records, InvalidUtf8FromOutsideNeverThrows) {
  api::QuerySample s;
  s.Database = std::string("d\xc3\x28\xff", 4);  // broken sequence, stray byte
  s.User = std::string("\xe2\x82", 2);           // cut short at the end
  std::string out;
  ASSERT_NO_THROW(out = api::Dump(api::ToJson(s)));
  EXPECT_NE(out.find("\"db\":\"d\xef\xbf\xbd(\xef\xbf\xbd\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"user\":\"\xef\xbf\xbd\""), std::string::npos) << out;
}

TEST(Records, Base64Standard) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& c : cases) EXPECT_EQ(api::Base64(c.in), c.out) << c.in;
}

}  // namespace
