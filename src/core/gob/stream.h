#pragma once
// The framing of a gob stream and the primitive values inside a message.
//
// A stream is a sequence of messages, each an unsigned count followed by that
// many bytes. Inside a message, unsigned integers take one byte below 128 and
// otherwise a byte holding the negated byte count followed by the big-endian
// bytes; signed integers are folded into unsigned ones (bit 0 is the sign);
// floats are their IEEE bits byte-reversed, sent as an unsigned integer;
// strings and byte strings are a count followed by the bytes.
//
// Every read is checked against the bytes left in the current message, and
// no message longer than kMaxMessageSize is accepted, so a length read from
// the peer never decides an allocation on its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors/error.h"

namespace rza::core::gob {

// The longest message accepted: generous for query samples, small enough
// that a bad length never makes the reader allocate without bound.
inline constexpr size_t kMaxMessageSize = size_t{64} << 20;

// Texts of the stream's end: between messages and inside one.
inline constexpr std::string_view kEOF = "EOF";
inline constexpr std::string_view kUnexpectedEOF = "unexpected EOF";

// Where the bytes come from (a connection, a file, a buffer).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `n` bytes into `p`; 0 means the end of the stream.
  virtual errors::Result<size_t> Read(char* p, size_t n) = 0;
};

// A ByteSource over bytes held in memory (tests, fuzzing, benchmarks).
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view data) : data_(data) {}
  errors::Result<size_t> Read(char* p, size_t n) override;

 private:
  std::string_view data_;
};

// Reads whole messages from a source through a small read buffer, and the
// primitive values of the current message. Every reader returns false and
// leaves the error in err() when the data does not hold what it wants.
class MessageStream {
 public:
  explicit MessageStream(ByteSource& src) : src_(src) {}

  // Reads the next message, replacing the current one. A stream that ends
  // before the message gives "EOF" when `between_values` (a clean end) and
  // "unexpected EOF" otherwise; one that ends inside the message (its count
  // or its bytes) always gives "unexpected EOF".
  bool Next(bool between_values);

  // Bytes left in the current message.
  size_t Left() const { return msg_.size() - pos_; }
  bool Empty() const { return pos_ == msg_.size(); }
  // Drops what is left of the current message.
  void Discard() { pos_ = msg_.size(); }

  bool Uint(uint64_t& out);
  bool Int(int64_t& out);
  bool Float(double& out);
  // A counted byte string; the view lives until the next message.
  bool Bytes(std::string_view& out);
  // A count that must not exceed the bytes left (each counted item takes at
  // least one byte).
  bool Count(uint64_t& out);
  bool Skip(uint64_t n);
  // Steps `field` (-1 before the first) to the next field of a struct value
  // whose fields are numbered 0..last. False at the struct's end (a zero
  // delta, or the end of the message) and on an error (then Failed()).
  bool NextField(int& field, int last);
  // The next `n` bytes as they are; the view lives until the next message.
  bool Raw(uint64_t n, std::string_view& out);

  const errors::Error& err() const { return err_; }
  // Records the first error; always false, so a reader can `return Fail(...)`.
  bool Fail(std::string text);
  bool Failed() const { return static_cast<bool>(err_); }

 private:
  bool Fill();
  bool ReadRaw(char* p, size_t n);

  ByteSource& src_;
  std::string msg_;
  size_t pos_ = 0;
  // The read buffer between the source and the messages.
  char buf_[4096];
  size_t buf_pos_ = 0;
  size_t buf_len_ = 0;
  errors::Error err_;
};

}  // namespace rza::core::gob
