// The embedded root bundle holds every certificate of the directory it was
// made from, and nothing else.

#include "agents/common/ca_roots.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace rza::agents::common {
namespace {

TEST(CaRoots, EveryCertificateOfTheSystemPackage) {
  const std::string dir = "/usr/share/ca-certificates/mozilla";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "ca-certificates is not installed";
  int files = 0, certs = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".crt") continue;
    ++files;
    certs += CountPEMCertificates(rza::testing::ReadFile(e.path()));
  }
  EXPECT_GT(files, 100);
  EXPECT_EQ(CountPEMCertificates(EmbeddedRootsPEM()), certs);
  // Only PEM blocks: the text begins with one and ends with a line break.
  EXPECT_TRUE(EmbeddedRootsPEM().starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_TRUE(EmbeddedRootsPEM().ends_with("-----END CERTIFICATE-----\n"));
}

TEST(CaRoots, LoadChecksOnceAndGivesTheBundle) {
  EXPECT_EQ(LoadCaRootCerts().data(), EmbeddedRootsPEM().data());
  EXPECT_EQ(LoadCaRootCerts().size(), EmbeddedRootsPEM().size());
}

TEST(CaRoots, CountPEM) {
  EXPECT_EQ(CountPEMCertificates(""), 0);
  EXPECT_EQ(CountPEMCertificates("not a certificate"), 0);
  EXPECT_EQ(CountPEMCertificates("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
            0);
}

}  // namespace
}  // namespace rza::agents::common
