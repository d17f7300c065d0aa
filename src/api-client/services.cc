/*
 * Builds each API operation's endpoint path and JSON body and passes them to the client's
 * MakeRequest, which returns a Reply. The calls whose answer is a map hand MakeRequest a decoder
 * bound to a map they own, then move the response and error out of the inner Reply into a
 * MapReply. Every service handle holds only the Client pointer it was built with, so that Client
 * must outlive the handle.
 */
#include "api-client/services.h"

#include <strings.h>

#include <fmt/format.h>

#include "api-client/client.h"
#include "core/steady/steady.h"

namespace rza::api_client {

namespace {
// One empty parameter map shared by every call below, so no call builds its own.
const StringMap kNoParams;
// The two GET operations send the empty object, compressed like every body.
Json EmptyObject() { return Json::object(); }
}  // namespace

std::optional<std::string> ApiResponse::Get(std::string_view name) const {
  for (const auto& [k, v] : Header) {
    // Comparing the lengths first keeps strncasecmp from reading past the end of `name`; the first
    // match in the header list's order wins.
    if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
  }
  return std::nullopt;
}

const core::errors::Error& ErrEmptyHostType() {
  // A function-local static, built on the first call, so every caller gets the same Error object
  // to compare against.
  static const core::errors::Error e = core::errors::New("empty host type");
  return e;
}

RZA_STEADY Reply AgentsService::CheckIn(uint64_t host, std::string_view agent,
                                        const AgentStatus& status) {
  return client_->MakeRequest("POST", fmt::format("/hosts/{}/agents/{}/checkin", host, agent),
                              kNoParams, ToJson(status));
}

MapReply AgentsService::GetConfig(uint64_t host, std::string_view agent) {
  MapReply out;
  // `out.map` starts as none and IntoOptionalMap fills it only when a map is decoded, so a caller
  // can tell no map from an empty one.
  Reply r = client_->MakeRequest("GET", fmt::format("/hosts/{}/agents/{}/config", host, agent),
                                 kNoParams, EmptyObject(), IntoOptionalMap(out.map));
  out.response = std::move(r.response);
  out.err = std::move(r.err);
  return out;
}

Reply AgentsService::ReportConfig(uint64_t host, std::string_view agent, const ConfigData& config) {
  // The decoded answer lands in this local and is dropped; only the response and the error reach
  // the caller.
  StringMap dropped;
  return client_->MakeRequest(
      "PUT", fmt::format("/hosts/{}/agents/{}/config/current?version=1", host, agent), kNoParams,
      ToJson(config), IntoMap(dropped));
}

Reply AgentsService::SendProfile(uint64_t host, std::string_view agent,
                                 std::string_view profile_type, std::string_view bytes) {
  // The body is one JSON string holding the base64 of the bytes, not an object.
  return client_->MakeRequest(
      "POST", fmt::format("/hosts/{}/agents/{}/profiles/{}", host, agent, profile_type), kNoParams,
      Json(Base64(bytes)));
}

Reply EventsService::Create(const Event& event) {
  return client_->MakeRequest("POST", "/events", kNoParams, ToJson(event));
}

MapReply HostsService::GetCredentials(uint64_t host, std::string_view host_type) {
  MapReply out;
  // An empty type fails before any request is made, leaving both the map and the response none.
  if (host_type.empty()) {
    out.err = ErrEmptyHostType();
    return out;
  }
  // The map is created before the request, so it is present, and possibly empty, even when the
  // request fails.
  out.map.emplace();
  Reply r =
      client_->MakeRequest("GET", fmt::format("/hosts/{}/credentials?type={}", host, host_type),
                           kNoParams, EmptyObject(), IntoMap(*out.map));
  out.response = std::move(r.response);
  out.err = std::move(r.err);
  return out;
}

Reply QueriesService::AddSamples(const QuerySampleBatch& samples) {
  return client_->MakeRequest("POST", "/queries/samples", kNoParams, ToJson(samples));
}

}  // namespace rza::api_client
