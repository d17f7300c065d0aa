// The Jolokia client against the real Jolokia library (the project's peer),
// and against a fake for the malformed answers Jolokia never sends.

#include "agents/metricagent/jolokia.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "agents/metricagent/jolokia_peer.h"
#include "core/fault/fault.h"
#include "support/loopback_http.h"

namespace http = rza::core::http;
namespace ma = rza::agents::metricagent;
using rza::testing::JolokiaPeer;
using rza::testing::LoopbackHttpServer;
using rza::testing::RawHttpServer;
using testing::HasSubstr;
using testing::Not;
using namespace std::chrono_literals;

namespace {

constexpr char kCqlRead[] = "org.apache.cassandra.metrics:type=CQL,name=*";

std::shared_ptr<ma::DivozDB> Connect(const std::string& url) {
  auto [db, err] = ma::NewDivozDB(url);
  EXPECT_FALSE(err) << err.text();
  return db;
}

class JolokiaPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = new JolokiaPeer(); }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  void SetUp() override {
    if (!JolokiaPeer::Available()) GTEST_SKIP() << "Jolokia peer not built (javac or jars missing)";
    ASSERT_NE(peer_->port(), 0) << "Jolokia peer did not start";
    http::SetSettings(http::Settings{});
  }
  void TearDown() override { http::SetSettings(http::Settings{}); }

  static JolokiaPeer* peer_;
};
JolokiaPeer* JolokiaPeerTest::peer_ = nullptr;

TEST_F(JolokiaPeerTest, VersionAnswersTheConnectionTest) {
  auto db = Connect(peer_->Url());
  auto [answer, err] = db->Request("version", "");
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(answer.request, (nlohmann::json{{"type", "version"}}));
  EXPECT_EQ(answer.value.at("agent"), "1.7.1");
  EXPECT_TRUE(answer.value.contains("protocol"));
}

TEST_F(JolokiaPeerTest, PatternReadKeysMBeansAsJolokiaPrintsThem) {
  auto db = Connect(peer_->Url());
  auto [answer, err] =
      db->Request("read", "org.apache.cassandra.metrics:type=Cache,scope=*,name=*");
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(answer.request.at("mbean"), "org.apache.cassandra.metrics:name=*,scope=*,type=Cache");
  const auto& hits =
      answer.value.at("org.apache.cassandra.metrics:name=Hits,scope=KeyCache,type=Cache");
  EXPECT_EQ(hits.at("Count"), 900);
  EXPECT_EQ(hits.at("RateUnit"), "events/second");
}

TEST_F(JolokiaPeerTest, ErrorsInsideAnOkAnswerAreInnerStatuses) {
  auto db = Connect(peer_->Url());
  // Jolokia answers HTTP 200 with the failure inside the body.
  EXPECT_EQ(db->Request("read", "org.apache.cassandra.metrics:type=Nope,name=X").err.text(),
            "inner HTTP 404");
  EXPECT_EQ(db->Request("nosuchverb", "").err.text(), "inner HTTP 400");
}

TEST_F(JolokiaPeerTest, DenyAllPolicyIsAnInner403) {
  JolokiaPeer denying({"--deny-all"});
  ASSERT_NE(denying.port(), 0);
  auto db = Connect(denying.Url());
  EXPECT_EQ(db->Request("read", kCqlRead).err.text(), "inner HTTP 403");
}

TEST_F(JolokiaPeerTest, BasicAuthenticationAndNoPasswordInErrors) {
  JolokiaPeer guarded({"--auth", "monitor:s3cret"});
  ASSERT_NE(guarded.port(), 0);
  auto [answer, err] = Connect(guarded.Url("monitor:s3cret"))->Request("read", kCqlRead);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(answer.value.size(), 5u);

  auto wrong = Connect(guarded.Url("monitor:s3cretX"));
  EXPECT_EQ(wrong->Request("read", kCqlRead).err.text(), "HTTP 401");
  EXPECT_EQ(wrong->String(), "http://monitor:....@127.0.0.1:" + std::to_string(guarded.port()));
  EXPECT_EQ(Connect(guarded.Url())->Request("read", kCqlRead).err.text(), "HTTP 401");
  EXPECT_EQ(Connect(guarded.Url("monitor"))->Request("read", kCqlRead).err.text(), "HTTP 401");
}

TEST_F(JolokiaPeerTest, SlowAnswerEndsWithTheTransportLimit) {
  JolokiaPeer slow({"--slow-ms", "3000"});
  ASSERT_NE(slow.port(), 0);
  http::Settings s;
  s.response_header_timeout = 300ms;
  http::SetSettings(s);
  auto db = Connect(slow.Url("monitor:s3cret"));
  EXPECT_EQ(db->Request("version", "").err.text(),
            "Get \"http://monitor:....@127.0.0.1:" + std::to_string(slow.port()) +
                "/jolokia/version\": timeout awaiting response headers");
}

