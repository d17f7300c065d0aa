#pragma once
// Helpers of the CQL decoder tests: bodies built from the protocol's
// primitives, frames read from the committed fixtures, and a recorder of the
// leveled logger's lines.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/proto/divoz/frame.h"
#include "log/log.h"

namespace rza::agents::proto::divoz::testing {

// A message body built field by field.
class Body {
 public:
  Body& Short(uint16_t v) {
    b_.push_back(static_cast<uint8_t>(v >> 8));
    b_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Body& Int(int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int s = 24; s >= 0; s -= 8) b_.push_back(static_cast<uint8_t>(u >> s));
    return *this;
  }
  Body& Raw(std::string_view s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  Body& Raw(const char* s, size_t n) { return Raw(std::string_view(s, n)); }
  Body& Str(std::string_view s) { return Short(static_cast<uint16_t>(s.size())).Raw(s); }
  Body& Long(std::string_view s) { return Int(static_cast<int32_t>(s.size())).Raw(s); }
  std::vector<uint8_t> bytes() const { return b_; }
  operator std::vector<uint8_t>() const { return b_; }  // NOLINT

 private:
  std::vector<uint8_t> b_;
};

inline const Time kT0 = Time(std::chrono::seconds(1'700'000'000));

inline divozFrame Frame(std::vector<uint8_t> body, uint16_t stream = 7, Time ts = kT0) {
  divozFrame f;
  f.body = std::move(body);
  f.stream = stream;
  f.ts = ts;
  return f;
}

// One frame of the fixtures as the splitter hands it over: the header read,
// and the server warnings that a WARNING flag puts before the message taken
// off the body and counted.
struct FixtureFrame {
  bool client = false;
  int16_t stream = 0;
  divozFrame frame;
  std::vector<uint8_t> wire;  // the whole frame as sent
  nlohmann::json facts;       // what the Python driver says of it
};

inline std::string TestData(const std::string& name) {
  return std::string(RZA_SOURCE_DIR) + "/tests/agents/proto/divoz/testdata/" + name;
}

inline std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

inline std::vector<FixtureFrame> LoadFixtures() {
  std::ifstream in(TestData("frames.jsonl"));
  std::vector<FixtureFrame> out;
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line);
    FixtureFrame f;
    f.client = j["dir"] == "C";
    f.facts = j["facts"];
    f.wire = FromHex(j["hex"].get<std::string>());
    const auto& w = f.wire;
    f.stream = static_cast<int16_t>((w.at(2) << 8) | w.at(3));
    f.frame.version = w.at(0);
    f.frame.flags = w.at(1);
    f.frame.stream = static_cast<uint16_t>(f.stream);
    f.frame.opcode = w.at(4);
    f.frame.ts = kT0 + std::chrono::milliseconds(out.size());
    size_t off = 9;
    if (f.frame.flags & 0x08) {  // a string list of warnings
      const size_t n = (w.at(off) << 8) | w.at(off + 1);
      off += 2;
      for (size_t i = 0; i < n; ++i) off += 2 + ((w.at(off) << 8) | w.at(off + 1));
      f.frame.warnings = static_cast<uint32_t>(n);
    }
    f.frame.body.assign(w.begin() + static_cast<std::ptrdiff_t>(off), w.end());
    out.push_back(std::move(f));
  }
  return out;
}

// Records the lines of the leveled logger while it lives, at `level`.
class LogRecorder {
 public:
  struct Line {
    std::string level;  // "DEBUG", "INFO", ...
    std::string text;   // the message, without prefix and line break
  };

  // keep false: lines are formatted and dropped.
  explicit LogRecorder(int level = log::DEBUG, bool keep = true) : keep_(keep) {
    log::StandardLogger().Reset(std::make_unique<Dest>(this), 0);
    log::SetLevel(level);
  }
  ~LogRecorder() {
    log::SetLevel(log::INFO);
    log::StandardLogger().Reset(std::make_unique<log::FdDestination>(2), log::kDate | log::kTime);
  }

  std::vector<Line> Take() {
    std::lock_guard l(mu_);
    return std::exchange(lines_, {});
  }
  // The texts only.
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (auto& l : Take()) out.push_back(l.text);
    return out;
  }

 private:
  struct Dest final : log::Destination {
    explicit Dest(LogRecorder* r) : r_(r) {}
    void WriteLine(std::string_view line) override { r_->Add(line); }
    LogRecorder* r_;
  };
  void Add(std::string_view line) {
    if (!keep_) return;
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    Line l;
    if (line.starts_with("[")) {
      const size_t close = line.find("] ");
      l.level = std::string(line.substr(1, close - 1));
      line.remove_prefix(close + 2);
      if (line.starts_with("pid[")) line.remove_prefix(line.find("] ") + 2);
    }
    l.text = std::string(line);
    std::lock_guard g(mu_);
    lines_.push_back(std::move(l));
  }

  bool keep_;
  std::mutex mu_;
  std::vector<Line> lines_;
};

}  // namespace rza::agents::proto::divoz::testing
