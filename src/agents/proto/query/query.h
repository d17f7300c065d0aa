#pragma once
// A captured query event: which normalised query ran, for whom, where, when,
// for how long and with what outcome. Protocol decoders implement it; the
// CQL one is agents::proto::divoz::QueryEvent.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/digest/tag.h"

namespace rza::agents::proto::query {

class QueryEvent {
 public:
  virtual ~QueryEvent() = default;

  virtual std::string Action() const = 0;
  virtual uint64_t AffectedRows() const = 0;
  virtual std::string ApplicationName() const = 0;
  virtual bool BadIndexFlag() const = 0;
  virtual std::string ConnectionId() const = 0;
  virtual std::string Database() const = 0;
  virtual std::string Digest() const = 0;
  virtual bool DigestIsTruncated() const = 0;
  virtual std::chrono::nanoseconds Duration() const = 0;
  virtual std::string Error() const = 0;
  virtual bool IsBlacklisted() const = 0;
  virtual bool IsCursorOp() const = 0;
  virtual bool NoIndexFlag() const = 0;
  virtual std::string Origin() const = 0;
  virtual uint64_t QueryID() const = 0;
  virtual bool SlowQueryFlag() const = 0;
  virtual std::vector<core::digest::Tag> Tags() const = 0;
  virtual std::string Text() const = 0;
  virtual bool TextIsEmpty() const = 0;
  virtual std::chrono::system_clock::time_point Timestamp() const = 0;
  virtual std::string User() const = 0;
  virtual std::string Verb() const = 0;
  virtual uint32_t Warnings() const = 0;
};

}  // namespace rza::agents::proto::query
