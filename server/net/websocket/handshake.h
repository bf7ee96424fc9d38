// The server's side of a WebSocket upgrade: which requests it answers with 101, and that answer.
#pragma once

#include <string>
#include <string_view>

#include "http_types.h"

namespace skarvo::server {

// The Sec-WebSocket-Key of a well-formed upgrade (version 13, a key of 16 bytes in Base64), or
// empty when the handshake needs an error answer.
std::string_view websocket_client_key(const Request& req);

std::string websocket_server_answer(std::string_view client_key);

}  // namespace skarvo::server
