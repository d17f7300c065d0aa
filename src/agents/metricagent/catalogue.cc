/*
 * Turns the static kRows table into the Catalogue, keyed first by selector text and then by the
 * member name under which the answer's "value" carries each row. Wildcard selectors key their rows
 * by the full MBean name, domain included, while the one exact selector keys its row by attribute
 * name. The same three-part split drives SelectorRequest, which builds the MBean pattern sent for
 * a selector, and IsWildcard, which BuildCatalogue itself uses to pick the key form.
 */
#include "agents/metricagent/catalogue.h"

#include <array>

namespace rza::agents::metricagent {

namespace {

// Ends in the colon that separates the domain from the key properties of an MBean name.
constexpr std::string_view kDomain = "org.apache.cassandra.metrics:";

// One row of the table; several rows share a selector and become members of that selector's rows.
struct Row {
  std::string_view selector;
  std::string_view key;  // after kDomain, or the attribute for the exact selector
  std::string_view attr;
  std::string_view metric;
  // Stored as 'd' or 'g' and widened to uint8_t in MetricDesc.
  char type;
};

// clang-format off
constexpr Row kRows[] = {
    {"Cache,*,*", "name=Requests,scope=KeyCache,type=Cache", "Count", "cache.key.requests.tput", 'd'},
    {"Cache,*,*", "name=Hits,scope=KeyCache,type=Cache", "Count", "cache.key.hits.tput", 'd'},
    {"Cache,*,*", "name=Misses,scope=KeyCache,type=Cache", "Count", "cache.key.misses.tput", 'd'},
    {"Cache,*,*", "name=Capacity,scope=KeyCache,type=Cache", "Value", "cache.key.capacity.bytes", 'g'},
    {"Cache,*,*", "name=Size,scope=KeyCache,type=Cache", "Value", "cache.key.size.bytes", 'g'},
    {"Cache,*,*", "name=Requests,scope=RowCache,type=Cache", "Count", "cache.row.requests.tput", 'd'},
    {"Cache,*,*", "name=Hits,scope=RowCache,type=Cache", "Count", "cache.row.hits.tput", 'd'},
    {"Cache,*,*", "name=Misses,scope=RowCache,type=Cache", "Count", "cache.row.misses.tput", 'd'},
    {"Cache,*,*", "name=Capacity,scope=RowCache,type=Cache", "Value", "cache.row.capacity.bytes", 'g'},
    {"Cache,*,*", "name=Size,scope=RowCache,type=Cache", "Value", "cache.row.size.bytes", 'g'},
    {"Cache,*,*", "name=Requests,scope=ChunkCache,type=Cache", "Count", "cache.chunk.requests.tput", 'd'},
    {"Cache,*,*", "name=Hits,scope=ChunkCache,type=Cache", "Count", "cache.chunk.hits.tput", 'd'},
    {"Cache,*,*", "name=Misses,scope=ChunkCache,type=Cache", "Count", "cache.chunk.misses.tput", 'd'},
    {"Cache,*,*", "name=Capacity,scope=ChunkCache,type=Cache", "Value", "cache.chunk.capacity.bytes", 'g'},
    {"Cache,*,*", "name=Size,scope=ChunkCache,type=Cache", "Value", "cache.chunk.size.bytes", 'g'},
    {"ClientRequest,Read,*", "name=Failures,scope=Read,type=ClientRequest", "Count", "requests.failures.tput", 'd'},
    {"ClientRequest,Read,*", "name=Timeouts,scope=Read,type=ClientRequest", "Count", "requests.timeouts.tput", 'd'},
    {"ClientRequest,Read,*", "name=Unavailables,scope=Read,type=ClientRequest", "Count", "requests.unavailables.tput", 'd'},
    {"ClientRequest,Read,*", "name=TotalLatency,scope=Read,type=ClientRequest", "Count", "requests.latency.time_us", 'd'},
    {"CommitLog,,*", "name=CompletedTasks,type=CommitLog", "Value", "commitlog.completedtasks.tput", 'd'},
    {"CommitLog,,*", "name=PendingTasks,type=CommitLog", "Value", "commitlog.pendingtasks.count", 'g'},
    {"CommitLog,,*", "name=TotalCommitLogSize,type=CommitLog", "Value", "commitlog.size.bytes", 'g'},
    {"Compaction,,PendingTasks", "Value", "", "compaction.pendingtasks.count", 'g'},
    {"CQL,,*", "name=RegularStatementsExecuted,type=CQL", "Count", "cql.regularstatements.executed.tput", 'd'},
    {"CQL,,*", "name=PreparedStatementsExecuted,type=CQL", "Count", "cql.preparedstatements.executed.tput", 'd'},
    {"CQL,,*", "name=PreparedStatementsEvicted,type=CQL", "Count", "cql.preparedstatements.evicted.tput", 'd'},
    {"CQL,,*", "name=PreparedStatementsCount,type=CQL", "Value", "cql.preparedstatements.count", 'g'},
};
// clang-format on

// The selector's three parts.
std::array<std::string_view, 3> Split(std::string_view selector) {
  // Splits on the first two commas only; the third part keeps whatever remains, commas included.
  // "Cache,*,*" gives "Cache", "*" and "*"; "CommitLog,,*" gives an empty scope; "CQL" alone gives
  // two empty parts.
  std::array<std::string_view, 3> parts{};
  for (size_t i = 0; i < parts.size(); ++i) {
    // The last part is not searched, so it takes the rest of the text.
    size_t comma = i + 1 < parts.size() ? selector.find(',') : std::string_view::npos;
    parts[i] = selector.substr(0, comma);
    // Once no comma is left, every later part stays empty.
    selector = comma == std::string_view::npos ? std::string_view{} : selector.substr(comma + 1);
  }
  return parts;
}

}  // namespace

Catalogue BuildCatalogue() {
  Catalogue c;
  for (const Row& r : kRows) {
    // A wildcard row's key becomes e.g.
    // "org.apache.cassandra.metrics:name=Hits,scope=KeyCache,type=Cache"; the exact
    // "Compaction,,PendingTasks" row keeps plain "Value".
    std::string key =
        IsWildcard(r.selector) ? std::string(kDomain) + std::string(r.key) : std::string(r.key);
    // A later row with the same selector and key would replace the earlier one.
    c[std::string(r.selector)][key] =
        MetricDesc{std::string(r.attr), std::string(r.metric), static_cast<uint8_t>(r.type)};
  }
  return c;
}

// "CommitLog,,*" becomes "org.apache.cassandra.metrics:type=CommitLog,name=*", and "Cache,*,*"
// becomes "...:type=Cache,scope=*,name=*"; empty parts are left out.
std::string SelectorRequest(std::string_view selector) {
  auto [type, scope, name] = Split(selector);
  std::string out(kDomain);
  out += "type=";
  out += type;
  if (!scope.empty()) {
    out += ",scope=";
    out += scope;
  }
  if (!name.empty()) {
    out += ",name=";
    out += name;
  }
  return out;
}

// True for "Cache,*,*" and "CQL,,*", false for "Compaction,,PendingTasks".
bool IsWildcard(std::string_view selector) { return Split(selector)[2] == "*"; }

}  // namespace rza::agents::metricagent
