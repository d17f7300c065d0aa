// The request envelope against a scripted transport: what goes out, how each
// answer turns into a result, and what the counters see.

#include "api-client/client.h"
#include "expect_reply.h"

#include <gtest/gtest.h>

#include <memory>

#include "api-client/gzip.h"
#include "api-client/stats.h"
#include "apiserver/fake_transport.h"
#include "apiserver/gunzip.h"

namespace api = rza::api_client;
namespace http = rza::core::http;
using rza::testing::apiserver::FakeTransport;
using rza::testing::apiserver::Gunzip;

namespace {

// Appears in the expected Authorization header, and TokenNeverInErrorTexts searches every error
// text for it, so it must be a string that no other text could contain by chance.
constexpr char kToken[] = "s3cret-token-value";

// Matches header names exactly and case-sensitively and returns the first match. A missing header
// yields the marker "<absent>", so it can never equal a real value, not even an empty one.
std::string HeaderOf(const http::Request& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "<absent>";
}

// Each test gets a fresh FakeTransport and a Client wired to it, so Requests() lists only what
// that test sent. The base URI is set by a free function rather than on the client, so SetUp
// resets it before every test; RequestThatCannotBeFormedIsNotCounted overwrites it.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { api::SetBaseURI("http://api.test:8080"); }
  std::shared_ptr<FakeTransport> fake = std::make_shared<FakeTransport>();
  api::Client client{kToken, fake};
};

// Empty input gives "" with no "?". Keys are sorted by byte, so "b" follows "a" and "B" precedes
// "k". A space becomes "+". Only "-_.~" stay literal; "&", "=", "/", "?", "%" and every byte of a
// multibyte character become uppercase %XX. An empty value still writes "B=".
TEST(BuildQueryString, EscapesAndSorts) {
  EXPECT_EQ(api::BuildQueryString({}), "");
  EXPECT_EQ(api::BuildQueryString({{"b", "x y"}, {"a", "1"}}), "?a=1&b=x+y");
  EXPECT_EQ(api::BuildQueryString({{"k&=", "-_.~/?%\xc3\xa9"}, {"B", ""}}),
            "?B=&k%26%3D=-_.~%2F%3F%25%C3%A9");
}

// The key is the text after one leading "/" up to the next "/" or "?", so
// "/hosts/7/credentials?type=divoz" gives "hosts". No leading slash, a bare "/", a leading "//" or
// an empty endpoint all fall back to "_".
TEST(StatsKey, FirstPathSegment) {
  struct Case {
    const char* endpoint;
    const char* key;
  } cases[] = {{"/hosts/7/agents/x/checkin", "hosts"},
               {"/events", "events"},
               {"/queries/samples", "queries"},
               {"x", "_"},
               {"/", "_"},
               {"//events", "_"},
               {"", "_"},
               {"/hosts/7/credentials?type=divoz", "hosts"}};
  for (const auto& c : cases) EXPECT_EQ(api::StatsKey(c.endpoint), c.key) << c.endpoint;
}

// The headers are compared as a whole ordered list, so their order matters and any extra header
// fails the test. No answer is pushed, yet the call must still succeed.
TEST_F(ClientTest, FixedHeadersUrlAndGzipBody) {
  api::Event e;
  e.Type = "t";
  auto [resp, err] = client.Events.Create(e);
  ASSERT_FALSE(err) << err.text();
  ASSERT_EQ(fake->Requests().size(), 1u);
  http::Request r = fake->Requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "http://api.test:8080/v2/events");
  EXPECT_EQ(r.headers, (http::Headers{{"Accept", "application/json"},
                                      {"Cache-Control", "no-cache, no-store"},
                                      {"Pragma", "no-cache"},
                                      {"Authorization", std::string("Bearer ") + kToken},
                                      {"User-Agent", "quillmar-api-client/v0.2.4"},
                                      {"Content-Type", "application/json"},
                                      {"Content-Encoding", "gzip"}}));
  // A gzip header alone is 10 bytes, so anything shorter cannot be a gzip stream.
  ASSERT_GE(r.body.size(), 10u);
  EXPECT_EQ(static_cast<unsigned char>(r.body[0]), 0x1f);  // gzip magic
  EXPECT_EQ(static_cast<unsigned char>(r.body[1]), 0x8b);
  // The compressed payload is the compact dump with no trailing newline; the uncompressed form in
  // WithoutGzipTheBodyIsJsonWithNewline does end in "\n".
  EXPECT_EQ(Gunzip(r.body), api::Dump(api::ToJson(e)));  // no trailing newline
  ASSERT_TRUE(r.timeout);
  EXPECT_EQ(*r.timeout, std::chrono::seconds(60));
  // 64 << 20 is 67108864 bytes.
  EXPECT_EQ(r.max_body_size, 64u << 20);  // a longer answer ends the call
}

