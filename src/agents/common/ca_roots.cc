#include "agents/common/ca_roots.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>

#include "core/fault/fault.h"

namespace rza::agents::common {

namespace {
constexpr char kInvalidPEM[] = "invalid PEM";

std::mutex g_root_mu;
bool g_certs_loaded = false;
}  // namespace

int CountPEMCertificates(std::string_view pem) {
  std::unique_ptr<BIO, decltype(&::BIO_free)> bio(
      ::BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), ::BIO_free);
  if (!bio) core::fault::Raise("BIO_new_mem_buf: out of memory");
  int n = 0;
  while (X509* cert = ::PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    ::X509_free(cert);
    ++n;
  }
  // The loop ends on the end of the text or on a block that does not parse.
  ::ERR_clear_error();
  return n;
}

std::string_view LoadCaRootCerts() {
  std::lock_guard<std::mutex> l(g_root_mu);
  if (!g_certs_loaded) {
    if (CountPEMCertificates(EmbeddedRootsPEM()) == 0) core::fault::Raise(kInvalidPEM);
    g_certs_loaded = true;
  }
  return EmbeddedRootsPEM();
}

}  // namespace rza::agents::common
