/*
 * Appends one observation as text, the host number (only when above 0), name, value and type
 * letter separated by spaces: host 3, name req, type 't', value 2500 gives "3 req 2.5us t".
 */
#include <charconv>

#include "core/aggregator/encode.h"
#include "core/fault/fault.h"
#include "core/gofmt/gofmt.h"

namespace rza::core::aggregator {

void EncodeObservation(std::string& out, const telemetry::Observation& o) {
  if (o.Host > 0) {
    char num[24];
    auto r = std::to_chars(num, num + sizeof num, o.Host);
    out.append(num, r.ptr);
    out += ' ';
  }
  out += o.Name;
  out += ' ';
  switch (o.Type) {
    case 'c':
    case 'd':
    case 'g':
      out += gofmt::FormatFloat(o.Value, 'f', -1);
      break;
    case 't':
      // Timer values are divided by 1000 and given the "us" suffix.
      out += gofmt::FormatFloat(o.Value / 1000, 'f', -1);
      out += "us";
      break;
    default:
      // Any other type letter is a fault, not a skipped field.
      fault::Raise(std::string("unimplemented type") + static_cast<char>(o.Type));
  }
  out += ' ';
  out += static_cast<char>(o.Type);
}

}  // namespace rza::core::aggregator
