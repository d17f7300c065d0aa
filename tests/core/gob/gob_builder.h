#pragma once
// Builds gob streams by hand, for the cases a Go encoder never writes.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rza::testing::gob {

class Enc {
 public:
  Enc& U(uint64_t x) {
    if (x < 128) {
      b_ += static_cast<char>(x);
      return *this;
    }
    unsigned char be[8];
    int n = 0;
    for (uint64_t v = x; v != 0; v >>= 8) ++n;
    for (int i = 0; i < n; ++i) be[i] = static_cast<unsigned char>(x >> (8 * (n - 1 - i)));
    b_ += static_cast<char>(-n);
    b_.append(reinterpret_cast<const char*>(be), static_cast<size_t>(n));
    return *this;
  }
  Enc& I(int64_t x) {
    uint64_t u = x < 0 ? (~static_cast<uint64_t>(x) << 1) | 1 : static_cast<uint64_t>(x) << 1;
    return U(u);
  }
  Enc& F(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return U(__builtin_bswap64(bits));
  }
  Enc& S(std::string_view s) {
    U(s.size());
    b_.append(s);
    return *this;
  }
  Enc& Raw(std::string_view s) {
    b_.append(s);
    return *this;
  }
  const std::string& str() const { return b_; }

 private:
  std::string b_;
};

// One message: its length, then the body.
inline std::string Msg(const std::string& body) { return Enc().U(body.size()).str() + body; }
inline std::string Msg(const Enc& e) { return Msg(e.str()); }

inline Enc& Common(Enc& e, std::string_view name, int64_t id) {
  return e.U(1).U(1).S(name).U(1).I(id).U(0);
}

using Fields = std::vector<std::pair<std::string, int64_t>>;

inline std::string StructDef(int64_t id, std::string_view name, const Fields& fields) {
  Enc e;
  e.I(-id).U(3);
  Common(e, name, id).U(1).U(fields.size());
  for (const auto& [n, t] : fields) e.U(1).S(n).U(1).I(t).U(0);
  e.U(0).U(0);
  return Msg(e);
}

inline std::string SliceDef(int64_t id, std::string_view name, int64_t elem) {
  Enc e;
  e.I(-id).U(2);
  Common(e, name, id).U(1).I(elem).U(0).U(0);
  return Msg(e);
}

inline std::string ArrayDef(int64_t id, std::string_view name, int64_t elem, int64_t len) {
  Enc e;
  e.I(-id).U(1);
  Common(e, name, id).U(1).I(elem).U(1).I(len).U(0).U(0);
  return Msg(e);
}

inline std::string MapDef(int64_t id, std::string_view name, int64_t key, int64_t elem) {
  Enc e;
  e.I(-id).U(4);
  Common(e, name, id).U(1).I(key).U(1).I(elem).U(0).U(0);
  return Msg(e);
}

// kind 5: GobEncoder, 6: BinaryMarshaler, 7: TextMarshaler (wireType field numbers + 1).
inline std::string BlobDef(int64_t id, std::string_view name, int kind) {
  Enc e;
  e.I(-id).U(static_cast<uint64_t>(kind));
  Common(e, name, id).U(0).U(0);
  return Msg(e);
}

}  // namespace rza::testing::gob
