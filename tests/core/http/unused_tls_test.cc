// The TLS library libcurl only drags in stays unstarted in a program that
// links the hook, its users can still start it, and libcurl's own TLS works.

#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "support/peer_process.h"
#include "support/temp_dir.h"
#include "support/tls_peer.h"

namespace {

size_t AppendBody(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// An HTTPS GET through libcurl trusting only `ca`; the body, or the error.
std::string HttpsGet(const std::string& url, const std::string& ca) {
  CURL* easy = curl_easy_init();
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, AppendBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  return rc == CURLE_OK ? body : std::string("error: ") + curl_easy_strerror(rc);
}

// The second TLS library's answers while unstarted and once started.
constexpr int kNotStarted = -402;  // its "library in error state"

using Start = int (*)();
using NewCertificate = int (*)(void**);
using FreeCertificate = void (*)(void*);

TEST(UnusedTlsLibrary, StaysUnstartedAndLibcurlStillSpeaksTls) {
  curl_global_init(CURL_GLOBAL_ALL);
  auto start = reinterpret_cast<Start>(dlsym(RTLD_DEFAULT, "gnutls_global_init"));
  auto new_crt = reinterpret_cast<NewCertificate>(dlsym(RTLD_DEFAULT, "gnutls_x509_crt_init"));
  auto free_crt = reinterpret_cast<FreeCertificate>(dlsym(RTLD_DEFAULT, "gnutls_x509_crt_deinit"));
  if (start == nullptr || new_crt == nullptr || free_crt == nullptr) {
    GTEST_SKIP() << "libcurl does not load the second TLS library here";
  }
  const std::string tls_backend = curl_version_info(CURLVERSION_NOW)->ssl_version;
  if (tls_backend.find("GnuTLS") == std::string::npos) {
    // Nothing has started it, so it has built none of its tables.
    void* crt = nullptr;
    EXPECT_EQ(new_crt(&crt), kNotStarted);
  }
  // What the LDAP and RTMP clients (and libcurl built with it) do first.
  ASSERT_EQ(start(), 0);
  void* crt = nullptr;
  ASSERT_EQ(new_crt(&crt), 0);
  free_crt(crt);

  if (!rza::testing::Executable("/usr/bin/openssl")) GTEST_SKIP() << "openssl is not installed";
  rza::testing::TempDir dir;
  const int port = rza::testing::FreeLoopbackPort();
  rza::testing::PeerProcess tls;
  ASSERT_TRUE(rza::testing::StartTlsPeer(tls, "127.0.0.1", port, dir.Path("s_server.log")));
  const std::string body = HttpsGet("https://127.0.0.1:" + std::to_string(port) + "/",
                                    rza::testing::ThrowawayTlsFile("ca.pem"));
  EXPECT_NE(body.find("s_server"), std::string::npos) << body;
}

}  // namespace
