#pragma once
// Telemetry records: the sample the pollers put on the sample queue, its
// points, and the flattened observation the aggregator encoders write.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/ts/ts.h"

namespace rza::core::telemetry {

// One point: full dot-separated name, value and type letter
// ('d' counter, 'g' gauge, 'c' count, 't' timer).
struct Specimen {
  std::string Name;
  double Value = 0;
  uint8_t Type = 0;
};

// One point flattened for transmission.
struct Observation {
  uint64_t Host = 0;
  std::string Name;
  double Value = 0;
  uint8_t Type = 0;
  ts::Ts Timestamp;
  double Rate = 0;
};

// One sample: the points of one host at one second, keyed by point name.
struct Sample {
  uint64_t Host = 0;
  ts::Ts Timestamp;
  std::map<std::string, Specimen> Points;

  // One observation per point (names from the specimens), rate 0.
  std::vector<Observation> GetObservations() const;
};

// Makes any text safe as one component of a point name: keeps a-z, 0-9 and
// '?', lower-cases A-Z, turns every other run of bytes into one '_' (a run at
// the start leaves nothing).
std::string ScrubMetricNameComponent(std::string_view s);

}  // namespace rza::core::telemetry
