#include "handshake.h"

#include "websocket_handshake.h"

namespace skarvo::server {

std::string_view websocket_client_key(const Request& req) {
  if (req.method() != http::verb::get || req.version() < 11) return {};
  auto version = req.find(http::field::sec_websocket_version);
  auto key = req.find(http::field::sec_websocket_key);
  if (version == req.end() || version->value() != "13" || key == req.end()) return {};
  const std::string_view text = key->value();
  return websocket_key_valid(text) ? text : std::string_view{};
}

std::string websocket_server_answer(std::string_view client_key) {
  return websocket_upgrade_answer(client_key, "Server: skarvo-server\r\n");
}

}  // namespace skarvo::server
