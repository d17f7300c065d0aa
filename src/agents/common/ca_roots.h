#pragma once
// The public root certificates carried in the program, trusted instead of
// the system's when the option override-os-certs is set. The bundle is made
// at build time from Debian's ca-certificates.

#include <string_view>

namespace rza::agents::common {

// Every certificate of the bundle, PEM blocks one after another.
std::string_view EmbeddedRootsPEM();

// The bundle checked once per process: the first call parses it and raises
// the fault "invalid PEM" when it yields no certificate; every call returns
// it. Loading it is serialised.
std::string_view LoadCaRootCerts();

// Number of certificates in a PEM text (what LoadCaRootCerts checks).
int CountPEMCertificates(std::string_view pem);

}  // namespace rza::agents::common
