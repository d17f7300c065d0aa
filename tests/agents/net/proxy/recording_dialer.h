#pragma once
// A dialer that records the addresses it is asked for and fails every dial.

#include <string>
#include <vector>

#include "core/net/dialer.h"

namespace rza::agents::net::proxy {

class RecordingDialer final : public core::net::Dialer {
 public:
  core::errors::Result<core::os::Fd> Dial(std::string_view, std::string_view address,
                                          const core::net::DialContext&) override {
    dialled.emplace_back(address);
    return {{}, core::errors::New("recorded " + std::string(address))};
  }
  std::vector<std::string> dialled;
};

}  // namespace rza::agents::net::proxy
