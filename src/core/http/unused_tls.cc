#include "core/http/unused_tls.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <string_view>

namespace rza::core::http {

void ReleaseUnusedTlsLibrary() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  // A build that may do TLS through it (alone or among several) keeps it.
  if (info == nullptr || info->ssl_version == nullptr ||
      std::string_view(info->ssl_version).find("GnuTLS") != std::string_view::npos) {
    return;
  }
  using Deinit = void (*)();
  // Looked up, not linked: the library is only ever there as libcurl's
  // dependency, and without it there is nothing to give back.
  auto deinit = reinterpret_cast<Deinit>(dlsym(RTLD_DEFAULT, "gnutls_global_deinit"));
  if (deinit != nullptr) deinit();
}

}  // namespace rza::core::http
