/*
 * Decodes the two aggregator wire formats strictly. Binary batches go through a bounds-checked
 * big-endian Reader in DecodeBatch, which holds the header's length and count to the bytes it was
 * given. BatchStream buffers stream bytes and cuts them into batches by their leading length
 * before handing each to DecodeBatch. Text datagrams are split into lines and fields, and each
 * value must read back to the same text under Go's shortest positional float form. Every failure
 * returns an error with no partial result, and Format prints an observation of either kind.
 */
#include "decode.h"

#include <bit>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/gofmt/gofmt.h"

namespace rza::testing::aggregator {

namespace {
// Header: total length (2 bytes), count (2), host (8), timestamp (4), all big-endian: 2+2+8+4 =
// 16.
constexpr size_t kHeader = 16;
// Each observation: value bits (8), type letter (1), name length (1), then the name bytes.
constexpr size_t kEntry = 10;

// Reads big-endian integers; every read is checked against the end.
class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  size_t Left() const { return b_.size() - pos_; }
  template <class T>
  bool Get(T& v) {
    if (Left() < sizeof(T)) return false;
    v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      // Shifts in one byte at a time, most significant first: bytes 01 02 read into a uint16_t
      // give 0x0102 = 258.
      v = static_cast<T>((v << 8) | static_cast<uint8_t>(b_[pos_ + i]));
    }
    pos_ += sizeof(T);
    return true;
  }
  bool Bytes(size_t n, std::string& out) {
    if (Left() < n) return false;
    out.assign(b_.substr(pos_, n));
    pos_ += n;
    return true;
  }

 private:
  std::string_view b_;
  size_t pos_ = 0;
};

errors::Error Bad(std::string why) { return errors::New("bad batch: " + why); }

bool KnownType(char t) { return kTypeLetters.find(t) != std::string_view::npos; }

// Keeps empty pieces: "a  b" split on ' ' gives "a", "", "b", and "" gives one empty piece, so
// callers can reject doubled, leading or trailing separators.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t i = s.find(sep, start);
    out.push_back(
        s.substr(start, i == std::string_view::npos ? std::string_view::npos : i - start));
    if (i == std::string_view::npos) return out;
    start = i + 1;
  }
}

// A float in Go's shortest positional form, and nothing else: the text must
// be exactly what that form gives for the value it reads as.
bool ParseGoFloat(std::string_view s, double& v) {
  if (s == "NaN") {
    v = std::nan("");
    return true;
  }
  if (s == "+Inf" || s == "-Inf") {
    v = s[0] == '+' ? INFINITY : -INFINITY;
    return true;
  }
  // Only signs, digits and a point get past this, so exponent forms, C's "inf" and any blank are
  // refused before parsing.
  if (s.empty() || s.find_first_not_of("-0123456789.") != std::string_view::npos) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  // The round trip is what enforces the shortest form: "1.50" reads as 1.5, which formats back as
  // "1.5" and so fails; "01" fails the same way.
  return core::gofmt::FormatFloat(v, 'f', -1) == s;
}

errors::Result<Observation> DecodeLine(std::string_view line) {
  using R = errors::Result<Observation>;
  auto bad = [&](std::string why) {
    return R{{}, errors::New("bad line " + core::gofmt::Quote(line) + ": " + why)};
  };
  std::vector<std::string_view> f = Split(line, ' ');
  // Three fields are name, value, type; four put a host first.
  if (f.size() != 3 && f.size() != 4) return bad("want 3 or 4 fields");
  for (auto x : f) {
    if (x.empty()) return bad("empty field");
  }
  Observation o;
  if (f.size() == 4) {
    uint64_t h = 0;
    auto [p, ec] = std::from_chars(f[0].data(), f[0].data() + f[0].size(), h);
    // A leading '0' rules out both host 0 and zero-padded hosts such as "042"; from_chars into an
    // unsigned type also refuses a sign.
    if (ec != std::errc() || p != f[0].data() + f[0].size() || f[0][0] == '0')
      return bad("host is not a decimal above 0");
    o.host = h;
    // Dropping the host lets the rest be indexed as in a three-field line.
    f.erase(f.begin());
  }
  o.name = std::string(f[0]);
  if (f[2].size() != 1 || !KnownType(f[2][0])) return bad("unknown type letter");
  o.type = f[2][0];
  // Kept as sent, suffix included, so Format shows this text rather than the parsed number.
  o.value_text = std::string(f[1]);
  std::string_view num = f[1];
  if (o.type == 't') {
    if (!num.ends_with("us")) return bad("timer value without us");
    num.remove_suffix(2);
  }
  if (!ParseGoFloat(num, o.value)) return bad("value is not a shortest positional float");
  return R{std::move(o), {}};
}
}  // namespace