// An empty api::Body sends zero bytes. It still counts as one request, but bytes_sent does not
// change, and no per_endpoint entry is created even with value zero. That holds only if no other
// test uses the key "nobody-key".
TEST_F(ClientTest, NoBodyHasContentTypeButNoEncodingAndCountsNoBytes) {
  api::Stats before = api::GetStats();
  auto [resp, err] = client.MakeRequest("GET", "/nobody-key/x", {}, api::Body{});
  ASSERT_FALSE(err);
  http::Request r = fake->Requests().at(0);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(HeaderOf(r, "Content-Type"), "application/json");
  EXPECT_EQ(HeaderOf(r, "Content-Encoding"), "<absent>");
  api::Stats after = api::GetStats();
  EXPECT_EQ(after.requests, before.requests + 1);
  EXPECT_EQ(after.bytes_sent, before.bytes_sent);
  EXPECT_EQ(after.per_endpoint.count("nobody-key"), 0u);
}

// GET calls still carry a body: "{}" compressed with gzip. The first answer declares a length of
// 9, the size of {"a":"1"}. The second has no length and adds a metadata header.
TEST_F(ClientTest, GetCallsSendCompressedEmptyObject) {
  fake->PushAnswer(200, "OK", R"({"a":"1"})", 9);
  auto cfg = client.Agents.GetConfig(12, "ro-zavur-azereza");
  ASSERT_FALSE(cfg.err);
  fake->PushAnswer(200, "OK", R"({"jolokia":"http://x"})", std::nullopt,
                   {{"X-Qm-Meta-Credential-Type", "environment"}});
  auto creds = client.Hosts.GetCredentials(12, "divoz");
  ASSERT_FALSE(creds.err);
  auto reqs = fake->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].url, "http://api.test:8080/v2/hosts/12/agents/ro-zavur-azereza/config");
  EXPECT_EQ(reqs[1].url, "http://api.test:8080/v2/hosts/12/credentials?type=divoz");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(HeaderOf(r, "Content-Encoding"), "gzip");
    EXPECT_EQ(Gunzip(r.body), "{}");
  }
  EXPECT_EQ(cfg.map, (api::StringMap{{"a", "1"}}));
  EXPECT_EQ(creds.map, (api::StringMap{{"jolokia", "http://x"}}));
  // The header was pushed as "X-Qm-Meta-Credential-Type" and is found in lower case, so Get on the
  // response must match names regardless of case.
  EXPECT_EQ(creds.response->Get("x-qm-meta-credential-type"), "environment");
}

