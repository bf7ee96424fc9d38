/*
 * Checks the opening handshake of WebSocket connections in two steps. First, requests that each
 * differ from a valid upgrade in one respect must give no client key. Then the key of a valid one
 * is turned into the accept value and the complete 101 response, compared byte for byte.
 */
#include "handshake.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "websocket_handshake.h"

namespace skarvo::server {
namespace {

// 22 base64 characters and two of padding, the form that 16 bytes take. The malformed keys below
// are variations of it.
constexpr std::string_view kKey = "dGhlIHNhbXBsZSBub25jZQ==";

// The defaults make a valid request, so each case names only what it spoils. An empty version
// leaves its header out, while for the key std::nullopt leaves the header out and "" sends it
// empty.
Request upgrade(std::optional<std::string_view> key = kKey, std::string_view version = "13",
                http::verb method = http::verb::get, unsigned http_version = 11) {
  Request req{method, "/ws", http_version};
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::connection, "Upgrade");
  if (!version.empty()) req.set(http::field::sec_websocket_version, version);
  if (key) req.set(http::field::sec_websocket_key, *key);
  return req;
}

TEST(WebSocketHandshake, TakesOnlyWellFormedUpgrades) {
  const struct {
    std::string_view name;
    Request req;
    bool taken;
  } cases[] = {
      {"a browser's upgrade", upgrade(), true},
      {"another version", upgrade(kKey, "8"), false},
      {"no version", upgrade(kKey, ""), false},
      {"no key", upgrade(std::nullopt), false},
      {"an empty key", upgrade(""), false},
      {"a key one character short", upgrade("dGhlIHNhbXBsZSBub25jZQ="), false},
      {"a key of 17 bytes", upgrade("dGhlIHNhbXBsZSBub25jZQ1="), false},
      {"a key in the URL-safe alphabet", upgrade("dGhlIHNhbXBsZ-Bub25jZQ=="), false},
      {"a key with a space in it", upgrade("dGhlIHNhbXBsZ Bub25jZQ=="), false},
      {"a POST", upgrade(kKey, "13", http::verb::post), false},
      {"HTTP/1.0", upgrade(kKey, "13", http::verb::get, 10), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // A refused request yields an empty view, which cannot be mistaken for a key because an empty
    // key is itself refused.
    EXPECT_EQ(websocket_client_key(c.req), c.taken ? kKey : std::string_view{});
  }
}

TEST(WebSocketHandshake, AnswersWithTheKeysAcceptValue) {
  // The worked example of the protocol's own definition.
  EXPECT_EQ(websocket_accept(kKey), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(websocket_server_answer(kKey),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nServer: skarvo-server\r\n\r\n");
  // In this answer the accept header comes last, directly before the blank line, with no Server
  // header after it.
  EXPECT_TRUE(
      websocket_upgrade_answer(kKey).ends_with("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"));
}

}  // namespace
}  // namespace skarvo::server