TEST(JolokiaClient, EndpointDownNamesTheMaskedUrl) {
  int port;
  {
    LoopbackHttpServer gone;
    gone.Start();
    port = gone.port();
  }
  auto db = Connect("http://monitor:s3cret@127.0.0.1:" + std::to_string(port));
  auto err = db->Request("read", kCqlRead).err;
  EXPECT_EQ(err.text(), "Get \"http://monitor:....@127.0.0.1:" + std::to_string(port) +
                            "/jolokia/read/org.apache.cassandra.metrics:type=CQL,name=%2A\": dial "
                            "tcp 127.0.0.1:" +
                            std::to_string(port) + ": connect: connection refused");
}

// A fake that answers with the status and body the test sets.
class FakeAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get(R"(/jolokia/.*)", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> l(mu_);
      res.status = status_;
      if (!location_.empty()) res.set_header("Location", location_);
      res.set_content(body_, "text/plain");
    });
    server_.Start();
    // A transport of its own, closed with the connection before the server stops.
    auto [db, err] = ma::NewDivozDB(server_.Url(), http::NewCurlTransport());
    ASSERT_FALSE(err);
    db_ = db;
  }
  void TearDown() override { db_.reset(); }
  void Answer(int status, std::string body, std::string location = "") {
    std::lock_guard<std::mutex> l(mu_);
    status_ = status;
    body_ = std::move(body);
    location_ = std::move(location);
  }

  LoopbackHttpServer server_;
  std::shared_ptr<ma::DivozDB> db_;
  std::mutex mu_;
  int status_ = 200;
  std::string body_, location_;
};

TEST_F(FakeAnswers, ChecksOfTheAnswerInOrder) {
  const std::string ok_rest = R"("request":{"type":"read"},"value":{"Value":1})";
  // An attribute `depth` arrays deep, in the answer's object and its value.
  auto nested = [](size_t depth) {
    return R"({"status":200,"request":{"type":"read"},"value":{"Value":)" +
           std::string(depth, '[') + "1" + std::string(depth, ']') + "}}";
  };
  const std::pair<std::string, std::string> cases[] = {
      {"", "empty body"},
      {"[1,2]", "json: cannot unmarshal array into an object"},
      {"\"text\"", "json: cannot unmarshal string into an object"},
      {"null", "blank response"},
      {"{}", "blank response"},
      {R"({"value":{"a":1}})", "response lacks status element"},
      {R"({"status":null,"value":{"a":1}})", "response lacks status element"},
      {R"({"status":"200"})", "response status element is not a number"},
      {R"({"status":404,"error":"not found"})", "inner HTTP 404"},
      {R"({"status":200.5})", "inner HTTP 200.5"},
      {R"({"status":200})", "malformed response [request element missing]"},
      {R"({"status":200,"request":null})", "malformed response [request element missing]"},
      {R"({"status":200,"request":{},"value":{"a":1}})", "malformed response [request element]"},
      {R"({"status":200,"request":[1],"value":{"a":1}})", "malformed response [request element]"},
      {R"({"status":200,"request":{"type":"read"}})", "malformed response [value element missing]"},
      {R"({"status":200,"request":{"type":"read"},"value":null})",
       "malformed response [value element missing]"},
      {R"({"status":200,"request":{"type":"read"},"value":{}})",
       "malformed response [value element]"},
      {R"({"status":200,"request":{"type":"read"},"value":7})",
       "malformed response [value element]"},
      // Only the first JSON value is read: what follows it does not matter.
      {"{\"status\":200," + ok_rest + "} {\"broken", "<nil>"},
      {"{\"status\":200.0,\"timestamp\":1," + ok_rest + "}\n\n", "<nil>"},
      // Printing a value recurses once per level: nesting is bounded.
      {nested(98), "<nil>"},
      {nested(99), "json: exceeded max depth of 100: value nested too deeply"},
      {nested(300000), "json: exceeded max depth of 100: value nested too deeply"},
  };
  for (const auto& [body, want] : cases) {
    Answer(200, body);
    auto [answer, err] = db_->Request("read", kCqlRead);
    EXPECT_EQ(err.text(), want) << body;
  }
  // A body cut inside its first value fails with the decoder's text.
  Answer(200, R"({"status":200,"request":{"ty)");
  EXPECT_THAT(db_->Request("read", kCqlRead).err.text(), HasSubstr("parse error"));
  Answer(200, "   ");
  EXPECT_THAT(db_->Request("read", kCqlRead).err.text(), HasSubstr("parse error"));
}

