// The server's half of the WebSocket opening handshake (RFC 6455 4.2.2).
#pragma once

#include <string>
#include <string_view>

namespace skarvo {

// The Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key.
std::string websocket_accept(std::string_view client_key);

}  // namespace skarvo
