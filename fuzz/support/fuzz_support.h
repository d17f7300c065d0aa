#pragma once
// Shared by the fuzz targets: a check that aborts (libFuzzer then keeps the
// input), a log that formats every line at DEBUG and drops it after looking
// for secrets (unless the input carries them itself), a reader that cuts the
// input into the pieces a target feeds its decoder, and a file in memory for
// readers that open a path.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace rza::fuzzing {

[[noreturn]] inline void Fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %.*s %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

#define RZA_FUZZ_CHECK(cond)                  \
  do {                                        \
    if (!(cond)) ::rza::fuzzing::Fail(#cond); \
  } while (0)

// Texts that no log line may carry (the secrets a target hands its decoder).
inline std::vector<std::string>& Secrets() {
  static auto* s = new std::vector<std::string>;
  return *s;
}

// Whether the input now being run carries one of the secrets itself. The
// code under test may quote what it reads (a parse error shows the text
// around the fault), so a secret in its texts then proves nothing:
// CheckNoSecret passes everything until the next NoteInput.
inline bool& InputCarriesSecret() {
  static bool carried = false;
  return carried;
}

// `text` with each "%XX" and each JSON "\uXXXX" below 0x80 replaced by the
// character it spells: the escapes through which a URL or a JSON string
// spells a secret that the input does not show plainly.
inline std::string Unescaped(std::string_view text) {
  // The value of the hex digits in `digits`, or -1.
  auto hex = [](std::string_view digits) {
    int v = 0;
    for (char c : digits) {
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    int v = -1;
    size_t n = 1;
    if (text[i] == '%' && text.size() - i >= 3) {
      v = hex(text.substr(i + 1, 2));
      n = 3;
    } else if (text[i] == '\\' && text.size() - i >= 6 && text[i + 1] == 'u') {
      v = hex(text.substr(i + 2, 4));
      n = 6;
      if (v >= 0x80) v = -1;
    }
    if (v < 0) n = 1;
    out.push_back(v < 0 ? text[i] : static_cast<char>(v));
    i += n;
  }
  return out;
}

// Call with each input (the part the code under test reads) before running it.
// The input carries a secret when it shows it plainly or once or twice
// unescaped (a URL inside a JSON string, or the reverse).
inline void NoteInput(std::string_view input) {
  std::string text(input);
  bool carried = false;
  for (int unescaped = 0;; ++unescaped) {
    for (const std::string& s : Secrets()) {
      if (text.find(s) != std::string::npos) carried = true;
    }
    if (carried || unescaped == 2) break;
    std::string next = Unescaped(text);
    if (next == text) break;
    text = std::move(next);
  }
  InputCarriesSecret() = carried;
}

// Fails when `text` carries any of the secrets, unless the input does.
inline void CheckNoSecret(std::string_view text) {
  if (InputCarriesSecret()) return;
  for (const std::string& s : Secrets()) {
    if (text.find(s) != std::string_view::npos) Fail("secret shown in", text);
  }
}

class SecretCheckingDiscard final : public log::Destination {
 public:
  void WriteLine(std::string_view line) override { CheckNoSecret(line); }
};

// Every log line is formatted (DEBUG) and dropped; call once, from a
// static initialiser or LLVMFuzzerInitialize.
inline bool QuietLog() {
  log::StandardLogger().Reset(std::make_unique<SecretCheckingDiscard>(), 0);
  log::SetLevel(log::DEBUG);
  return true;
}

// Cuts the input into pieces: single bytes, and texts that end at a NUL
// byte (the NUL is dropped) or at the end of the input. Past the end every
// read gives 0 or "".
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(reinterpret_cast<const char*>(data), size) {}

  uint8_t Byte() {
    if (data_.empty()) return 0;
    auto b = static_cast<uint8_t>(data_.front());
    data_.remove_prefix(1);
    return b;
  }

  std::string_view Text() {
    size_t nul = data_.find('\0');
    std::string_view out = data_.substr(0, nul);
    data_.remove_prefix(nul == std::string_view::npos ? data_.size() : nul + 1);
    return out;
  }

  // The next `n` bytes (fewer at the end), NUL bytes included.
  std::string_view Bytes(size_t n) {
    std::string_view out = data_.substr(0, n);
    data_.remove_prefix(out.size());
    return out;
  }

  // Everything left, NUL bytes included.
  std::string_view Rest() {
    std::string_view out = data_;
    data_ = {};
    return out;
  }

  bool empty() const { return data_.empty(); }

 private:
  std::string_view data_;
};

// A file in memory that the code under test opens by path, as it opens its
// real files; refilled for every input.
struct MemFile {
  explicit MemFile(const char* name) : fd(::memfd_create(name, 0)) {
    if (fd < 0) Fail("memfd_create");
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  void Fill(std::string_view text) const {
    if (::ftruncate(fd, 0) != 0) Fail("ftruncate");
    if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
      Fail("pwrite");
  }
  int fd;
  std::string path;
};

}  // namespace rza::fuzzing
