/*
 * Turns the kernel's tcp and tcp6 tables into rows of text fields and decodes their address
 * fields. getSocketsData reads one table, keeping the header only for warnings and each later line
 * of ten or more fields as a row. GetProcessSocketData joins a process's two tables, and
 * SelectSockets filters the rows by column. parseAddrFromProc and AddrText turn a local-address
 * field into binding text.
 */
#include "agents/sys/ps/sockets.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "agents/sys/ps/line_reader.h"
#include "agents/sys/ps/text.h"
#include "core/gofmt/strconv.h"
#include "core/netaddr/netaddr.h"
#include "core/os/errno.h"
#include "core/os/fd.h"
#include "log/log.h"

namespace rza::agents::sys::ps {

namespace {

using core::netaddr::IP;
using text::HexDigit;
using text::kSpace;

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  // Splits at runs of kSpace characters, so leading, trailing and repeated white space produce no
  // empty fields.
  while ((i = s.find_first_not_of(kSpace, i)) != std::string_view::npos) {
    size_t j = s.find_first_of(kSpace, i);
    out.emplace_back(s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    i = j;
  }
  return out;
}

}  // namespace

std::vector<SocketRow> getSocketsData(const std::string& path) {
  std::vector<SocketRow> rows;
  core::os::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    log::Debugln("Warning: unable to open", path, ":", core::os::PathError("open", path, errno));
    return rows;
  }
  LineReader in = LineReader::FromFd(fd.fd(), kSocketTableBufferSize);
  std::string_view raw;
  if (in.Next(raw)) {
    std::string header(raw);
    for (int lineno = 1; in.Next(raw); ++lineno) {
      std::vector<std::string> fields = Fields(raw);
      if (fields.size() >= 10) {
        rows.push_back(std::move(fields));
        continue;
      }
      // A line of one or two "0" fields is skipped silently, as a blank line is; any other short
      // line gets a warning.
      bool zeros = !fields.empty() && fields.size() <= 2 &&
                   std::all_of(fields.begin(), fields.end(), [](auto& f) { return f == "0"; });
      if (fields.empty() || zeros) continue;
      log::Warnf("Error parsing {} line {} [{}]->{} with header [{}]: {}", path, lineno,
                 core::gofmt::Quote(raw), text::ListV(fields), core::gofmt::Quote(header), "<nil>");
    }
  }
  return rows;
}

std::vector<SocketRow> GetProcessSocketData(uint64_t pid) {
  std::string base = "/proc/" + std::to_string(pid) + "/net/";
  std::vector<SocketRow> rows = getSocketsData(base + "tcp");
  std::vector<SocketRow> v6 = getSocketsData(base + "tcp6");
  rows.insert(rows.end(), std::make_move_iterator(v6.begin()), std::make_move_iterator(v6.end()));
  return rows;
}

std::vector<SocketRow> SelectSockets(const std::vector<SocketRow>& rows,
                                     const std::map<size_t, std::string>& conditions) {
  std::vector<SocketRow> out;
  for (const SocketRow& row : rows) {
    bool all = std::all_of(conditions.begin(), conditions.end(), [&](const auto& c) {
      // A condition on a column the row lacks fails that row instead of reading past its end; an
      // empty condition map keeps every row.
      return c.first < row.size() && row[c.first] == c.second;
    });
    if (all) out.push_back(row);
  }
  return out;
}

void reverseBytes(uint8_t* p, size_t n) { std::reverse(p, p + n); }

std::optional<IP> parseIPFromProc(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  size_t n = hex.size() / 2;
  if (n != 4 && n != 16) return std::nullopt;
  std::array<uint8_t, 16> b{};
  for (size_t i = 0; i < n; ++i) {
    int hi = HexDigit(hex[2 * i]);
    int lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    b[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  // The table prints each 32-bit word in host order, so reversing every 4-byte group restores
  // network order: "0100007F" parses to 01 00 00 7F and becomes 7F 00 00 01, which is 127.0.0.1.
  for (size_t g = 0; g < n; g += 4) reverseBytes(b.data() + g, 4);
  if (n == 4) return IP::V4(std::span<const uint8_t, 4>(b.data(), 4));
  IP ip;
  ip.bytes = b;
  ip.size = 16;
  return ip;
}

std::optional<ProcAddr> parseAddrFromProc(std::string_view field) {
  size_t colon = field.find(':');
  // Exactly one colon is required, so "0100007F:1F92" splits into address and port, and a field
  // with a second colon is refused.
  if (colon == std::string_view::npos || field.find(':', colon + 1) != std::string_view::npos)
    return std::nullopt;
  auto ip = parseIPFromProc(field.substr(0, colon));
  std::string_view port_hex = field.substr(colon + 1);
  if (!ip) return std::nullopt;
  // The port is parsed in base 16 with a 16-bit limit, so "1F92" gives 8082 and any value above
  // FFFF fails.
  auto [port, err] = core::gofmt::ParseUint(port_hex, 16, 16);
  if (err) return std::nullopt;
  return ProcAddr{*ip, static_cast<uint16_t>(port)};
}

std::string AddrText(const ProcAddr& a) {
  IP ip = a.ip;
  // A 16-byte address is rebuilt through IP::V6 before formatting, and JoinHostPort then adds the
  // decimal port.
  if (ip.size == 16) ip = IP::V6(std::span<const uint8_t, 16>(ip.bytes.data(), 16));
  return core::netaddr::JoinHostPort(core::netaddr::FormatIP(ip), std::to_string(a.port));
}

}  // namespace rza::agents::sys::ps
