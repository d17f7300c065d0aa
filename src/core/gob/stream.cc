#include "core/gob/stream.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace rza::core::gob {

namespace {
// "gob: encoded unsigned integer out of range": a count byte above eight.
constexpr std::string_view kErrBadUint = "gob: encoded unsigned integer out of range";
constexpr size_t kUint64Size = 8;
// The first allocation for a message's bytes.
constexpr size_t kFirstChunk = size_t{64} << 10;
}  // namespace

errors::Result<size_t> MemorySource::Read(char* p, size_t n) {
  size_t k = std::min(n, data_.size());
  std::memcpy(p, data_.data(), k);
  data_.remove_prefix(k);
  return {k, {}};
}

bool MessageStream::Fail(std::string text) {
  if (!err_) err_ = errors::New(std::move(text));
  return false;
}

bool MessageStream::Fill() {
  auto [n, err] = src_.Read(buf_, sizeof buf_);
  if (err) {
    if (!err_) err_ = err;
    return false;
  }
  buf_pos_ = 0;
  buf_len_ = n;
  return n > 0;
}

// Reads exactly n bytes; a short stream is "unexpected EOF" unless the source
// reported an error of its own.
bool MessageStream::ReadRaw(char* p, size_t n) {
  while (n > 0) {
    if (buf_pos_ == buf_len_) {
      // Large reads go straight into the destination.
      if (n >= sizeof buf_) {
        auto [k, err] = src_.Read(p, n);
        if (err) {
          if (!err_) err_ = err;
          return false;
        }
        if (k == 0) return Fail(std::string(kUnexpectedEOF));
        p += k;
        n -= k;
        continue;
      }
      if (!Fill()) return Failed() ? false : Fail(std::string(kUnexpectedEOF));
    }
    size_t k = std::min(n, buf_len_ - buf_pos_);
    std::memcpy(p, buf_ + buf_pos_, k);
    buf_pos_ += k;
    p += k;
    n -= k;
  }
  return true;
}

bool MessageStream::Next(bool between_values) {
  msg_.clear();
  pos_ = 0;
  // The count: its first byte may be the clean end of the stream.
  if (buf_pos_ == buf_len_ && !Fill()) {
    if (Failed()) return false;
    return Fail(std::string(between_values ? kEOF : kUnexpectedEOF));
  }
  auto b = static_cast<uint8_t>(buf_[buf_pos_++]);
  uint64_t count = b;
  if (b > 0x7f) {
    size_t n = static_cast<size_t>(-static_cast<int8_t>(b));
    if (n > kUint64Size) return Fail(std::string(kErrBadUint));
    unsigned char bytes[kUint64Size];
    if (!ReadRaw(reinterpret_cast<char*>(bytes), n)) return false;
    count = 0;
    for (size_t i = 0; i < n; ++i) count = count << 8 | bytes[i];
  }
  if (count > kMaxMessageSize) {
    return Fail(fmt::format("gob: message of {} bytes is over the limit of {} bytes", count,
                            kMaxMessageSize));
  }
  // The buffer grows as the bytes arrive, so a peer that announces a long
  // message holds no more memory than it has sent.
  const auto want = static_cast<size_t>(count);
  while (msg_.size() < want) {
    size_t have = msg_.size();
    size_t step = std::min(want - have, std::max(have, kFirstChunk));
    msg_.resize(have + step);
    if (!ReadRaw(msg_.data() + have, step)) return false;
  }
  return true;
}

bool MessageStream::Uint(uint64_t& out) {
  if (pos_ >= msg_.size()) return Fail(std::string(kUnexpectedEOF));
  auto b = static_cast<uint8_t>(msg_[pos_++]);
  if (b <= 0x7f) {
    out = b;
    return true;
  }
  size_t n = static_cast<size_t>(-static_cast<int8_t>(b));
  if (n > kUint64Size) return Fail(std::string(kErrBadUint));
  if (n > Left()) {
    return Fail(fmt::format("gob: invalid uint data length {}: exceeds input size {}", n, Left()));
  }
  uint64_t x = 0;
  for (size_t i = 0; i < n; ++i) x = x << 8 | static_cast<uint8_t>(msg_[pos_ + i]);
  pos_ += n;
  out = x;
  return true;
}

bool MessageStream::Int(int64_t& out) {
  uint64_t x;
  if (!Uint(x)) return false;
  out = (x & 1) ? ~static_cast<int64_t>(x >> 1) : static_cast<int64_t>(x >> 1);
  return true;
}

bool MessageStream::Float(double& out) {
  uint64_t x;
  if (!Uint(x)) return false;
  out = std::bit_cast<double>(__builtin_bswap64(x));
  return true;
}

bool MessageStream::Count(uint64_t& out) {
  if (!Uint(out)) return false;
  if (out > Left()) {
    return Fail(fmt::format("gob: invalid count {}: exceeds input size {}", out, Left()));
  }
  return true;
}

bool MessageStream::Bytes(std::string_view& out) {
  uint64_t n;
  return Uint(n) && Raw(n, out);
}

bool MessageStream::Raw(uint64_t n, std::string_view& out) {
  if (n > Left()) {
    return Fail(fmt::format("gob: invalid length {}: exceeds input size {}", n, Left()));
  }
  out = std::string_view(msg_.data() + pos_, static_cast<size_t>(n));
  pos_ += static_cast<size_t>(n);
  return true;
}

bool MessageStream::NextField(int& field, int last) {
  uint64_t delta;
  if (Empty() || !Uint(delta) || delta == 0) return false;
  if (delta > static_cast<uint64_t>(last - field)) {
    return Fail("gob: bad data: field numbers out of bounds");
  }
  field += static_cast<int>(delta);
  return true;
}

bool MessageStream::Skip(uint64_t n) {
  std::string_view ignored;
  return Raw(n, ignored);
}

}  // namespace rza::core::gob
