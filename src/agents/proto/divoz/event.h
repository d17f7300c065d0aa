/*
 * Holds one CQL exchange's outcome as public fields, which the getQueryEvent builders fill
 * directly, and answers the query::QueryEvent interface from them. The application name and
 * connection id are always empty, and the index and cursor flags are always false.
 */
#pragma once
// The CQL query event: one completed QUERY, PREPARE or EXECUTE exchange.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "agents/proto/divoz/frame.h"
#include "agents/proto/query/query.h"
#include "core/digest/tag.h"

namespace rza::agents::proto::divoz {

class QueryEvent final : public query::QueryEvent {
 public:
  uint64_t query = 0;  // query id of the digest
  std::string origin;
  std::string user;
  std::string db;
  std::string action;  // "query", "prepare" or "execute"
  std::string verb;
  std::string text;  // empty unless full text is captured
  std::string digest;
  std::string errcode;  // decimal code of an ERROR response
  Time timestamp{};     // the request frame's receive time
  // Set by the builders from the request and response timestamps.
  std::chrono::nanoseconds duration{};
  std::vector<core::digest::Tag> tags;
  // Rows reported by the exchange; prepare events leave it at 0.
  uint64_t rowCount = 0;
  uint32_t warnings = 0;
  bool blacklist = false;
  bool truncated = false;

  std::string Action() const override { return action; }
  uint64_t AffectedRows() const override { return rowCount; }
  std::string ApplicationName() const override { return ""; }
  bool BadIndexFlag() const override { return false; }
  std::string ConnectionId() const override { return ""; }
  std::string Database() const override { return db; }
  std::string Digest() const override { return digest; }
  bool DigestIsTruncated() const override { return truncated; }
  std::chrono::nanoseconds Duration() const override { return duration; }
  std::string Error() const override { return errcode; }
  bool IsBlacklisted() const override { return blacklist; }
  bool IsCursorOp() const override { return false; }
  bool NoIndexFlag() const override { return false; }
  std::string Origin() const override { return origin; }
  uint64_t QueryID() const override { return query; }
  // The comparison is strict, so an exchange lasting exactly SlowQueryDuration is not flagged
  // slow.
  bool SlowQueryFlag() const override { return duration > SlowQueryDuration; }
  // Returns a fresh copy of the tag vector on each call.
  std::vector<core::digest::Tag> Tags() const override { return tags; }
  std::string Text() const override { return text; }
  // Also true for every execute event, since the execute builder never sets text.
  bool TextIsEmpty() const override { return text.empty(); }
  Time Timestamp() const override { return timestamp; }
  std::string User() const override { return user; }
  std::string Verb() const override { return verb; }
  uint32_t Warnings() const override { return warnings; }
};

}  // namespace rza::agents::proto::divoz
