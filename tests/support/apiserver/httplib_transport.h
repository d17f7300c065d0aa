#pragma once
// A test-only HTTP transport over cpp-httplib's client, for wire tests of
// code written against the transport seam (plain http on loopback only).

#include "agents/common/http/transport.h"

namespace rza::testing::apiserver {

class HttplibTransport final : public agents::common::http::Transport {
 public:
  core::errors::Result<agents::common::http::Response> Do(const agents::common::http::Request& req,
                                                          std::stop_token st) override;
};

}  // namespace rza::testing::apiserver