// Return values are ignored. Without pushed answers the fake still records each call, so four
// calls give four entries in order.
TEST_F(ClientTest, EndpointsOfEveryOperation) {
  client.Agents.CheckIn(3, "ag", api::AgentStatus{});
  client.Agents.ReportConfig(3, "ag", api::ConfigData{});
  client.Agents.SendProfile(3, "ag", "cpu", "\x01\x02");
  client.Queries.AddSamples(std::nullopt);
  auto reqs = fake->Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method + " " + reqs[0].url,
            "POST http://api.test:8080/v2/hosts/3/agents/ag/checkin");
  EXPECT_EQ(reqs[1].method + " " + reqs[1].url,
            "PUT http://api.test:8080/v2/hosts/3/agents/ag/config/current?version=1");
  EXPECT_EQ(reqs[2].method + " " + reqs[2].url,
            "POST http://api.test:8080/v2/hosts/3/agents/ag/profiles/cpu");
  // The profile bytes 0x01 0x02 go out as a JSON string holding their standard base64, "AQI=".
  EXPECT_EQ(Gunzip(reqs[2].body), "\"AQI=\"");
  EXPECT_EQ(reqs[3].method + " " + reqs[3].url, "POST http://api.test:8080/v2/queries/samples");
  // A batch of std::nullopt is sent as JSON null, not as an empty array.
  EXPECT_EQ(Gunzip(reqs[3].body), "null");
}

// One answer and the outcome it must give through MakeRequest with a map target.
struct AnswerCase {
  const char* name;
  const char* verb;
  // Pushed into the fake as it stands: a response together with a transport error, at most one of
  // them meaningful.
  FakeTransport::Result answer;
  // False only in the transport-failure row, where no response exists to compare.
  bool has_response;
  int status;
  std::string status_text;
  std::string error;  // "" for none
  // What the optional map target must hold after the call; std::nullopt means nothing was written
  // to it.
  std::optional<api::StringMap> target;
};

// len is the declared body length; std::nullopt marks an unknown length, as in the chunked row.
http::Response Answer(int status, std::string reason, std::string body, std::optional<int64_t> len,
                      http::Headers headers = {}) {
  return http::Response{status, std::move(reason), std::move(headers), std::move(body), len};
}

