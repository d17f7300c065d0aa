#pragma once
// The few protocol-buffer wire forms the profile encoding needs: varints,
// packed repeated integers, texts and nested messages.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rza::agents::prof::pb {

class Writer {
 public:
  // Scalar fields at their default value (0, false) are left out, as proto3 does.
  void Uint(int field, uint64_t v) {
    if (v == 0) return;
    Tag(field, 0);
    Varint(v);
  }
  void Int(int field, int64_t v) { Uint(field, static_cast<uint64_t>(v)); }
  void Bool(int field, bool v) { Uint(field, v ? 1 : 0); }
  // Length-delimited fields are always written (a repeated text may be empty).
  void Bytes(int field, std::string_view s) {
    Tag(field, 2);
    Varint(s.size());
    out_.append(s);
  }
  void Message(int field, const Writer& m) { Bytes(field, m.out_); }
  template <class T>
  void Packed(int field, std::span<const T> vs) {
    if (vs.empty()) return;
    Writer body;
    for (T v : vs) body.Varint(static_cast<uint64_t>(v));
    Bytes(field, body.out_);
  }

  const std::string& data() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Tag(int field, int wire_type) {
    Varint((static_cast<uint64_t>(field) << 3) | static_cast<uint64_t>(wire_type));
  }
  void Varint(uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
  }

  std::string out_;
};

}  // namespace rza::agents::prof::pb
