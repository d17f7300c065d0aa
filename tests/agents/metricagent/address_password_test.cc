// No password of an address in any error or log line: the API's base URL,
// the proxy setting and the Jolokia URL, each with a password and a
// malformed part, through every piece of code that quotes it. libcurl words
// some of these errors itself, from the proxy setting as it was handed over.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "agents/checkin/checkin.h"
#include "agents/common/net_setup.h"
#include "agents/eventreporter/eventreporter.h"
#include "agents/metricagent/jolokia.h"
#include "agents/metricagent/jolokia_url.h"
#include "agents/prof/upload.h"
#include "api-client/client.h"
#include "log/log.h"
#include "stderr_capture.h"
#include "support/scoped_env.h"

namespace rza::agents::metricagent {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kPassword[] = "Hunter2secret";
constexpr uint64_t kHost = 1;
constexpr char kAgent[] = "ro-zavur-azereza";

// Addresses with a mistyped port or a password the parser refuses, one
// elsewhere than loopback (so that requests to it take the proxy), and a
// proxy setting that parses here but that libcurl refuses. What libcurl says
// of it ("Unsupported proxy syntax in '<proxy>'") is libcurl's own wording:
// a libcurl that words or quotes it otherwise fails the wanted text below,
// and the transport's masking must then be checked against the new form.
constexpr char kApiBadPort[] = "https://monitor:Hunter2secret@127.0.0.1:44x3";
constexpr char kApiBadPassword[] = "https://monitor:Hunter2secret%zz@127.0.0.1:443";
constexpr char kApiElsewhere[] = "https://api.example.invalid";
constexpr char kProxyRefusedByCurl[] = "http://agent:Hunter2secret@ex!ample:3128";
constexpr char kProxyRefusedMasked[] = "'http://agent:....@ex!ample:3128'";
constexpr char kApiBadPortMasked[] = "parse \"https://monitor:....@127.0.0.1:44x3/v2/";

// What one use of an address gave: its error text, or the lines its caller logged.
using Use = std::function<std::string(const std::shared_ptr<api_client::Client>&)>;

std::string Text(const core::errors::Error& err) { return err ? err.text() : "<nil>"; }

api_client::Event AnEvent() {
  api_client::Event e;
  e.UUID = "0f7e2f4c-5b8a-4c11-9a0e-5d9f0b1c2d3e";
  e.Host = kHost;
  e.Type = "Database Connection Error";
  return e;
}

struct Case {
  std::string name;
  std::string api_uri;    // the API's base URL
  std::string proxy;      // the proxy setting ("" for none)
  std::string https_env;  // HTTPS_PROXY, for the proxy setting "auto"
  Use use;                // what quotes the address
  std::string want;       // in the error or the lines: the address, masked
};

// The API's requests, each of them built from the base URL.
const Use kGetConfig = [](const std::shared_ptr<api_client::Client>& c) {
  return Text(c->Agents.GetConfig(kHost, kAgent).err);
};
const Use kReportConfig = [](const std::shared_ptr<api_client::Client>& c) {
  return Text(c->Agents.ReportConfig(kHost, kAgent, {}).err);
};
const Use kCredentials = [](const std::shared_ptr<api_client::Client>& c) {
  return Text(c->Hosts.GetCredentials(kHost, "cassandra").err);
};
const Use kQuerySamples = [](const std::shared_ptr<api_client::Client>& c) {
  api_client::QuerySampleBatch batch{{std::make_shared<api_client::QuerySample>()}};
  return Text(c->Queries.AddSamples(batch).err);
};
const Use kProfile = [](const std::shared_ptr<api_client::Client>& c) {
  return Text(agents::prof::ApiSender(*c, kHost, kAgent)("cpu", "profile bytes"));
};
// Callers that log the error in their own words.
const Use kCheckinLine = [](const std::shared_ptr<api_client::Client>& c) {
  checkin::Setup(kAgent, "1.0.0", "built x", c);
  testing::StderrCapture capture;
  checkin::Send(kHost);
  return capture.Take();
};
const Use kEventLine = [](const std::shared_ptr<api_client::Client>& c) {
  testing::StderrCapture capture;
  eventreporter::SendEventToAPI(c->Events, AnEvent());
  return capture.Take();
};
const Use kShutdownEventLine = [](const std::shared_ptr<api_client::Client>& c) {
  testing::StderrCapture capture;
  checkin::SendShutdownEvent(c->Events, kHost, "stopped");
  return capture.Take();
};
// The Jolokia URL the API hands over, parsed, and used through the proxy.
Use JolokiaURL(std::string url) {
  return [url](const std::shared_ptr<api_client::Client>&) { return Text(ParseURL(url).err); };
}
Use JolokiaExchange(std::string url) {
  return [url](const std::shared_ptr<api_client::Client>&) {
    auto [db, err] = NewDivozDB(url);
    if (err) return Text(err);
    return Text(db->Request("version", "", {}).err);
  };
}

TEST(AddressPassword, NeverInAnErrorOrALine) {
  log::SetLevel(log::DEBUG);
  const Case cases[] = {
      // The API's address with a mistyped port, through every kind of request.
      {"configuration fetch", kApiBadPort, "", "", kGetConfig,
       std::string(kApiBadPortMasked) + "hosts/1/agents/ro-zavur-azereza/config\": invalid port "
                                        "\":44x3\" after host"},
      {"configuration report", kApiBadPort, "", "", kReportConfig, kApiBadPortMasked},
      {"credentials", kApiBadPort, "", "", kCredentials, kApiBadPortMasked},
      {"query samples", kApiBadPort, "", "", kQuerySamples, kApiBadPortMasked},
      {"profile upload", kApiBadPort, "", "", kProfile, kApiBadPortMasked},
      {"check-in line", kApiBadPort, "", "", kCheckinLine,
       std::string("checkin failed: ") + kApiBadPortMasked},
      {"event line", kApiBadPort, "", "", kEventLine,
       std::string("error sending event to API: ") + kApiBadPortMasked},
      {"shutdown event line", kApiBadPort, "", "", kShutdownEventLine,
       std::string("could not send shutdown event: ") + kApiBadPortMasked},
      // A password that itself breaks the address.
      {"password the parser refuses", kApiBadPassword, "", "", kGetConfig,
       "parse \"https://monitor:....@127.0.0.1:443/v2/hosts/1/agents/ro-zavur-azereza/config\": "
       "net/url: invalid userinfo"},
      // A proxy setting that parses here but that libcurl refuses and quotes.
      {"request through the proxy setting", kApiElsewhere, kProxyRefusedByCurl, "", kGetConfig,
       std::string("Unsupported proxy syntax in ") + kProxyRefusedMasked},
      {"event line through the proxy setting", kApiElsewhere, kProxyRefusedByCurl, "", kEventLine,
       std::string("error sending event to API: Unsupported proxy syntax in ") +
           kProxyRefusedMasked},
      {"request through the environment's proxy", kApiElsewhere, "auto", kProxyRefusedByCurl,
       kGetConfig, std::string("Unsupported proxy syntax in ") + kProxyRefusedMasked},
      // The Jolokia URL from the API.
      {"Jolokia URL with a mistyped port", kApiElsewhere, "", "",
       JolokiaURL("http://jolokia:Hunter2secret@127.0.0.1:87x8"),
       "\"http://jolokia:....@127.0.0.1:87x8\" is not an URL: parse "
       "\"http://jolokia:....@127.0.0.1:87x8\": invalid port \":87x8\" after host"},
      {"Jolokia URL with a password the parser refuses", kApiElsewhere, "", "",
       JolokiaURL("http://jolokia:Hunter2secret%zz@127.0.0.1:8778"),
       "parse \"http://jolokia:....@127.0.0.1:8778\": net/url: invalid userinfo"},
      {"Jolokia URL with port 0", kApiElsewhere, "", "",
       JolokiaURL("http://jolokia:Hunter2secret@127.0.0.1:0"),
       "invalid Joolokia URL [port]: \"http://jolokia:....@127.0.0.1:0\""},
      {"Jolokia exchange through the proxy setting", kApiElsewhere, kProxyRefusedByCurl, "",
       JolokiaExchange("http://jolokia:Hunter2secret@db.example.invalid:8778"),
       std::string("Get \"http://jolokia:....@db.example.invalid:8778/jolokia/version\": "
                   "Unsupported proxy syntax in ") +
           kProxyRefusedMasked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedEnv env;
    for (const char* name :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
          "SOCKS_SERVER", "ALL_PROXY", "all_proxy", "REQUEST_METHOD"}) {
      env.Set(name, std::nullopt);
    }
    if (!c.https_env.empty()) env.Set("HTTPS_PROXY", c.https_env);
    ASSERT_FALSE(common::NetSetup(c.proxy, false));
    api_client::SetBaseURI(c.api_uri);
    auto client = api_client::NewClient("t0ken");
    const std::string out = c.use(client);
    EXPECT_THAT(out, HasSubstr(c.want));
    EXPECT_THAT(out, Not(HasSubstr(kPassword)));
  }
  ASSERT_FALSE(common::NetSetup("", false));
}

// A proxy setting that cannot be used: the start-up's error.
TEST(AddressPassword, NeverInTheProxySettingsError) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://agent:Hunter2secret@proxy:x",
       "parse \"http://agent:....@proxy:x\": invalid port \":x\" after host"},
      {"http://agent:Hunter2secret%zz@proxy:3128",
       "parse \"http://agent:....@proxy:3128\": net/url: invalid userinfo"},
      {"https://agent:Hunter2 secret@proxy:3128",
       "parse \"https://agent:....@proxy:3128\": net/url: invalid userinfo"},
      {"socks5://agent:Hunter2secret@127.0.0.1:0", "proxy: invalid port in 127.0.0.1:0"},
  };
  for (const auto& [setting, want] : cases) {
    SCOPED_TRACE(setting);
    const core::errors::Error err = common::NetSetup(setting, false);
    EXPECT_EQ(Text(err), want);
  }
}

}  // namespace
}  // namespace rza::agents::metricagent
