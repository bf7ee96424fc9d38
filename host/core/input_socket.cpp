#include "input_socket.h"

#include <array>
#include <cctype>
#include <optional>

#include "base64.h"

namespace skarvo::host {
namespace {

std::uint32_t rotl(std::uint32_t v, int n) {
  return (v << n) | (v >> (32 - n));
}

// SHA-1 is what the handshake prescribes; nothing here relies on it for secrecy.
std::array<std::uint8_t, 20> sha1(std::string_view data) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string m(data);
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  m += static_cast<char>(0x80);
  while (m.size() % 64 != 56) m += '\0';
  for (int i = 7; i >= 0; --i) m += static_cast<char>((bits >> (i * 8)) & 0xFF);
  for (std::size_t off = 0; off < m.size(); off += 64) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      w[i] = 0;
      for (int k = 0; k < 4; ++k) w[i] = (w[i] << 8) | static_cast<std::uint8_t>(m[off + i * 4 + k]);
    }
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d), k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d, k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d, k = 0xCA62C1D6;
      }
      const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
      e = d, d = c, c = rotl(b, 30), b = a, a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  std::array<std::uint8_t, 20> out{};
  for (int i = 0; i < 20; ++i) out[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

std::string encode_base64(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    const std::size_t n = std::min<std::size_t>(3, size - i);
    std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16;
    if (n > 1) group |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (n > 2) group |= data[i + 2];
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    out += n > 1 ? alphabet[(group >> 6) & 63] : '=';
    out += n > 2 ? alphabet[group & 63] : '=';
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a comma-separated header value lists `token` (case-insensitive).
bool lists_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    if (iequals(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

struct Request {
  std::string_view request_line;
  std::optional<std::string_view> upgrade, connection, version, key, origin;
  bool repeated = false;  // a header this endpoint checks came twice
};

Request parse_head(std::string_view head) {
  Request r;
  std::size_t eol = head.find("\r\n");
  r.request_line = head.substr(0, eol);
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    for (auto [header, slot] : {std::pair{"upgrade", &r.upgrade}, std::pair{"connection", &r.connection},
                                std::pair{"sec-websocket-version", &r.version},
                                std::pair{"sec-websocket-key", &r.key}, std::pair{"origin", &r.origin}}) {
      if (!iequals(name, header)) continue;
      if (*slot) r.repeated = true;
      *slot = value;
    }
  }
  return r;
}

constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

constexpr std::uint8_t kContinuation = 0x0, kText = 0x1, kClose = 0x8, kPing = 0x9, kPong = 0xA;

}  // namespace

std::string websocket_accept(std::string_view key) {
  const auto digest = sha1(std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
  return encode_base64(digest.data(), digest.size());
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string websocket_frame(std::uint8_t opcode, std::string_view payload) {
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  if (payload.size() < 126) {
    frame += static_cast<char>(payload.size());
  } else if (payload.size() <= 0xFFFF) {
    frame += static_cast<char>(126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xFF);
  } else {
    frame += static_cast<char>(127);
    for (int i = 7; i >= 0; --i)
      frame += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> (8 * i)) & 0xFF);
  }
  frame += payload;
  return frame;
}

InputSocketSession::InputSocketSession(std::string origin, std::string token,
                                       std::function<void(const InputEvent&)> on_event)
    : origin_(std::move(origin)), token_(std::move(token)), on_event_(std::move(on_event)) {}

std::string InputSocketSession::receive(std::string_view bytes) {
  std::string out;
  if (state_ == State::Closed) return out;
  buffer_ += bytes;
  if (state_ == State::Handshake) {
    const std::size_t end = buffer_.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (buffer_.size() > kMaxHandshake) {
        state_ = State::Closed;
        out = kBadRequest;
      }
      return out;
    }
    out = handshake(std::string_view(buffer_).substr(0, end + 2));
    buffer_.erase(0, end + 4);
    if (state_ == State::Closed) return out;
  }
  read_frames(out);
  return out;
}

std::string InputSocketSession::handshake(std::string_view head) {
  const Request r = parse_head(head);
  const auto key = r.key ? decode_base64(*r.key) : std::nullopt;
  state_ = State::Closed;
  if (r.request_line != "GET /input HTTP/1.1" || r.repeated || !r.upgrade ||
      !lists_token(*r.upgrade, "websocket") || !r.connection || !lists_token(*r.connection, "upgrade") ||
      r.version != "13" || !key || key->size() != 16)
    return std::string(kBadRequest);
  // Any page the user opens may try loopback ports; only the app's own page may drive the desktop.
  if (r.origin != origin_) return std::string(kForbidden);
  state_ = State::Token;
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         websocket_accept(*r.key) + "\r\n\r\n";
}

bool InputSocketSession::read_frames(std::string& out) {
  std::size_t pos = 0;
  while (state_ != State::Closed) {
    const std::string_view rest = std::string_view(buffer_).substr(pos);
    if (rest.size() < 2) break;
    const auto b0 = static_cast<std::uint8_t>(rest[0]);
    const auto b1 = static_cast<std::uint8_t>(rest[1]);
    const bool fin = b0 & 0x80;
    const std::uint8_t opcode = b0 & 0x0F;
    if ((b0 & 0x70) != 0 || !(b1 & 0x80)) {
      fail(out, 1002, "protocol error");
      break;
    }
    std::size_t header = 2;
    std::uint64_t length = b1 & 0x7F;
    if (length == 126 || length == 127) {
      const std::size_t bytes = length == 126 ? 2 : 8;
      if (rest.size() < 2 + bytes) break;
      length = 0;
      for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | static_cast<std::uint8_t>(rest[2 + i]);
      header += bytes;
    }
    const bool control = opcode & 0x08;
    if (control && (!fin || length > 125)) {
      fail(out, 1002, "protocol error");
      break;
    }
    if (length > kMaxMessage || message_.size() + length > kMaxMessage) {
      fail(out, 1009, "message too big");
      break;
    }
    if (rest.size() < header + 4 + length) break;
    const std::string_view mask = rest.substr(header, 4);
    std::string payload(rest.substr(header + 4, length));
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i % 4];
    pos += header + 4 + length;

    if (opcode == kClose) {
      // Answers with the peer's status code, as the closing handshake asks.
      out += websocket_frame(kClose, payload.substr(0, 2));
      state_ = State::Closed;
    } else if (opcode == kPing) {
      out += websocket_frame(kPong, payload);
    } else if (opcode == kPong) {
    } else if ((opcode == kText && !in_message_) || (opcode == kContinuation && in_message_)) {
      message_ += payload;
      in_message_ = !fin;
      if (fin) {
        const std::string text = std::move(message_);
        message_.clear();
        handle_message(text, out);
      }
    } else if (opcode == 0x2) {
      fail(out, 1003, "text messages only");
    } else {
      fail(out, 1002, "protocol error");
    }
  }
  buffer_.erase(0, pos);
  return state_ != State::Closed;
}

void InputSocketSession::handle_message(std::string_view text, std::string& out) {
  if (state_ == State::Token) {
    if (!same_secret(text, token_)) return fail(out, 1008, "wrong token");
    state_ = State::Ready;
    out += websocket_frame(kText, "ready");
    return;
  }
  const InputEventDecoding decoded = decode_input_event(text);
  if (decoded.event) {
    on_event_(*decoded.event);
  } else {
    // The page logs it; the connection stays, as a refused bridge call does.
    out += websocket_frame(kText, "invalid event: " + decoded.error);
  }
}

void InputSocketSession::fail(std::string& out, std::uint16_t code, std::string_view reason) {
  std::string payload;
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xFF);
  payload += reason;
  out += websocket_frame(kClose, payload);
  state_ = State::Closed;
}

}  // namespace skarvo::host