TEST_F(ClientTest, AnswerTable) {
  // Decoding reads one JSON value and ignores what follows it. A non-2xx status still decodes an
  // object into the target and adds "HTTP Status Code: " plus the status line. A 302 gets the
  // redirect error only when Location is present. A whitespace body gives "EOF" when a length is
  // declared, but no error when the length is unknown. A bool leaves the map partly filled, with
  // "b" mapped to "". The body "null" leaves the target empty, and HEAD answers are never decoded.
  const AnswerCase cases[] = {
      {"200 JSON",
       "POST",
       {Answer(200, "OK", R"({"a":"x"})", 9), {}},
       true,
       200,
       "200 OK",
       "",
       api::StringMap{{"a", "x"}}},
      {"200 JSON, rest ignored",
       "POST",
       {Answer(200, "OK", R"({"a":"x"} junk)", 14), {}},
       true,
       200,
       "200 OK",
       "",
       api::StringMap{{"a", "x"}}},
      {"204 no body",
       "POST",
       {Answer(204, "No Content", "", std::nullopt), {}},
       true,
       204,
       "204 No Content",
       "",
       std::nullopt},
      {"404 JSON object",
       "POST",
       {Answer(404, "Not Found", R"({"error":"nope"})", 16), {}},
       true,
       404,
       "404 Not Found",
       "HTTP Status Code: 404 Not Found",
       api::StringMap{{"error", "nope"}}},
      {"500 cut short",
       "POST",
       {Answer(500, "Internal Server Error", R"({"a":)", 5), {}},
       true,
       500,
       "500 Internal Server Error",
       "HTTP Status Code: 500 Internal Server Error",
       std::nullopt},
      {"418 own reason",
       "POST",
       {Answer(418, "Teapot Here", "", 0), {}},
       true,
       418,
       "418 Teapot Here",
       "HTTP Status Code: 418 Teapot Here",
       std::nullopt},
      {"302 with Location",
       "POST",
       {Answer(302, "Found", R"({"a":"x"})", 9, {{"Location", "http://elsewhere/"}}), {}},
       true,
       302,
       "302 Found",
       "api-client does not follow HTTP redirects",
       std::nullopt},
      {"302 without Location",
       "POST",
       {Answer(302, "Found", "", 0), {}},
       true,
       302,
       "302 Found",
       "HTTP Status Code: 302 Found",
       std::nullopt},
      {"white space with a length",
       "POST",
       {Answer(200, "OK", "  \n", 3), {}},
       true,
       200,
       "200 OK",
       "EOF",
       std::nullopt},
      {"white space, length unknown",
       "POST",
       {Answer(200, "OK", " \r\n", std::nullopt), {}},
       true,
       200,
       "200 OK",
       "",
       std::nullopt},
      {"empty, length unknown (chunked)",
       "POST",
       {Answer(200, "OK", "", std::nullopt), {}},
       true,
       200,
       "200 OK",
       "",
       std::nullopt},
      {"truncated JSON value",
       "POST",
       {Answer(200, "OK", R"({"a":"x)", 7), {}},
       true,
       200,
       "200 OK",
       "unexpected EOF",
       std::nullopt},
      {"wrong shape",
       "POST",
       {Answer(200, "OK", R"(["a"])", 5), {}},
       true,
       200,
       "200 OK",
       "json: cannot unmarshal array into value of type map of strings",
       std::nullopt},
      {"object with a bool",
       "POST",
       {Answer(200, "OK", R"({"a":"x","b":true})", 18), {}},
       true,
       200,
       "200 OK",
       "json: cannot unmarshal bool into value of type string",
       api::StringMap{{"a", "x"}, {"b", ""}}},
      {"number past a double's range",
       "POST",
       {Answer(200, "OK", R"({"a":"x","d":1e400})", 19), {}},
       true,
       200,
       "200 OK",
       "json: number overflow parsing '1e400'",
       std::nullopt},
      {"null", "POST", {Answer(200, "OK", "null", 4), {}}, true, 200, "200 OK", "", std::nullopt},
      {"HEAD is never decoded",
       "HEAD",
       {Answer(200, "OK", "garbage", 7), {}},
       true,
       200,
       "200 OK",
       "",
       std::nullopt},
      {"declared length 0",
       "POST",
       {Answer(200, "OK", "", 0), {}},
       true,
       200,
       "200 OK",
       "",
       std::nullopt},
      {"transport failure",
       "POST",
       {{}, rza::core::errors::New("connection refused")},
       false,
       0,
       "",
       "connection refused",
       std::nullopt},
  };
  // Each row starts with a fresh target. Stats are compared before and after each row because the
  // counters are process-wide and keep growing across tests.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake->Push(c.answer);
    std::optional<api::StringMap> target;
    api::Stats before = api::GetStats();
    api::Reply r = client.MakeRequest(c.verb, "/table/x", {}, api::Json::object(),
                                      api::IntoOptionalMap(target));
    api::Stats after = api::GetStats();
    // Status and its text are checked only when a response exists, so the 0 and "" in the
    // transport-failure row are never compared.
    rza::testing::ExpectResponse(r, c.has_response, c.status, c.status_text);
    EXPECT_EQ(r.err ? r.err.text() : "", c.error);
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(after.requests, before.requests + 1);
    // Each row adds the gzip size of "{}" at level -1, even when the transport fails, so bytes are
    // counted on sending whether or not an answer arrives. Indexing the copies with [] makes a
    // missing key read as zero.
    EXPECT_EQ(after.per_endpoint["table"],
              before.per_endpoint["table"] + api::Gzip("{}", -1).value.size());
  }
}

TEST_F(ClientTest, SyntaxErrorIsTheCallsError) {
  fake->PushAnswer(200, "OK", "{x}", 3);
  std::optional<api::StringMap> target;
  auto r = client.MakeRequest("POST", "/e", {}, api::Body{}, api::IntoOptionalMap(target));
  ASSERT_TRUE(r.err);
  // rfind with position 0 checks only the start of the text, making this a prefix test.
  EXPECT_EQ(r.err.text().rfind("json: ", 0), 0u) << r.err.text();
}

