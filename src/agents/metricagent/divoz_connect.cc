/*
 * Adapts the generic connection loop to a Jolokia endpoint. TryConnecting is the attempt, proving
 * a URL with a version request, and ConnectToDivoz unwraps the std::any connection that the loop
 * returns.
 */
#include "agents/metricagent/divoz_connect.h"

#include "core/fault/fault.h"
#include "core/gofmt/gofmt.h"
#include "log/log.h"

namespace rza::agents::metricagent {

namespace {

// A member of the version answer as a generic value prints: texts as they
// are, numbers in their shortest form, a missing member as "<nil>".
std::string Member(const nlohmann::json& value, const char* key) {
  auto it = value.find(key);
  if (it == value.end() || it->is_null()) return "<nil>";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return core::gofmt::FloatV(it->get<double>());
  if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
  return it->dump();
}

}  // namespace

const Credentials& DefaultCredentials() {
  // Allocated once and never destroyed, so the returned reference stays valid even during process
  // exit.
  static const auto* creds = new Credentials{{"jolokia", std::string(kDefaultJolokiaURL)}};
  return *creds;
}

AttemptResult TryConnecting(const Credentials& creds, std::string_view /*binding*/) {
  auto it = creds.find("jolokia");
  // Credentials without a "jolokia" entry hand an empty URL to NewDivozDB.
  auto [db, err] = NewDivozDB(it == creds.end() ? std::string_view() : it->second);
  if (err) return {{}, err, {}};
  log::Debugf("trying credentials: {}", core::gofmt::Quote(db->String()));
  auto [answer, rerr] = db->Request("version", "");
  if (rerr) {
    // Clear drops the URL and transport, so any later String or request on this object raises a
    // fault instead of using it.
    db->Clear();
    return {{}, rerr, {}};
  }
  log::Printf("connected to Jolokia {} [protocol {}] on {}", Member(answer.value, "agent"),
              Member(answer.value, "protocol"), db->String());
  return {std::shared_ptr<DivozDB>(std::move(db)), {}, creds};
}

std::shared_ptr<DivozDB> ConnectToDivoz(EventQueue* events, std::stop_token cancel,
                                        const ConnectEnv& env) {
  Connected c =
      ConnectToDB(kHostType, events, DefaultCredentials(), std::move(cancel), TryConnecting, env);
  if (!c.conn.has_value()) return nullptr;
  // The pointer form of any_cast yields null for any type other than the shared_ptr that
  // TryConnecting stores, and that case is raised as a fault.
  auto* db = std::any_cast<std::shared_ptr<DivozDB>>(&c.conn);
  if (db == nullptr) core::fault::Raise("connectToDB: connection is not a Jolokia connection");
  return *db;
}

}  // namespace rza::agents::metricagent
