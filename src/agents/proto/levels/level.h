#pragma once
// What the digest-level packages of the protocol decoders share: a signed
// 64-bit level behind a reader/writer lock that also guards the package's
// settings. Each package derives its Level and gives it its own Reset.

#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace rza::agents::proto::levels {

class Level {
 public:
  Level() = default;
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;

  int64_t Get() const {
    std::shared_lock lock(digestLevelLock);
    return value_;
  }

  // Runs `f` (which returns a value) under the shared lock, for reading the
  // package's settings together with the level.
  template <class F>
  auto Read(F f) const {
    std::shared_lock lock(digestLevelLock);
    return f();
  }

  // Runs `f` with the level under the exclusive lock, for changing the level
  // together with the package's settings.
  template <class F>
  void Update(F f) {
    std::unique_lock lock(digestLevelLock);
    f(value_);
  }

 private:
  mutable std::shared_mutex digestLevelLock;
  int64_t value_ = 0;
};

}  // namespace rza::agents::proto::levels