errors::Result<std::vector<Observation>> DecodeBatch(std::string_view b, size_t limit) {
  using R = errors::Result<std::vector<Observation>>;
  Reader r(b);
  uint16_t total = 0, count = 0;
  uint64_t host = 0;
  uint32_t ts = 0;
  // Each header read is bounds-checked, so any input under 16 bytes fails here.
  if (!r.Get(total) || !r.Get(count) || !r.Get(host) || !r.Get(ts))
    return R{{}, Bad(fmt::format("{} bytes, shorter than the header", b.size()))};
  // The length field must equal the bytes given, which catches truncation and trailing bytes
  // before any observation is read.
  if (total != b.size())
    return R{{}, Bad(fmt::format("length field {} for {} bytes", total, b.size()))};
  if (total > limit) return R{{}, Bad(fmt::format("{} bytes, over the limit {}", total, limit))};
  if (count == 0) return R{{}, Bad("no observations")};
  std::vector<Observation> out;
  // The count is checked against the bytes only by running out of them: a count too high fails
  // inside this loop, one too low leaves bytes for the check after it.
  for (uint16_t i = 0; i < count; ++i) {
    uint64_t bits = 0;
    uint8_t type = 0, len = 0;
    Observation o;
    if (!r.Get(bits) || !r.Get(type) || !r.Get(len) || !r.Bytes(len, o.name))
      return R{{}, Bad(fmt::format("observation {} of {} runs past the end", i + 1, count))};
    if (!KnownType(static_cast<char>(type)))
      return R{{}, Bad(fmt::format("observation {}: unknown type letter {}", i + 1, type))};
    if (len == 0) return R{{}, Bad(fmt::format("observation {}: empty name", i + 1))};
    o.host = host;
    o.ts = ts;
    // The 8 bytes are the double's IEEE 754 bit pattern read big-endian: 3F F0 00 00 00 00 00 00
    // is 1.0.
    o.value = std::bit_cast<double>(bits);
    o.type = static_cast<char>(type);
    out.push_back(std::move(o));
  }
  if (r.Left() != 0)
    return R{{}, Bad(fmt::format("{} bytes after the last observation", r.Left()))};
  return R{std::move(out), {}};
}

errors::Error BatchStream::Feed(std::string_view bytes, std::vector<Observation>& out,
                                std::vector<std::string>& batches) {
  pending_.append(bytes);
  size_t pos = 0;
  // Two bytes are enough to read a length; fewer stay in pending_ for the next Feed.
  while (pending_.size() - pos >= 2) {
    size_t total =
        (static_cast<uint8_t>(pending_[pos]) << 8) | static_cast<uint8_t>(pending_[pos + 1]);
    // Both length checks run as soon as the two length bytes arrive, so a length no batch can have
    // fails without waiting for its bytes.
    if (total < kHeader) return Bad(fmt::format("length field {} below the header size", total));
    if (total > limit_) return Bad(fmt::format("{} bytes, over the limit {}", total, limit_));
    if (pending_.size() - pos < total) break;
    std::string_view batch(pending_.data() + pos, total);
    auto [obs, err] = DecodeBatch(batch, limit_);
    if (err) return err;
    out.insert(out.end(), obs.begin(), obs.end());
    // The raw bytes are copied out, since pending_ is trimmed once the loop ends.
    batches.emplace_back(batch);
    pos += total;
  }
  // Consumed batches are cut only after the loop, so the views taken inside it stay valid; an
  // error return leaves pending_ as it was.
  pending_.erase(0, pos);
  return {};
}

errors::Error BatchStream::End() const {
  if (pending_.empty()) return {};
  return Bad(fmt::format("stream ended {} bytes into a batch", pending_.size()));
}

errors::Result<std::vector<Observation>> DecodeTextDatagram(std::string_view d) {
  using R = errors::Result<std::vector<Observation>>;
  std::vector<Observation> out;
  if (d.empty()) return R{std::move(out), {}};
  // Only one trailing line break is removed: "x 1 g\n\n" leaves an empty last line, which
  // DecodeLine rejects as a single field.
  if (d.back() == '\n') d.remove_suffix(1);
  for (std::string_view line : Split(d, '\n')) {
    auto [o, err] = DecodeLine(line);
    if (err) return R{{}, err};
    out.push_back(std::move(o));
  }
  return R{std::move(out), {}};
}

std::string Format(const Observation& o) {
  // A binary observation has no value_text, so its double is printed in Go's shortest 'g' form:
  // 2.0 gives "2".
  std::string value =
      o.value_text.empty() ? core::gofmt::FormatFloat(o.value, 'g', -1) : o.value_text;
  // An absent host prints as 0 and an absent timestamp as "-".
  return fmt::format("host={} ts={} type={} name={} value={}", o.host ? *o.host : 0,
                     o.ts ? fmt::format("{}", *o.ts) : std::string("-"), o.type, o.name, value);
}

}  // namespace rza::testing::aggregator
