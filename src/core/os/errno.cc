#include "core/os/errno.h"

#include <cctype>
#include <cstring>

namespace rza::core::os {

std::string Strerror(int err) {
  char buf[256];
  // GNU strerror_r: returns the message, which may or may not be in buf.
  return ::strerror_r(err, buf, sizeof buf);
}

std::string ErrnoText(int err) {
  std::string text = Strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

errors::Error PathError(std::string_view op, std::string_view path, int err) {
  return PathError(op, path, ErrnoText(err));
}

errors::Error PathError(std::string_view op, std::string_view path, std::string_view message) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += message;
  return errors::Error(std::move(text));
}

}  // namespace rza::core::os
