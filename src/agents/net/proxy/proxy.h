#pragma once
// Building dialers from proxy settings: a SOCKS5 proxy URL, or the SOCKS
// variables of the environment with their bypass list.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "agents/net/proxy/dialer.h"
#include "core/errors/error.h"
#include "core/url/url.h"

namespace rza::agents::net::proxy {

// A SOCKS5 dialer for "socks5://[user[:password]@]host[:port]" (or the
// scheme "socks"), reaching the proxy through `forward`; the port defaults
// to 1080. Errors: "proxy: invalid URL" (none, or no host or scheme),
// "proxy: invalid Host <host>", "proxy: invalid port in <host>" (port not
// 1 to 65535), "proxy: unknown scheme: <scheme>". Texts show the host part
// only, never the user information.
core::errors::Result<std::shared_ptr<core::net::Dialer>> FromURL(
    const core::url::URL* u, std::shared_ptr<core::net::Dialer> forward);

// The dialer the environment asks for: the first of SOCKS_SERVER,
// ALL_PROXY and all_proxy that makes a SOCKS5 dialer (a value without
// "://" is taken as "socks://value"; values that fail are skipped), through
// a PerHost with the list of NO_PROXY (or no_proxy) as bypass when there is
// one. Without any, Direct() itself, which callers may compare against.
std::shared_ptr<core::net::Dialer> FromEnvironment();

}  // namespace rza::agents::net::proxy