// Each bad base URI must fail before the transport is reached: an error, no response, nothing
// recorded and no change to the count. SetUp restores the base URI for the next test.
TEST_F(ClientTest, RequestThatCannotBeFormedIsNotCounted) {
  // A control character, and base URLs that do not parse.
  for (const char* base : {"http://api.test\n:8080", "http://[::1:8080", "http://api.test:80x",
                           "http://api.test%zz:8080"}) {
    SCOPED_TRACE(base);
    api::SetBaseURI(base);
    api::Stats before = api::GetStats();
    auto r = client.MakeRequest("POST", "/events", {}, api::Json::object());
    EXPECT_TRUE(r.err);
    EXPECT_FALSE(r.response);
    EXPECT_TRUE(fake->Requests().empty());
    EXPECT_EQ(api::GetStats().requests, before.requests);
  }
}

TEST_F(ClientTest, TokenWithALineBreakFormsNoRequestAndIsNotShown) {
  // The CR LF would let the token add a header of its own. The expected error names only the
  // Authorization field and leaves out its value.
  const std::string token = "abc\r\nX-Injected: 1";
  api::Client bad(token, fake);
  api::Stats before = api::GetStats();
  auto r = bad.Events.Create(api::Event{});
  EXPECT_EQ(r.err.text(), "net/http: invalid header field value for Authorization");
  EXPECT_TRUE(fake->Requests().empty());
  EXPECT_EQ(api::GetStats().requests, before.requests);
}

// An empty type is refused before any request is formed. The error equals the ErrEmptyHostType
// value itself as well as its text, and both map and response stay empty.
TEST_F(ClientTest, EmptyHostTypeMakesNoRequest) {
  api::Stats before = api::GetStats();
  auto r = client.Hosts.GetCredentials(1, "");
  EXPECT_EQ(r.err, api::ErrEmptyHostType());
  EXPECT_EQ(r.err.text(), "empty host type");
  EXPECT_FALSE(r.map);
  EXPECT_FALSE(r.response);
  EXPECT_TRUE(fake->Requests().empty());
  EXPECT_EQ(api::GetStats().requests, before.requests);
}

// The answer is decoded as a map of strings, so a bool value fails the call while the 200 response
// is still returned.
TEST_F(ClientTest, ReportConfigFailsOnAnswerThatIsNotTexts) {
  fake->PushAnswer(200, "OK", R"({"ok":true})", 11);
  auto r = client.Agents.ReportConfig(1, "a", api::ConfigData{});
  ASSERT_TRUE(r.response);
  EXPECT_EQ(r.response->StatusCode, 200);
  EXPECT_EQ(r.err.text(), "json: cannot unmarshal bool into value of type string");
}

// GetConfig leaves the map empty for 204 and for "null", gives an empty map for "{}", and on a 503
// with a JSON object returns both the decoded map and the status error.
TEST_F(ClientTest, GetConfigMapIsNoneWhenNothingDecoded) {
  fake->PushAnswer(204, "No Content", "", std::nullopt);
  EXPECT_FALSE(client.Agents.GetConfig(1, "a").map);
  fake->PushAnswer(200, "OK", "null", 4);
  EXPECT_FALSE(client.Agents.GetConfig(1, "a").map);
  fake->PushAnswer(200, "OK", "{}", 2);
  EXPECT_EQ(client.Agents.GetConfig(1, "a").map, api::StringMap{});
  fake->PushAnswer(503, "Service Unavailable", R"({"why":"later"})", 15);
  auto r = client.Agents.GetConfig(1, "a");
  EXPECT_EQ(r.map, (api::StringMap{{"why", "later"}}));
  EXPECT_EQ(r.err.text(), "HTTP Status Code: 503 Service Unavailable");
}

// Unlike GetConfig, GetCredentials returns an empty map even when the transport fails.
TEST_F(ClientTest, CredentialsMapIsThereEvenWhenTheRequestFails) {
  fake->PushError("connection refused");
  auto r = client.Hosts.GetCredentials(1, "divoz");
  EXPECT_EQ(r.map, api::StringMap{});
  EXPECT_EQ(r.err.text(), "connection refused");
}

