/*
 * Turns Jolokia "read" answers into one telemetry sample per tick. The constructor builds the
 * catalogue and derives, in the catalogue's order, one request text and one Read (wildcard flag
 * plus that selector's rows) per selector. Poll sends all requests together through RequestAll and
 * passes each reply to Take. Take tries the one-pass ScanAnswer for HTTP 200 replies and otherwise
 * falls back to CheckAnswer plus TakeMembers. AddDerived then adds the statements sum. GetStatus
 * repeats Poll per tick until the tick queue closes.
 */
#include "agents/metricagent/poller.h"

#include <vector>

#include "agents/metricagent/answer_scan.h"
#include "core/fault/fault.h"
#include "core/http/answer.h"
#include "core/steady/steady.h"
#include "core/ts/ts.h"
#include "log/log.h"

namespace rza::agents::metricagent {

namespace {

using core::telemetry::Sample;
using core::telemetry::Specimen;
using nlohmann::json;

// The value of a wildcard member (an MBean's attributes), or none after a warning.
std::optional<double> AttributeValue(const std::string& mbean, const json& attrs,
                                     const std::string& attr) {
  // In a wildcard answer each member is an MBean mapped to an object of attributes, and the row
  // names the one attribute to take. Anything that is not an object, a missing attribute, a
  // non-number or a negative value is warned about and yields no point.
  if (!attrs.is_object()) {
    log::Warnf("mbean {} attr is not a map[string] {} {}", mbean, core::http::JsonKindName(attrs),
               attrs.dump());
    return std::nullopt;
  }
  auto it = attrs.find(attr);
  if (it == attrs.end()) {
    log::Warnf("mbean {} attr {} not found", mbean, attr);
    return std::nullopt;
  }
  if (!it->is_number()) {
    log::Warnf("mbean {} attr {} invalid type", mbean, attr);
    return std::nullopt;
  }
  double v = it->get<double>();
  if (v < 0) {
    log::Warnf("mbean {} attr {} invalid value {:f}", mbean, attr, v);
    return std::nullopt;
  }
  return v;
}

void AddPoint(const MetricDesc& desc, double value, Sample& sample) {
  // Assigning through the map replaces an earlier point of the same name, so when two rows name
  // one metric the member read last wins.
  std::string name = std::string(kPointPrefix) + desc.metric_name;
  sample.Points[name] = Specimen{name, value, desc.metric_type};
}

void AddDerived(Sample& sample) {
  auto regular = sample.Points.find(std::string(kRegularExecuted));
  auto prepared = sample.Points.find(std::string(kPreparedExecuted));
  // The sum needs both counters from this tick. Example: regular 10 and prepared 5 give a
  // statements point of 15 with type 'd'. If either is missing, no sum is added.
  if (regular == sample.Points.end() || prepared == sample.Points.end()) return;
  std::string name(kStatementsExecuted);
  sample.Points[name] = Specimen{name, regular->second.Value + prepared->second.Value, 'd'};
}

}  // namespace

void TakeMembers(const json& value, bool wildcard, const SelectorRows& rows, Sample& sample) {
  for (const auto& [member, v] : value.items()) {
    // Members without a row are skipped silently. Only members of the wrong shape get a warning.
    auto row = rows.find(member);
    if (row == rows.end()) continue;
    std::optional<double> number;
    if (wildcard) {
      number = AttributeValue(member, v, row->second.attr_name);
    } else if (v.is_number()) {
      number = v.get<double>();
    } else {
      log::Warnf("mbean {} attr is not a number {} {}", member, core::http::JsonKindName(v),
                 v.dump());
    }
    if (number) AddPoint(row->second, *number, sample);
  }
}

Poller::Poller(std::shared_ptr<const DivozDB> db, uint64_t host_id)
    : db_(std::move(db)), host_id_(host_id), catalogue_(BuildCatalogue()) {
  if (!db_) core::fault::Raise("Request(): access to closed/uninitialized divozDB");
  // reads_ keeps pointers to the rows inside the const catalogue_, so they stay valid for the
  // poller's life. Iterating the same map for both vectors keeps index i aligned between requests_
  // and reads_.
  for (const auto& [selector, rows] : catalogue_) {
    requests_.push_back(SelectorRequest(selector));
    reads_.push_back(Read{IsWildcard(selector), &rows});
  }
}

RZA_STEADY Sample Poller::Poll(Tick tick) {
  Sample sample;
  auto replies = db_->RequestAll("read", requests_);
  for (size_t i = 0; i < replies.size() && i < reads_.size(); ++i) {
    auto& [reply, err] = replies[i];
    // An error is either the exchange's own or one from Take. Either way only selector i is logged
    // and left out, and the remaining replies are still taken.
    if (!err) err = Take(i, reply, sample);
    if (err) log::Println("error retrieving", requests_[i], ":", err);
  }
  if (!sample.Points.empty()) AddDerived(sample);
  sample.Host = host_id_;
  sample.Timestamp = core::ts::FromTime(tick);
  return sample;
}

RZA_STEADY core::errors::Error Poller::Take(size_t i, const JolokiaReply& reply, Sample& sample) {
  const Read& read = reads_[i];
  // A sound answer is read in one pass for its numbers; any other is
  // decoded in full, which words its errors and warnings.
  if (reply.status == 200) {
    // ScanAnswer yields no result when it declines the body, even on status 200. Such a body goes
    // on to CheckAnswer, which finds and words the error, so no body is added twice.
    if (auto points = ScanAnswer(reply.body, read.wildcard, *read.rows)) {
      for (const ScannedPoint& p : *points) AddPoint(*p.desc, p.value, sample);
      return {};
    }
  }
  auto [answer, err] = CheckAnswer(reply);
  if (!err) TakeMembers(answer.value, read.wildcard, *read.rows, sample);
  return err;
}

RZA_STEADY void GetStatus(core::chan::Chan<Sample>& samples, common::polytick::TickQueue& ticks,
                          std::shared_ptr<const DivozDB> db, checkin::State& state,
                          uint64_t host_id) {
  Poller poller(std::move(db), host_id);
  // Take yields nothing once the queue is closed, which ends the loop. Ok is called after every
  // tick, also when the sample had no points and was not put.
  while (auto tick = ticks.Take()) {
    Sample sample = poller.Poll(*tick);
    if (!sample.Points.empty()) samples.Put(std::move(sample));
    state.Ok();
  }
}

}  // namespace rza::agents::metricagent
