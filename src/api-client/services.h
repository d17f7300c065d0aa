#pragma once
// The service handles of the API client and the operations the agent uses.
// Endpoint pieces (host ID, agent name, profile and host types) are inserted
// unescaped; they come from the program, never from outside input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api-client/records.h"
#include "core/errors/error.h"
#include "core/http/transport.h"

namespace rza::api_client {

class Client;

// The HTTP answer of an API call; its body has already been read.
struct ApiResponse {
  int StatusCode = 0;
  std::string Status;  // code and reason as the server sent it: "404 Not Found"
  core::http::Headers Header;

  // The first header of that name (case-insensitive).
  std::optional<std::string> Get(std::string_view name) const;
};

// The result of an API call: the answer when one came, and the error.
struct Reply {
  std::optional<ApiResponse> response;
  core::errors::Error err;
};

// The result of a call whose answer is a map of texts.
struct MapReply {
  std::optional<StringMap> map;
  std::optional<ApiResponse> response;
  core::errors::Error err;
};

// "empty host type": GetCredentials without a host type.
const core::errors::Error& ErrEmptyHostType();

// The event sink: what the event reporter and the lifecycle events post through.
class EventClient {
 public:
  virtual ~EventClient() = default;
  virtual Reply Create(const Event& event) = 0;
};

class AgentsService {
 public:
  explicit AgentsService(Client* c) : client_(c) {}
  // POST /hosts/<host>/agents/<agent>/checkin.
  Reply CheckIn(uint64_t host, std::string_view agent, const AgentStatus& status);
  // GET /hosts/<host>/agents/<agent>/config (with the body {}); none when nothing decoded.
  MapReply GetConfig(uint64_t host, std::string_view agent);
  // PUT /hosts/<host>/agents/<agent>/config/current?version=1.
  Reply ReportConfig(uint64_t host, std::string_view agent, const ConfigData& config);
  // POST /hosts/<host>/agents/<agent>/profiles/<type> with the bytes as a base64 text.
  Reply SendProfile(uint64_t host, std::string_view agent, std::string_view profile_type,
                    std::string_view bytes);

 private:
  Client* client_;
};

class EventsService final : public EventClient {
 public:
  explicit EventsService(Client* c) : client_(c) {}
  // POST /events.
  Reply Create(const Event& event) override;

 private:
  Client* client_;
};

class HostsService {
 public:
  explicit HostsService(Client* c) : client_(c) {}
  // GET /hosts/<host>/credentials?type=<type> (with the body {}). The map is
  // there whenever a request was made; an empty type makes none.
  MapReply GetCredentials(uint64_t host, std::string_view host_type);

 private:
  Client* client_;
};

class QueriesService {
 public:
  explicit QueriesService(Client* c) : client_(c) {}
  // POST /queries/samples with the batch as a JSON array (null for no batch).
  Reply AddSamples(const QuerySampleBatch& samples);

 private:
  Client* client_;
};

// Handles without operations.
class MetricsService {
 public:
  explicit MetricsService(Client* c) : client_(c) {}

 private:
  [[maybe_unused]] Client* client_;
};

class PingService {
 public:
  explicit PingService(Client* c) : client_(c) {}

 private:
  [[maybe_unused]] Client* client_;
};

}  // namespace rza::api_client
