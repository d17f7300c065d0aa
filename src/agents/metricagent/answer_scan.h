#pragma once
// The poller's quick reading of a Jolokia read answer: one pass over the
// body that takes the catalogued numbers without building the answer's tree.
//
// It only ever answers for the plain case: an answer that is well-formed
// JSON in the narrow form servers write (ASCII strings, no \u escapes), has
// status 200, a non-empty "request" object and a non-empty "value" object
// whose catalogued members all have the expected shape. Anything else, a
// fault of the answer or only an unusual spelling of a good one, gives no
// result, and the caller decodes the answer the full way, which words every
// error and warning. So whenever a result is given, it is exactly what the
// full decoding would have taken.

#include <optional>
#include <string_view>
#include <vector>

#include "agents/metricagent/catalogue.h"

namespace rza::agents::metricagent {

struct ScannedPoint {
  const MetricDesc* desc = nullptr;  // a row of the selector's rows
  double value = 0;
};

// The points of one answer to a selector with the given rows (in no
// particular order, each row at most once), or none when the answer is not
// the plain case.
std::optional<std::vector<ScannedPoint>> ScanAnswer(std::string_view body, bool wildcard,
                                                    const SelectorRows& rows);

}  // namespace rza::agents::metricagent