TEST_F(FakeAnswers, HttpStatusAndRedirects) {
  Answer(500, "{\"status\":200}");
  EXPECT_EQ(db_->Request("version", "").err.text(), "HTTP 500");
  // A redirect is never followed.
  Answer(302, "", "http://127.0.0.1:1/elsewhere");
  EXPECT_EQ(db_->Request("version", "").err.text(),
            "Get \"" + server_.Url("/jolokia/version") + "\": HTTP redirects attempted");
  Answer(301, "", "/jolokia/version2");
  EXPECT_THAT(db_->Request("version", "").err.text(), HasSubstr("HTTP redirects attempted"));
  // Without a Location there is nothing to follow: just a status.
  Answer(302, "");
  EXPECT_EQ(db_->Request("version", "").err.text(), "HTTP 302");
}

// Reads given together come back as the endpoint answered them; only the
// exchange's own failures are errors, and the checks are the caller's.
TEST_F(FakeAnswers, RepliesOfReadsGivenTogetherAreUnchecked) {
  Answer(500, R"({"status":200})");
  auto replies = db_->RequestAll("read", {kCqlRead, kCqlRead});
  ASSERT_EQ(replies.size(), 2u);
  for (const auto& [reply, err] : replies) {
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"({"status":200})");
    EXPECT_EQ(ma::CheckAnswer(reply).err.text(), "HTTP 500");
  }
  Answer(200, R"({"status":200,"request":{"type":"read"},"value":{"Value":1}})");
  auto [answer, err] = ma::CheckAnswer(db_->RequestAll("read", {kCqlRead}).at(0).value);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(answer.value, (nlohmann::json{{"Value", 1}}));

  Answer(302, "", "http://127.0.0.1:1/elsewhere");
  EXPECT_EQ(db_->RequestAll("read", {kCqlRead}).at(0).err.text(),
            "Get \"" + server_.Url("/jolokia/read/org.apache.cassandra.metrics:type=CQL,name=%2A") +
                "\": HTTP redirects attempted");
}

TEST(JolokiaClient, WireFormOfARead) {
  const std::string body = R"({"status":200,"request":{"a":1},"value":{"Count":1}})";
  RawHttpServer raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body);
  const std::string port = std::to_string(raw.port());
  const std::string host = "Host: 127.0.0.1:" + port + "\r\n";
  auto db = Connect("http://127.0.0.1:" + port);
  ASSERT_FALSE(
      db->Request("read", "org.apache.cassandra.metrics:type=Cache,scope=*,name=* x\"").err);
  EXPECT_EQ(raw.last_request(),
            "GET /jolokia/read/org.apache.cassandra.metrics:type=Cache,scope=%2A,name=%2A%20x%22 "
            "HTTP/1.1\r\n" +
                host + "\r\n");

  ASSERT_FALSE(Connect("http://monitor:s3cret@127.0.0.1:" + port)->Request("version", "").err);
  EXPECT_EQ(raw.last_request(), "GET /jolokia/version HTTP/1.1\r\n" + host +
                                    "Authorization: Basic bW9uaXRvcjpzM2NyZXQ=\r\n\r\n");
  // A base URL with a lone "?" keeps it, as an empty query.
  ASSERT_FALSE(Connect("http://127.0.0.1:" + port + "?")->Request("version", "").err);
  EXPECT_EQ(raw.last_request(), "GET /jolokia/version? HTTP/1.1\r\n" + host + "\r\n");
  // A user with no password sends an empty one.
  ASSERT_FALSE(Connect("http://monitor@127.0.0.1:" + port)->Request("version", "").err);
  EXPECT_THAT(raw.last_request(), HasSubstr("Authorization: Basic bW9uaXRvcjo=\r\n"));
}

// Records the requests handed to the transport and answers them well.
class RecordingTransport final : public http::Transport {
 public:
  rza::core::errors::Result<http::Response> Do(const http::Request& req, std::stop_token) override {
    std::lock_guard<std::mutex> l(mu_);
    seen.push_back(req);
    events.push_back("exchange");
    http::Response r;
    r.status = 200;
    r.body = R"({"status":200,"request":{"a":1},"value":{"Count":1}})";
    return {r, {}};
  }
  std::mutex mu_;
  std::vector<http::Request> seen;
  std::vector<std::string> events;
};