// The first call meets the pushed transport error but is counted all the same. Endpoint "x" has no
// leading slash, so its bytes go under "_". bytes_sent grows by exactly the sum of the three
// bodies.
TEST_F(ClientTest, CountersGrowByEndpointKey) {
  api::Stats before = api::GetStats();
  fake->PushError("connection refused");
  client.Events.Create(api::Event{});
  // std::in_place builds an empty batch, which is sent as "[]" rather than null.
  client.Queries.AddSamples(api::QuerySampleBatch{std::in_place});
  client.MakeRequest("POST", "x", {}, api::Json::object());
  api::Stats after = api::GetStats();
  auto reqs = fake->Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(after.requests, before.requests + 3);
  EXPECT_EQ(after.per_endpoint["events"], before.per_endpoint["events"] + reqs[0].body.size());
  EXPECT_EQ(after.per_endpoint["queries"], before.per_endpoint["queries"] + reqs[1].body.size());
  EXPECT_EQ(after.per_endpoint["_"], before.per_endpoint["_"] + reqs[2].body.size());
  EXPECT_EQ(after.bytes_sent,
            before.bytes_sent + reqs[0].body.size() + reqs[1].body.size() + reqs[2].body.size());
}

// In read-only mode, a call other than GET or HEAD gets a local "200 OK" answer with no error. It
// never reaches the transport or the counters, while the GET that follows is sent.
TEST_F(ClientTest, ReadOnlySendsOnlyGetAndHead) {
  client.read_only = true;
  api::Stats before = api::GetStats();
  auto r = client.Events.Create(api::Event{});
  EXPECT_FALSE(r.err);
  ASSERT_TRUE(r.response);
  EXPECT_EQ(r.response->StatusCode, 200);
  EXPECT_EQ(r.response->Status, "200 OK");
  EXPECT_TRUE(fake->Requests().empty());
  EXPECT_EQ(api::GetStats().requests, before.requests);
  client.Agents.GetConfig(1, "a");
  EXPECT_EQ(fake->Requests().size(), 1u);
}

// With compression off, Content-Encoding is left out and the body is the compact JSON followed by
// "\n".
TEST_F(ClientTest, WithoutGzipTheBodyIsJsonWithNewline) {
  client.gzip_enabled = false;
  client.Events.Create(api::Event{});
  http::Request r = fake->Requests().at(0);
  EXPECT_EQ(HeaderOf(r, "Content-Encoding"), "<absent>");
  EXPECT_EQ(r.body, api::Dump(api::ToJson(api::Event{})) + "\n");
}

// The level is checked while compressing, which comes before sending, so the call fails without
// reaching the transport or the counters.
TEST_F(ClientTest, BadCompressionLevelIsAnErrorAndNotCounted) {
  client.compression_level = 11;
  api::Stats before = api::GetStats();
  auto r = client.Events.Create(api::Event{});
  EXPECT_EQ(r.err.text(), "gzip: invalid compression level: 11");
  EXPECT_TRUE(fake->Requests().empty());
  EXPECT_EQ(api::GetStats().requests, before.requests);
}

TEST_F(ClientTest, TokenNeverInErrorTexts) {
  // The three answers lead to a status error with a body, a redirect error, and a JSON syntax
  // error. None of their texts may contain the token.
  fake->PushAnswer(401, "Unauthorized", R"({"token":"bad"})", 15);
  fake->PushAnswer(302, "Found", "", 0, {{"Location", "http://x/"}});
  fake->PushAnswer(200, "OK", "{bad", 4);
  for (int i = 0; i < 3; ++i) {
    std::optional<api::StringMap> target;
    auto r = client.MakeRequest("POST", "/events", {}, api::Json::object(),
                                api::IntoOptionalMap(target));
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.text().find(kToken), std::string::npos) << r.err.text();
  }
}

}  // namespace
