/*
 * Checks how the list of ICE servers for a client is put together, and that TURN credentials are
 * derived from a shared secret, the user and an expiry time.
 */
#include "core/ice_config.h"

#include <gtest/gtest.h>

using namespace skarvo::server;

TEST(IceConfig, TurnRestCredentialMatchesHmacSha1) {
  // Reference: printf '%s' 1700000000:582194301 | openssl dgst -sha1 -hmac s3cret -binary | base64
  const auto cred = make_turn_credential("s3cret", "582194301", 1700000000);
  // The user name carries the expiry time in front of the ID, and the credential is the HMAC of
  // that whole string.
  EXPECT_EQ(cred.username, "1700000000:582194301");
  EXPECT_EQ(cred.credential, "ErbBwK2GqC9V1qVN64uNoITnG6S=");
}

TEST(IceConfig, StunOnlyWithoutSecretAndTurnWithIt) {
  IceConfig c;
  c.stun_urls = {"stun:a:19302"};
  c.turn_urls = {"turn:b:3478"};
  const auto now = std::chrono::system_clock::time_point{} + std::chrono::seconds(1000);
  EXPECT_EQ(ice_servers_for(c, "1", now, Relay::with_turn),
            nlohmann::json::parse(R"([{"urls":["stun:a:19302"]}])"));
  // With a secret set, the TURN URLs configured all along appear as a second entry.
  c.turn_secret = "k";
  c.turn_ttl = std::chrono::seconds(60);
  const auto list = ice_servers_for(c, "1", now, Relay::with_turn);
  ASSERT_EQ(list.size(), 2u);
  // The expiry is now plus the lifetime, 1000 + 60 = 1060, followed by the user "1".
  EXPECT_EQ(list[1]["username"], "1060:1");
  EXPECT_EQ(list[1]["urls"], nlohmann::json::parse(R"(["turn:b:3478"])"));
  c.stun_urls.clear();
  c.turn_secret.clear();
  EXPECT_EQ(ice_servers_for(c, "1", now, Relay::with_turn), nlohmann::json::array())
      << "an empty list stays empty";
}
