/*
 * Builds the iceServers list for one client: a STUN entry without credentials and, for
 * Relay::with_turn, a TURN entry whose name and password are derived on the spot. Nothing is
 * stored, because the expiry is part of the signed username: a server that knows the secret can
 * recompute the HMAC and check both.
 */
#include "ice_config.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <stdexcept>

namespace skarvo::server {

TurnCredential make_turn_credential(const std::string& secret, const std::string& user_id,
                                    long long expiry_unix) {
  TurnCredential out;
  out.username = std::to_string(expiry_unix) + ":" + user_id;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  if (!HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
            reinterpret_cast<const unsigned char*>(out.username.data()), out.username.size(), mac,
            &mac_len)) {
    throw std::runtime_error("HMAC-SHA1 failed while making TURN credentials");
  }
  std::string b64(sodium_base64_encoded_len(mac_len, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), mac, mac_len, sodium_base64_VARIANT_ORIGINAL);
  // The encoded length includes the closing NUL: a 20-byte SHA-1 MAC gives 28 characters in a
  // buffer of 29, and the NUL must not end up in the credential.
  b64.resize(std::char_traits<char>::length(b64.c_str()));
  out.credential = std::move(b64);
  return out;
}

nlohmann::json ice_servers_for(const IceConfig& config, const std::string& user_id,
                               std::chrono::system_clock::time_point now, Relay relay) {
  nlohmann::json list = nlohmann::json::array();
  if (!config.stun_urls.empty()) list.push_back({{"urls", config.stun_urls}});
  if (relay == Relay::with_turn && !config.turn_urls.empty() && !config.turn_secret.empty()) {
    // Unix seconds: at 1000 with the default ten minutes, the username starts with "1600:".
    const long long expiry =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() +
        config.turn_ttl.count();
    const TurnCredential cred = make_turn_credential(config.turn_secret, user_id, expiry);
    list.push_back(
        {{"urls", config.turn_urls}, {"username", cred.username}, {"credential", cred.credential}});
  }
  return list;
}

}  // namespace skarvo::server
