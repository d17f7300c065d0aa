// The metadata walks of Rows and Prepared results (protocol version 4) and
// the reader of column type options.

#include <fmt/format.h>

#include <string>

#include "agents/proto/divoz/response.h"
#include "log/log.h"

namespace rza::agents::proto::divoz {
namespace {

// Rows metadata flags.
constexpr int32_t kGlobalTablesSpec = 0x0001;
constexpr int32_t kHasMorePages = 0x0002;
constexpr int32_t kNoMetadata = 0x0004;
// The three flags above ORed together; a flags word above 7 has a bit the walk does not know, and
// the Rows walk rejects it.
constexpr int32_t kMaxRowsFlags = 7;

// Column type option ids.
constexpr uint16_t kCustom = 0x0000;
constexpr uint16_t kList = 0x0020;
constexpr uint16_t kMap = 0x0021;
constexpr uint16_t kSet = 0x0022;
constexpr uint16_t kTuple = 0x0031;

// Ids 0x0001-0x0009 and 0x000B-0x0014 carry no further bytes, so they occupy just the 2-byte id;
// 0x000A fits neither range and ends in the unsupported error.
bool IsSimpleType(uint16_t id) {
  return (id >= 0x0001 && id <= 0x0009) || (id >= 0x000B && id <= 0x0014);
}

// Built once with the bound in its text; every too-deep failure returns this same error.
const core::errors::Error errTypeTooDeep(fmt::format("colType nested deeper than {}",
                                                     kMaxTypeOptionDepth));

using Occupied = Read<std::monostate>;

// An n of 0, so a failed option adds nothing to a caller's offset.
Occupied Fail(core::errors::Error err) { return {{}, 0, std::move(err)}; }

// Declared ahead because Options and TypeOption call each other.
Occupied TypeOption(Bytes b, int depth);

// `count` options one after another, from `off` on.
Occupied Options(Bytes b, size_t off, size_t count, int depth) {
  // The returned n counts from b's start, the leading `off` bytes included: a list of int gives
  // Options(b, 2, 1) = 2 + 2 = 4.
  for (size_t i = 0; i < count; ++i) {
    auto o = TypeOption(Rest(b, off), depth);
    if (o.err) return Fail(o.err);
    off += o.n;
  }
  return {{}, off, {}};
}

Occupied TypeOption(Bytes b, int depth) {
  // Checked before any byte is read; readRowValueTypeOption starts at depth 1, so 64 nested levels
  // are read and the 65th fails.
  if (depth > kMaxTypeOptionDepth) return Fail(errTypeTooDeep);
  auto id = readShort(b);
  if (id.err) return Fail(id.err);
  if (IsSimpleType(id.value)) return {{}, 2, {}};
  switch (id.value) {
    case kCustom: {
      auto cls = readString(Rest(b, 2));
      if (cls.err) return Fail(cls.err);
      return {{}, 2 + cls.n, {}};
    }
    case kList:
    case kSet:
      return Options(b, 2, 1, depth + 1);
    case kMap:
      return Options(b, 2, 2, depth + 1);
    case kTuple: {
      // A tuple's count sits at bytes 2-3 and its options start at 4; a count of 0 occupies 4
      // bytes.
      auto n = readShort(Rest(b, 2));
      if (n.err) return Fail(n.err);
      return Options(b, 4, n.value, depth + 1);
    }
    default:
      return Fail(core::errors::New(fmt::format("unsupported colType {:x}", id.value)));
  }
}

}  // namespace

Read<std::monostate> readRowValueTypeOption(Bytes b) { return TypeOption(b, 1); }

decodedResponse procResultRows(dtResult v, Bytes b, uint16_t stream) {
  auto flags = readInt(b);
  // A failure among the leading fields gives monostate; from the paging state on, a failure
  // returns v, so the kind and warnings survive but rowCount stays 0.
  if (flags.err || flags.value > kMaxRowsFlags) {
    log::Debugf("!!!!! procResult stream={} ROWS {} ERR:{}", stream, flags.value, flags.err);
    return {};
  }
  const int32_t f = flags.value;
  // A global table spec is only looked for when metadata is present.
  const bool global = (f & kGlobalTablesSpec) != 0 && (f & kNoMetadata) == 0;
  size_t off = flags.n;
  auto cols = readInt(Rest(b, off));
  // Zero or negative columns also give monostate.
  if (cols.err || cols.value <= 0) {
    log::Debugf("!!!!! procResult stream={} ROWS {} {} ERR:{}", stream, f, cols.value, cols.err);
    return {};
  }
  off += cols.n;
  const int32_t n = cols.value;
  // Reads one text field; on failure writes the line `what` names and says so.
  auto field = [&](std::string_view what, int32_t col) {
    // off moves only when the read succeeds, so a failed field leaves it where that field began.
    auto s = readString(Rest(b, off));
    if (s.err) {
      if (col < 0)
        log::Debugf("!!!!! procResult stream={} ROWS {} {} {} ERR:{}", stream, f, n, what, s.err);
      else
        log::Debugf("!!!!! procResult stream={} ROWS {} {} {}{} ERR:{}", stream, f, n, what, col,
                    s.err);
      return std::optional<std::string_view>();
    }
    off += s.n;
    return std::optional<std::string_view>(s.value);
  };
  // The paging state comes before the table spec and is skipped, not kept.
  if (f & kHasMorePages) {
    auto paging = readBytes(Rest(b, off));
    if (paging.err) {
      log::Debugf("!!!!! procResult stream={} ROWS {} {} hasMorePages ERR:{}", stream, f, n,
                  paging.err);
      return v;
    }
    off += paging.n;
  }
  if (global) {
    auto ks = field("globalTableSpec1", -1);
    if (!ks) return v;
    if (!field("globalTableSpec2", -1)) return v;
    // Set only after both names are read, so a missing table name leaves db empty.
    v.db = std::string(*ks);
  }
  // With kNoMetadata the column specs are absent and the row count follows directly.
  if ((f & kNoMetadata) == 0) {
    for (int32_t i = 0; i < n; ++i) {
      // Without a global spec each column first names its own keyspace and table; the || stops at
      // the first failure.
      if (!global && (!field("ksname", i) || !field("tablename", i))) return v;
      if (!field("name", i)) return v;
      auto type = readRowValueTypeOption(Rest(b, off));
      if (type.err) {
        log::Debugf("!!!!! procResult stream={} ROWS {} {} type{} ERR:{}", stream, f, n, i,
                    type.err);
        return v;
      }
      off += type.n;
    }
  }
  auto rows = readInt(Rest(b, off));
  if (rows.err || rows.value < 0) {
    log::Debugf("!!!!! procResult stream={} ROWS {} {} rowsCount={} ERR:{}", stream, f, n,
                rows.value, rows.err);
    return v;
  }
  // rows.value is non-negative by the check above, so the cast keeps it unchanged.
  v.rowCount = static_cast<uint64_t>(rows.value);
  return v;
}

decodedResponse procResultPrepared(dtResult v, Bytes b, uint16_t stream) {
  auto id = readShortBytes(b);
  // An empty id counts as a failure, like an unreadable one.
  if (id.err || id.value.empty()) {
    log::Debugf("!!!!! procResult stream={} PREPARE ERR:{}", stream, id.err);
    return {};
  }
  v.prepareID = std::string(AsText(id.value));
  size_t off = id.n;
  // Any flags value is accepted here; only kGlobalTablesSpec is tested below.
  auto flags = readInt(Rest(b, off));
  if (flags.err) {
    log::Debugf("!!!!! procResult stream={} PREPARE {} ERR:{}", stream, flags.value, flags.err);
    return {};
  }
  off += flags.n;
  const int32_t f = flags.value;
  auto cols = readInt(Rest(b, off));
  // Unlike Rows, zero columns are accepted.
  if (cols.err || cols.value < 0) {
    log::Debugf("!!!!! procResult stream={} PREPARE {} {} ERR:{}", stream, f, cols.value, cols.err);
    return {};
  }
  off += cols.n;
  auto pks = readInt(Rest(b, off));
  if (pks.err || pks.value < 0) {
    log::Debugf("!!!!! procResult stream={} PREPARE {} {} {} ERR:{}", stream, f, cols.value,
                pks.value, pks.err);
    return {};
  }
  off += pks.n;
  // Each partition-key index is 2 bytes; the first one missing is number k.
  const uint64_t whole = Rest(b, off).size() / 2;
  const uint64_t want = static_cast<uint64_t>(pks.value);
  // Example: 3 indices wanted with 5 bytes left gives whole = 2, logged as 3/3, the third index
  // missing.
  if (whole < want) {
    log::Debugf("!!!!! procResult stream={} PREPARE {} {} {}/{} ERR:{}", stream, f, cols.value,
                whole + 1, pks.value, errEOF);
    return v;
  }
  // The indices are skipped, not stored.
  off += 2 * want;
  // The column specs that follow are not walked; the result ends with the keyspace.
  if (f & kGlobalTablesSpec) {
    auto ks = readString(Rest(b, off));
    if (ks.err) {
      log::Debugf("!!!!! procResult stream={} PREPARE {} globalTableSpec1 ERR:{}", stream, f,
                  ks.err);
      return v;
    }
    off += ks.n;
    auto table = readString(Rest(b, off));
    if (table.err) {
      log::Debugf("!!!!! procResult stream={} PREPARE {} globalTableSpec2 ERR:{}", stream, f,
                  table.err);
      return v;
    }
    // Set only once the table name was read too.
    v.db = std::string(ks.value);
  }
  return v;
}

}  // namespace rza::agents::proto::divoz
