// The server's half of the WebSocket opening handshake (RFC 6455 4.2.2).
#pragma once

#include <string>
#include <string_view>

namespace skarvo {

// The Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key.
std::string websocket_accept(std::string_view client_key);

// Whether a Sec-WebSocket-Key is 16 bytes in Base64, the only form a client may send.
bool websocket_key_valid(std::string_view client_key);

// The 101 answer that opens the connection; `extra_headers` are whole lines, each ending in CRLF.
std::string websocket_upgrade_answer(std::string_view client_key, std::string_view extra_headers = {});

}  // namespace skarvo
