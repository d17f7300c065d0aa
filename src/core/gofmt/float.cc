/*
 * Produces Go's FormatFloat text for the verbs 'e', 'E', 'f', 'g' and 'G'. to_chars writes the
 * value in scientific form, either shortest round-trip (Shortest) or with a fixed count of
 * significant digits (Rounded). FromScientific turns that into a Decimal of bare digits and a
 * point position, and FmtE or FmtF lays those digits out. 'f' with an explicit precision skips
 * Decimal and uses to_chars' fixed form directly.
 */
#include <charconv>
#include <cmath>
#include <string>

#include "core/gofmt/gofmt.h"

namespace rza::core::gofmt {

namespace {
// A decimal value 0.d[0]d[1]... x 10^dp, without trailing zeros; zero has no digits.
struct Decimal {
  std::string d;
  int dp = 0;
};

// Reads the digits and exponent of to_chars' scientific output "d.ddde+XX".
Decimal FromScientific(const char* first, const char* last) {
  Decimal out;
  const char* p = first;
  if (p < last && *p == '-') ++p;
  for (; p < last && *p != 'e'; ++p) {
    if (*p != '.') out.d += *p;
  }
  int exp = 0;
  // from_chars does not accept a leading '+', so the sign character is skipped. For "1.2300e+02"
  // the digits become "123" with exp 2, so dp is 3: 0.123 x 10^3.
  if (p < last && *p == 'e') std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), last, exp);
  while (!out.d.empty() && out.d.back() == '0') out.d.pop_back();
  size_t lead = 0;
  while (lead < out.d.size() && out.d[lead] == '0') ++lead;  // only "0" itself
  out.d.erase(0, lead);
  // Zero ends with no digits once its zeros are stripped, and gets dp 0.
  out.dp = out.d.empty() ? 0 : exp + 1;
  return out;
}

Decimal Shortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return FromScientific(buf, r.ptr);
}

// Rounded to `sig` significant digits (sig >= 1).
Decimal Rounded(double v, int sig) {
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, sig - 1);
  return FromScientific(buf, r.ptr);
}

// Pads with zeros past the available digits and writes the exponent with at least two digits. For
// d "15", dp -4 and prec 1 this gives "1.5e-05".
std::string FmtE(bool neg, const Decimal& d, int prec, char fmt) {
  std::string out;
  if (neg) out += '-';
  int nd = static_cast<int>(d.d.size());
  out += nd == 0 ? '0' : d.d[0];
  if (prec > 0) {
    out += '.';
    int i = 1;
    int m = std::min(nd, prec + 1);
    for (; i < m; ++i) out += d.d[static_cast<size_t>(i)];
    for (; i <= prec; ++i) out += '0';
  }
  out += fmt;
  int exp = nd == 0 ? 0 : d.dp - 1;
  out += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) out += '0';
  out += std::to_string(exp);
  return out;
}

std::string FmtF(bool neg, const Decimal& d, int prec) {
  std::string out;
  if (neg) out += '-';
  int nd = static_cast<int>(d.d.size());
  // The integer part takes the first dp digits and pads with zeros, so d "15" with dp 4 gives
  // "1500"; a value below one gets "0".
  if (d.dp > 0) {
    int m = std::min(nd, d.dp);
    out.append(d.d, 0, static_cast<size_t>(m));
    for (; m < d.dp; ++m) out += '0';
  } else {
    out += '0';
  }
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) {
      // Fraction digit i sits at index dp+i-1. For d "15", dp -4 and prec 6 this reads indexes
      // -4..1, giving ".000015".
      int j = d.dp + i - 1;
      out += (j >= 0 && j < nd) ? d.d[static_cast<size_t>(j)] : '0';
    }
  }
  return out;
}
}  // namespace

std::string FormatFloat(double v, char fmt, int prec) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // signbit rather than v < 0, so negative zero keeps its minus sign.
  bool neg = std::signbit(v);
  double a = std::fabs(v);
  bool shortest = prec < 0;

  switch (fmt) {
    case 'e':
    case 'E': {
      Decimal d = shortest ? Shortest(a) : Rounded(a, prec + 1);
      if (shortest) prec = std::max(static_cast<int>(d.d.size()) - 1, 0);
      return FmtE(neg, d, prec, fmt);
    }
    case 'f': {
      if (!shortest) {
        char buf[512];
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, prec);
        if (r.ec == std::errc()) return std::string(buf, r.ptr);
      }
      Decimal d = Shortest(a);
      // Shortest 'f' shows every digit after the point: nd-dp of them, so 1.5e-05 (d "15", dp -4)
      // prints six places.
      return FmtF(neg, d, std::max(static_cast<int>(d.d.size()) - d.dp, 0));
    }
    case 'g':
    case 'G': {
      // A precision of 0 means one significant digit.
      if (prec == 0) prec = 1;
      Decimal d = shortest ? Shortest(a) : Rounded(a, prec);
      int nd = static_cast<int>(d.d.size());
      if (shortest) prec = nd;
      int eprec = prec;
      // When all the digits sit before the point, the switch to exponent form happens at the digit
      // count rather than at the requested precision.
      if (eprec > nd && nd >= d.dp) eprec = nd;
      if (shortest) eprec = 6;
      int exp = d.dp - 1;
      // With shortest output the cutoff is 6. 1e6 has exp 6 and prints "1e+06", while 123456 has
      // exp 5 and prints "123456".
      if (exp < -4 || exp >= eprec) {
        if (prec > nd) prec = nd;
        return FmtE(neg, d, prec - 1, fmt == 'g' ? 'e' : 'E');
      }
      // Trailing zeros of %g are dropped. Rounded(0.5, 6) yields d "5" with dp 0, so prec becomes
      // 1 and the result is "0.5".
      if (prec > d.dp) prec = nd;
      return FmtF(neg, d, std::max(prec - d.dp, 0));
    }
    default:
      return std::string("%") + fmt;
  }
}

}  // namespace rza::core::gofmt
