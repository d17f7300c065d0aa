#pragma once

namespace rza::core::http {

// libcurl's own dependencies (its RTMP and LDAP support) load a second TLS
// library whose constructor builds its certificate-syntax tables, about
// 110 KB of heap that stays resident for the whole run, though nothing calls
// that library: the transport speaks only HTTP and HTTPS, through the TLS
// library libcurl was built with. This gives that state back. It does
// nothing when that library is not loaded, when libcurl uses it, or when
// someone else holds it initialised (its initialisation is counted).
void ReleaseUnusedTlsLibrary();

}  // namespace rza::core::http
