#pragma once
// The Cassandra metric catalogue: the five MBean selectors read every tick
// and, for each, the members of the Jolokia answer that become points.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace rza::agents::metricagent {

// Every point name starts with this.
inline constexpr std::string_view kPointPrefix = "divoz.status.";
// The derived point and the two it adds up.
inline constexpr std::string_view kStatementsExecuted = "divoz.status.cql.statements.executed.tput";
inline constexpr std::string_view kRegularExecuted =
    "divoz.status.cql.regularstatements.executed.tput";
inline constexpr std::string_view kPreparedExecuted =
    "divoz.status.cql.preparedstatements.executed.tput";

// One catalogue row.
struct MetricDesc {
  std::string attr_name;    // the attribute taken from each MBean (wildcard selectors)
  std::string metric_name;  // the point is kPointPrefix + metric_name
  uint8_t metric_type = 0;  // 'd' cumulative counter, 'g' gauge
};

// Rows keyed by the member name under which the answer's "value" carries
// them: the MBean name as Jolokia prints it for a wildcard selector, the
// attribute name for an exact one.
using SelectorRows = std::map<std::string, MetricDesc, std::less<>>;

// Selector text ("type,scope,name"; an empty part is left out, a name "*"
// is a wildcard) to its rows.
using Catalogue = std::map<std::string, SelectorRows, std::less<>>;

Catalogue BuildCatalogue();

// "org.apache.cassandra.metrics:type=<type>[,scope=<scope>][,name=<name>]".
std::string SelectorRequest(std::string_view selector);

// Whether the selector's name part is exactly "*".
bool IsWildcard(std::string_view selector);

}  // namespace rza::agents::metricagent
