#pragma once
// The network set-up of start-up: the process-wide HTTP transport through
// which the API client and the Jolokia client make every request, with its
// time-outs, its proxy and, optionally, the embedded root certificates.
//
// Start-up ends the process when it fails:
//   if (auto err = common::NetSetup(proxy_uri, override_os_certs))
//     common::Fatalln(4, "bad proxy:", err);

#include <string_view>

#include "core/errors/error.h"

namespace rza::agents::common {

// `some_proxy` is the option proxy-uri ("", "auto", http(s)://, socks5://,
// socks://; see ChooseProxy); `override_certs` the option override-os-certs:
// trust the embedded roots only, not the system's. Run once, before any
// request. On an error nothing is installed (the transport keeps its
// settings); the error text never shows the proxy's password.
core::errors::Error NetSetup(std::string_view some_proxy, bool override_certs);

}  // namespace rza::agents::common
