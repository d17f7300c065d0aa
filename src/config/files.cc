// JSON configuration files: one object whose members name options.

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/gofmt/gofmt.h"
#include "core/os/errno.h"
#include "core/os/fd.h"

namespace rza::config {

namespace {
constexpr char kNotAnObject[] = "json: cannot unmarshal {} into an object of options";
constexpr char kTooDeep[] = "json: exceeded max depth of {}: value nested too deeply";
// Arrays and objects within one another, the file's object included. No
// option takes a nested value; the limit leaves unknown members room and
// bounds the recursion that turns a member into text.
constexpr int kMaxNesting = 100;

struct TooDeep {};

// Parses `data`, refusing values nested deeper than kMaxNesting before they
// are built (the parser itself does not recurse).
nlohmann::json ParseBounded(const std::string& data) {
  return nlohmann::json::parse(
      data, [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        // `depth` counts the enclosing values of the one that starts here.
        bool opens = event == nlohmann::json::parse_event_t::object_start ||
                     event == nlohmann::json::parse_event_t::array_start;
        if (opens && depth >= kMaxNesting) throw TooDeep{};
        return true;
      });
}

// A member's value as the text an option is given. Numbers take the
// floating-point form, so 1000000 becomes 1e+06: integer options of a million
// or more must be written as strings.
std::string JsonText(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      return v.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return core::gofmt::FloatV(v.get<double>());
    case nlohmann::json::value_t::null:
      return "<nil>";
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ' ';
        out += JsonText(v[i]);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ' ';
        first = false;
        out += k + ":" + JsonText(e);
      }
      return out + "]";
    }
    default:
      return "";
  }
}

// The whole file; false when it cannot be read.
bool ReadAll(int fd, std::string& out) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}
}  // namespace

core::errors::Error Config::ReadFiles() {
  // The list as it stands now: a file may set config-file itself, which
  // must not change which files this pass reads (nor where it cuts them).
  const std::string list = ConfigFile;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    std::string path = list.substr(start, comma == std::string::npos ? comma : comma - start);
    if (auto err = ReadFile(path)) return err;
    if (comma == std::string::npos) return {};
    start = comma + 1;
  }
}

core::errors::Error Config::ReadFile(const std::string& path) {
  core::os::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // A missing default file is normal; a file named by the user must exist.
    if (table_.IsSet("config-file")) return core::os::PathError("open", path, errno);
    return {};
  }
  std::string data;
  bool ok = ReadAll(fd.fd(), data);
  fd.Close();
  if (!ok) return {};
  nlohmann::json doc;
  try {
    doc = ParseBounded(data);
  } catch (const nlohmann::json::exception& e) {
    return core::errors::New(e.what());
  } catch (const TooDeep&) {
    return core::errors::New(fmt::format(kTooDeep, kMaxNesting));
  }
  if (!doc.is_object()) return core::errors::New(fmt::format(kNotAnObject, doc.type_name()));
  for (const auto& [name, value] : doc.items()) {
    if (table_.IsSet(name)) continue;
    auto err = table_.Set(name, JsonText(value));
    if (err && !err.Is(kNoSuchFlag)) return err;
  }
  return {};
}

}  // namespace rza::config
