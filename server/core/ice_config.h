#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace skarvo::server {

struct IceConfig {
  std::vector<std::string> stun_urls;
  std::vector<std::string> turn_urls;
  std::string turn_secret;  // shared with the TURN server (REST credentials); empty = no TURN
  // The TURN server checks a credential when a relay is allocated, not while it is in use, so a
  // session outlives it; a leaked one is soon worthless.
  std::chrono::seconds turn_ttl{std::chrono::minutes(10)};
};

struct TurnCredential {
  std::string username;    // "expiry:id"
  std::string credential;  // base64(HMAC-SHA1(secret, username))
};

// Time-limited TURN REST credentials as a TURN server with a shared auth secret checks them.
TurnCredential make_turn_credential(const std::string& secret, const std::string& user_id,
                                    long long expiry_unix);

// Whether an `iceServers` list may carry TURN credentials: only the two devices of a dial that
// passed its password check get them, so a relay is not free for anyone who registers.
enum class Relay { stun_only, with_turn };

// Whether TURN credentials can be made at all.
inline bool offers_turn(const IceConfig& config) {
  return !config.turn_urls.empty() && !config.turn_secret.empty();
}

// The `iceServers` list handed to one client in its standard WebRTC configuration form.
nlohmann::json ice_servers_for(const IceConfig& config, const std::string& user_id,
                               std::chrono::system_clock::time_point now, Relay relay);

}  // namespace skarvo::server
