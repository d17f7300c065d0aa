#pragma once
// A bounds-checked view of the caller's buffer. The digester reads ahead and
// back from signed positions; every access goes through At/Set, so a slip
// becomes a fault instead of a read or write outside the buffer.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace rza::core::digest {

[[noreturn]] void OutOfRange(std::int64_t pos, std::int64_t size);

class Slice {
 public:
  Slice() = default;
  Slice(char* p, std::int64_t n) : p_(p), n_(n) {}

  std::int64_t size() const { return n_; }
  bool Has(std::int64_t k) const { return k >= 0 && k < n_; }

  char At(std::int64_t k) const {
    Check(k);
    return p_[k];
  }
  unsigned char U(std::int64_t k) const { return static_cast<unsigned char>(At(k)); }
  void Set(std::int64_t k, char c) {
    Check(k);
    p_[k] = c;
  }

  // [from, to) of this slice.
  Slice Sub(std::int64_t from, std::int64_t to) const {
    CheckRange(from, to);
    return Slice(p_ + from, to - from);
  }
  Slice From(std::int64_t from) const { return Sub(from, n_); }
  std::string_view View(std::int64_t from, std::int64_t to) const {
    CheckRange(from, to);
    return std::string_view(p_ + from, static_cast<std::size_t>(to - from));
  }
  std::string_view View() const { return View(0, n_); }

  // Copies len bytes from src to dst inside this slice (ranges may overlap).
  void Move(std::int64_t dst, std::int64_t src, std::int64_t len) {
    if (len <= 0) return;
    CheckRange(dst, dst + len);
    CheckRange(src, src + len);
    std::memmove(p_ + dst, p_ + src, static_cast<std::size_t>(len));
  }
  // Writes text at dst.
  void Write(std::int64_t dst, std::string_view text) {
    if (text.empty()) return;
    auto len = static_cast<std::int64_t>(text.size());
    CheckRange(dst, dst + len);
    std::memcpy(p_ + dst, text.data(), text.size());
  }

  char* data() const { return p_; }

 private:
  void Check(std::int64_t k) const {
    if (k < 0 || k >= n_) [[unlikely]]
      OutOfRange(k, n_);
  }
  void CheckRange(std::int64_t from, std::int64_t to) const {
    if (from < 0 || to < from || to > n_) [[unlikely]]
      OutOfRange(from < 0 || to < from ? from : to, n_);
  }

  char* p_ = nullptr;
  std::int64_t n_ = 0;
};

}  // namespace rza::core::digest