TEST(JolokiaClient, ExchangesRunInsideTheJoinedNamespace) {
  auto transport = std::make_shared<RecordingTransport>();
  ma::SetNetNamespaceEnter([&] {
    transport->events.push_back("enter");
    return rza::core::errors::Result<ma::NetNamespaceScope>{
        {4026532111, [&] { transport->events.push_back("release"); }}, {}};
  });
  auto [db, err] = ma::NewDivozDB("http://monitor:s3cret@127.0.0.1:8778", transport);
  ASSERT_FALSE(err);
  ASSERT_FALSE(db->Request("version", "").err);
  ma::SetNetNamespaceEnter(nullptr);

  EXPECT_EQ(transport->events,
            (std::vector<std::string>{"enter", "release", "enter", "exchange", "release"}));
  ASSERT_EQ(transport->seen.size(), 1u);
  const auto& req = transport->seen[0];
  EXPECT_EQ(req.net_namespace, 4026532111u);
  EXPECT_EQ(req.url, "http://127.0.0.1:8778/jolokia/version");  // credentials only as Basic
  EXPECT_EQ(req.basic_user, "monitor");
  EXPECT_EQ(req.basic_password, "s3cret");
  EXPECT_EQ(req.timeout, std::chrono::milliseconds(60000));
  EXPECT_EQ(req.max_body_size, 16u << 20);
}

// Reads given together enter the namespace once, and all of them go out
// from there.
TEST(JolokiaClient, ReadsGivenTogetherShareOneStayInTheNamespace) {
  auto transport = std::make_shared<RecordingTransport>();
  ma::SetNetNamespaceEnter([&] {
    transport->events.push_back("enter");
    return rza::core::errors::Result<ma::NetNamespaceScope>{
        {4026532111, [&] { transport->events.push_back("release"); }}, {}};
  });
  auto [db, err] = ma::NewDivozDB("http://127.0.0.1:8778", transport);
  ASSERT_FALSE(err);
  transport->events.clear();
  auto answers = db->RequestAll("read", {"a:type=X", "b:type=Y", "c:type=Z"});
  ma::SetNetNamespaceEnter(nullptr);

  ASSERT_EQ(answers.size(), 3u);
  for (const auto& a : answers) EXPECT_FALSE(a.err) << a.err.text();
  EXPECT_EQ(transport->events,
            (std::vector<std::string>{"enter", "exchange", "exchange", "exchange", "release"}));
  ASSERT_EQ(transport->seen.size(), 3u);
  EXPECT_EQ(transport->seen[2].url, "http://127.0.0.1:8778/jolokia/read/c:type=Z");
  for (const auto& req : transport->seen) EXPECT_EQ(req.net_namespace, 4026532111u);
}

TEST(JolokiaClient, ThreadOutsideTheJoinedNamespaceSendsNothing) {
  auto transport = std::make_shared<RecordingTransport>();
  ma::SetNetNamespaceEnter([&] {
    transport->events.push_back("enter");
    return rza::core::errors::Result<ma::NetNamespaceScope>{
        {0, [&] { transport->events.push_back("release"); }},
        rza::core::errors::New("cannot enter the network namespace of PID 4242: operation not "
                               "permitted")};
  });
  auto [db, err] = ma::NewDivozDB("http://monitor:s3cret@127.0.0.1:8778", transport);
  ASSERT_FALSE(err);
  auto [answer, rerr] = db->Request("version", "");
  ma::SetNetNamespaceEnter(nullptr);

  EXPECT_EQ(rerr.text(),
            "Get \"http://monitor:....@127.0.0.1:8778/jolokia/version\": cannot enter the network "
            "namespace of PID 4242: operation not permitted");
  EXPECT_TRUE(transport->seen.empty());
  EXPECT_EQ(transport->events, (std::vector<std::string>{"enter", "release", "enter", "release"}));
}

TEST(JolokiaClient, ClearedConnectionIsAFault) {
  auto [db, err] = ma::NewDivozDB("http://127.0.0.1:8778", std::make_shared<RecordingTransport>());
  ASSERT_FALSE(err);
  EXPECT_EQ(db->String(), "http://127.0.0.1:8778");
  db->Clear();
  EXPECT_FALSE(db->Valid());
  try {
    (void)db->Request("version", "");
    ADD_FAILURE() << "no fault";
  } catch (const rza::core::fault::Fault& f) {
    EXPECT_STREQ(f.what(), "Request(): access to closed/uninitialized divozDB");
  }
  try {
    db->String();
    ADD_FAILURE() << "no fault";
  } catch (const rza::core::fault::Fault& f) {
    EXPECT_STREQ(f.what(), "String(): access to uninitialized divozDB");
  }
}

TEST(JolokiaClient, BadBaseUrlIsParseURLsError) {
  auto [db, err] = ma::NewDivozDB("http://u:s3cret@127.0.0.1:8778/");
  EXPECT_EQ(db, nullptr);
  EXPECT_EQ(err.text(), "invalid Joolokia URL: \"http://u:....@127.0.0.1:8778/\"");
}

}  // namespace
