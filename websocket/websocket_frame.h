// WebSocket framing (RFC 6455) as a server speaks it, without sockets: reads masked client
// frames out of a byte buffer and writes unmasked server frames. No extensions are negotiated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace skarvo {

enum class WsOpcode : std::uint8_t {
  continuation = 0x0,
  text = 0x1,
  binary = 0x2,
  close = 0x8,
  ping = 0x9,
  pong = 0xA,
};

namespace ws_close {
inline constexpr std::uint16_t normal = 1000;
inline constexpr std::uint16_t going_away = 1001;
inline constexpr std::uint16_t protocol_error = 1002;
inline constexpr std::uint16_t unsupported_data = 1003;
inline constexpr std::uint16_t no_status = 1005;  // never sent: a close frame without a code
inline constexpr std::uint16_t bad_payload = 1007;
inline constexpr std::uint16_t policy_error = 1008;
inline constexpr std::uint16_t too_big = 1009;
inline constexpr std::uint16_t try_again_later = 1013;
}  // namespace ws_close

struct WsEvent {
  enum class Kind : std::uint8_t {
    need_more,  // nothing complete yet: keep the unread bytes and read more
    text,       // a whole text message (valid UTF-8)
    binary,     // a whole binary message
    ping,
    pong,
    close,  // the peer's close: code (no_status when it sent none) and reason
    fail,   // the peer broke the protocol: close with code and reason, read no further
  };
  Kind kind = Kind::need_more;
  std::string_view payload;  // message or control payload; for close and fail, the reason
  std::uint16_t code = 0;
};

// The reading side of one connection. Holds no memory between messages unless a message comes
// in fragments, whose parts are kept until the last one arrives.
class WsReader {
 public:
  explicit WsReader(std::size_t max_message) : max_message_(max_message) {}

  // Takes the next event from the front of `bytes` and advances `bytes` past the frames it used
  // (a fragment is used up once kept, even when need_more follows). Unmasks payloads in place, so the views
  // returned point into `bytes` (or into this reader for a fragmented message) and last until the next call.
  WsEvent next(char*& bytes, const char* end);

 private:
  WsEvent finish_message(std::string_view payload, WsOpcode opcode);

  std::size_t max_message_;
  std::string fragments_;
  std::uint8_t message_opcode_ = 0;
};

// Header of an unmasked server frame with the FIN bit set; returns its length (2, 4 or 10).
std::size_t ws_frame_header(WsOpcode opcode, std::size_t payload_size, std::array<char, 10>& out);

// A whole unmasked frame with the FIN bit set.
std::string ws_frame(WsOpcode opcode, std::string_view payload);

// A whole close frame: code and reason (cut to what a control frame holds).
std::string ws_close_frame(std::uint16_t code, std::string_view reason);

bool valid_utf8(std::string_view text);

}  // namespace skarvo
