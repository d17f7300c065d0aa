#pragma once
// A small client of the local syslog service: each line becomes one message
// "<6>Jan _2 15:04:05 tag[pid]: line" (priority 6: facility 0, severity
// informational) on the first local socket that accepts, tried as datagram
// sockets first, then as stream sockets. A failed send reconnects once and
// sends again.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/error.h"
#include "core/os/fd.h"
#include "log/logger.h"

namespace rza::log {

// The local sockets, in the order they are tried.
inline constexpr std::string_view kSyslogPaths[] = {"/dev/log", "/var/run/syslog", "/var/run/log"};

// The error when no local socket accepts.
inline constexpr char kSyslogDeliveryError[] = "Unix syslog delivery error";

class SyslogDestination final : public Destination {
 public:
  ~SyslogDestination() override;

  // Connects to the first of `paths` that accepts.
  static core::errors::Result<std::unique_ptr<SyslogDestination>> Dial(
      std::string tag, std::span<const std::string_view> paths = kSyslogPaths);

  void WriteLine(std::string_view line) override;

 private:
  SyslogDestination(std::string tag, std::vector<std::string> paths);
  core::errors::Error Connect();
  bool Send(std::string_view line);

  std::string tag_;
  std::vector<std::string> paths_;
  core::os::Fd fd_;
  std::string msg_;  // reused for every message
};

}  // namespace rza::log
