/*
 * Binds the API client, host and agent name into a Sender and runs the profile loop with it, on
 * the real clock and with a default stop token that never requests a stop.
 */
#include "agents/prof/upload.h"

#include "agents/prof/profile.h"

namespace rza::agents::prof {

Sender ApiSender(api_client::Client& client, uint64_t host, std::string agent) {
  return [&client, host, agent = std::move(agent)](std::string_view type, std::string_view bytes) {
    return client.Agents.SendProfile(host, agent, type, bytes).err;
  };
}

core::errors::Error Profile(api_client::Client& client, uint64_t host, std::string agent,
                            const std::string& option) {
  Env env;
  env.send = ApiSender(client, host, std::move(agent));
  return Run(env, option);
}

}  // namespace rza::agents::prof
