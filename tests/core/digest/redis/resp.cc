/*
 * Parses one RESP2 value from a byte string into a Resp tree. Reader keeps the input view and a
 * position that each step advances. Read takes the type byte and the header line up to CRLF. It
 * then stores the line, parses it as a number, reads a length-counted bulk payload, or recurses
 * into array elements, with depth capped at kMaxDepth. ParseResp fails unless the value ends
 * exactly at the end of the input.
 */
#include "resp.h"

#include <charconv>

namespace rza::testing::redis {
namespace {

constexpr int kMaxDepth = 16;

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  bool done() const { return pos_ == in_.size(); }

  core::errors::Error Read(Resp& out, int depth) {
    if (depth > kMaxDepth) return core::errors::New("resp: nested too deep");
    if (done()) return core::errors::New("resp: unexpected end");
    char type = in_[pos_++];
    std::string_view line;
    if (auto err = readLine(line)) return err;
    switch (type) {
      case '+':
        out.kind = Resp::Kind::kSimple;
        out.text = line;
        return {};
      case '-':
        out.kind = Resp::Kind::kError;
        out.text = line;
        return {};
      case ':':
        out.kind = Resp::Kind::kInteger;
        return parseInt(line, out.integer);
      case '$':
        return readBulk(line, out);
      case '*':
        return readArray(line, out, depth);
      default:
        return core::errors::New("resp: unknown type byte");
    }
  }

 private:
  core::errors::Error readLine(std::string_view& line) {
    size_t end = in_.find("\r\n", pos_);
    if (end == std::string_view::npos) return core::errors::New("resp: line without end");
    line = in_.substr(pos_, end - pos_);
    pos_ = end + 2;
    return {};
  }

  static core::errors::Error parseInt(std::string_view s, int64_t& v) {
    // from_chars accepts a leading minus but no plus sign or blanks, and the whole field must be
    // consumed, so "12x" or an empty field fails.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return core::errors::New("resp: bad number");
    return {};
  }

  core::errors::Error readBulk(std::string_view line, Resp& out) {
    int64_t n = 0;
    if (auto err = parseInt(line, n)) return err;
    if (n < 0) {
      out.kind = Resp::Kind::kNil;
      return {};
    }
    size_t left = in_.size() - pos_;
    // The payload is read by its length, not up to a CRLF, and one CRLF must follow it. Example:
    // "$3\r\nget\r\n" leaves 5 bytes after the header; 3 fit and the 2 after them are CRLF, so
    // pos_ moves 5. Checking n against left first keeps left - n from wrapping.
    if (static_cast<uint64_t>(n) > left || left - n < 2 || in_.substr(pos_ + n, 2) != "\r\n") {
      return core::errors::New("resp: bulk string overruns the input");
    }
    out.kind = Resp::Kind::kBulk;
    out.text = in_.substr(pos_, n);
    pos_ += n + 2;
    return {};
  }

  core::errors::Error readArray(std::string_view line, Resp& out, int depth) {
    int64_t n = 0;
    if (auto err = parseInt(line, n)) return err;
    if (n < 0) {
      out.kind = Resp::Kind::kNil;
      return {};
    }
    // Every element takes at least three bytes, so a count beyond that is a lie.
    if (static_cast<uint64_t>(n) > (in_.size() - pos_) / 3) {
      return core::errors::New("resp: array longer than the input");
    }
    out.kind = Resp::Kind::kArray;
    // The count check above bounds this resize by the input size, so a huge count fails before
    // anything is allocated.
    out.items.resize(n);
    for (Resp& item : out.items) {
      if (auto err = Read(item, depth + 1)) return err;
    }
    return {};
  }

  std::string_view in_;
  size_t pos_ = 0;
};

}  // namespace

core::errors::Result<Resp> ParseResp(std::string_view in) {
  Reader r(in);
  Resp v;
  if (auto err = r.Read(v, 0)) return {{}, err};
  if (!r.done()) return {{}, core::errors::New("resp: bytes after the value")};
  return {std::move(v), {}};
}

}  // namespace rza::testing::redis
