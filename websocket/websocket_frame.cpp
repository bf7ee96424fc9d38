/*
 * Decodes masked client frames in place and builds unmasked server frames. WsReader::next checks a
 * header, waits until the whole frame is in the buffer, unmasks it and then returns an event or
 * goes on to the next frame. Between calls the reader keeps just the opcode and the joined parts
 * of an unfinished message; a nonzero message_opcode_ marks that one is open. Callers pass the
 * unread bytes again after need_more and stop after fail. Text and close reasons go through
 * valid_utf8, while binary payloads do not.
 */
#include "websocket_frame.h"

namespace skarvo {
namespace {

WsEvent fail(std::uint16_t code, std::string_view reason) {
  return {WsEvent::Kind::fail, reason, code};
}

std::uint64_t big_endian(const char* p, int n) {
  std::uint64_t v = 0;
  // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the bytes
  // already read. 0x01, 0x2C gives 300.
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

void unmask(char* payload, std::size_t size, const char* key) {
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(payload[i] ^ key[i & 3]);
}

// Codes a peer may put in a close frame; the rest are reserved or only for local use.
bool valid_close_code(std::uint16_t code) {
  // So 1005, which stands for a close without a code, is refused when a peer sends it, and 4000
  // passes.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

bool is_control(std::uint8_t opcode) {
  // Bit 3 separates the control opcodes 0x8 to 0xA from the data opcodes 0x0 to 0x2.
  return opcode & 0x8;
}

bool known_opcode(std::uint8_t opcode) {
  return opcode <= 0x2 || (opcode >= 0x8 && opcode <= 0xA);
}

}  // namespace

WsEvent WsReader::next(char*& bytes, const char* end) {
  // A fragmented message handed out by the last call is done with.
  if (message_opcode_ == 0 && !fragments_.empty()) std::string().swap(fragments_);
  for (;;) {
    const std::size_t available = static_cast<std::size_t>(end - bytes);
    // Returning a default event means need_more. `bytes` has not moved past this frame, so the
    // next call parses its header again from the start.
    if (available < 2) return {};
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    const bool fin = b0 & 0x80;
    const std::uint8_t opcode = b0 & 0x0F;
    if (b0 & 0x70) return fail(ws_close::protocol_error, "reserved bits set");
    if (!known_opcode(opcode)) return fail(ws_close::protocol_error, "unknown opcode");
    if (!(b1 & 0x80)) return fail(ws_close::protocol_error, "client frame not masked");

    std::uint64_t length = b1 & 0x7F;
    std::size_t header = 2;
    if (length == 126) {
      if (available < 4) return {};
      length = big_endian(bytes + 2, 2);
      header = 4;
    } else if (length == 127) {
      if (available < 10) return {};
      length = big_endian(bytes + 2, 8);
      header = 10;
      // RFC 6455 requires the top bit of a 64-bit length to be zero.
      if (length >> 63) return fail(ws_close::protocol_error, "frame length out of range");
    }

    // Control frames may come between the fragments of a message, so this branch leaves
    // message_opcode_ alone and does not apply max_message_.
    if (is_control(opcode)) {
      if (!fin) return fail(ws_close::protocol_error, "fragmented control frame");
      if (length > 125) return fail(ws_close::protocol_error, "control frame too long");
    } else {
      const bool continuation = opcode == static_cast<std::uint8_t>(WsOpcode::continuation);
      if (continuation && message_opcode_ == 0)
        return fail(ws_close::protocol_error, "continuation frame outside a message");
      if (!continuation && message_opcode_ != 0)
        return fail(ws_close::protocol_error, "new message before the last one ended");
      // Refused from the header alone, before any of it is buffered.
      const std::size_t so_far = continuation ? fragments_.size() : 0;
      // The subtraction cannot wrap, because every kept fragment passed this same test. With a
      // maximum of 1024 and 600 bytes kept, 424 are left, so another 600 are refused.
      if (length > max_message_ - so_far) return fail(ws_close::too_big, "message too big");
    }

    const std::size_t key_at = header;
    header += 4;
    // The first test keeps the subtraction in the second from wrapping. Nothing may be unmasked
    // before the frame is whole: the next call starts over at the header, and unmasking twice
    // would put the mask back.
    if (available < header || available - header < length) return {};
    char* payload = bytes + header;
    const auto size = static_cast<std::size_t>(length);
    unmask(payload, size, bytes + key_at);
    // From here the frame counts as used, even if its content is refused below. `data` still
    // points into the caller's buffer.
    bytes = payload + size;
    const std::string_view data(payload, size);

    switch (static_cast<WsOpcode>(opcode)) {
      case WsOpcode::ping:
        return {WsEvent::Kind::ping, data, 0};
      case WsOpcode::pong:
        return {WsEvent::Kind::pong, data, 0};
      case WsOpcode::close: {
        if (size == 0) return {WsEvent::Kind::close, {}, ws_close::no_status};
        if (size == 1) return fail(ws_close::protocol_error, "close frame with half a code");
        const auto code = static_cast<std::uint16_t>(big_endian(payload, 2));
        if (!valid_close_code(code)) return fail(ws_close::protocol_error, "invalid close code");
        const auto reason = data.substr(2);
        if (!valid_utf8(reason)) return fail(ws_close::bad_payload, "close reason not UTF-8");
        return {WsEvent::Kind::close, reason, code};
      }
      case WsOpcode::continuation:
        // Copied, because the caller may discard the used bytes before the next fragment arrives.
        fragments_.append(data);
        if (!fin) continue;
        {
          const auto whole = static_cast<WsOpcode>(message_opcode_);
          // Marks the message as ended but leaves fragments_ filled, since the returned view
          // points into it. The next call to next() frees it.
          message_opcode_ = 0;
          return finish_message(fragments_, whole);
        }
      default:  // text or binary
        if (fin) return finish_message(data, static_cast<WsOpcode>(opcode));
        // Text is 1 and binary 2, so the stored opcode is never 0, the value that means no open
        // message.
        message_opcode_ = opcode;
        fragments_.assign(data);
        continue;
    }
  }
}

WsEvent WsReader::finish_message(std::string_view payload, WsOpcode opcode) {
  if (opcode == WsOpcode::binary) return {WsEvent::Kind::binary, payload, 0};
  // Checked on the joined message, not per fragment, because a character may be split: 0xC3 in one
  // and 0xA6 in the next.
  if (!valid_utf8(payload)) return fail(ws_close::bad_payload, "text message not UTF-8");
  return {WsEvent::Kind::text, payload, 0};
}

// Uses the shortest length form and leaves the bytes of `out` after the returned length untouched,
// so callers must copy no more than that.
std::size_t ws_frame_header(WsOpcode opcode, std::size_t payload_size, std::array<char, 10>& out) {
  out[0] = static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode));
  if (payload_size < 126) {
    out[1] = static_cast<char>(payload_size);
    return 2;
  }
  if (payload_size <= 0xFFFF) {
    out[1] = 126;
    out[2] = static_cast<char>(payload_size >> 8);
    out[3] = static_cast<char>(payload_size);
    return 4;
  }
  out[1] = 127;
  for (int i = 0; i < 8; ++i)
    out[2 + i] = static_cast<char>(static_cast<std::uint64_t>(payload_size) >> (56 - 8 * i));
  return 10;
}

std::string ws_frame(WsOpcode opcode, std::string_view payload) {
  std::array<char, 10> header;
  const std::size_t header_size = ws_frame_header(opcode, payload.size(), header);
  std::string frame;
  frame.reserve(header_size + payload.size());
  frame.append(header.data(), header_size);
  frame.append(payload);
  return frame;
}

std::string ws_close_frame(std::uint16_t code, std::string_view reason) {
  // A control frame holds 125 bytes: the code and at most 123 of the reason, cut between characters.
  if (reason.size() > 123) {
    // reason[cut] is the first byte dropped. While it is a continuation byte the cut falls inside
    // a character, so it moves back: a three-byte character starting at 122 gives a cut of 122.
    std::size_t cut = 123;
    while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
    reason = reason.substr(0, cut);
  }
  std::array<char, 10> header;
  const std::size_t header_size = ws_frame_header(WsOpcode::close, 2 + reason.size(), header);
  std::string frame(header.data(), header_size);
  frame.push_back(static_cast<char>(code >> 8));
  frame.push_back(static_cast<char>(code & 0xFF));
  frame.append(reason);
  return frame;
}

// Decodes each character to its code point, so that overlong forms, surrogates and values above
// 0x10FFFF can be refused along with broken sequences. Empty text is valid.
bool valid_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // ASCII runs are the common case; take eight bytes at a time while none has the high bit.
    while (end - p >= 8) {
      std::uint64_t word;
      // memcpy makes the read legal at any alignment, and byte order does not matter to a test of
      // every high bit.
      __builtin_memcpy(&word, p, 8);
      if (word & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    // `min` is the smallest code point that needs this many bytes. 0xC0 0xAF decodes to 0x2F,
    // below 0x80, and is refused as overlong.
    std::uint32_t min, cp;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    // The character needs extra + 1 bytes. 0xE2 0x82 at the end has two where three are needed, so
    // p[i] below never reads past the end.
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

}  // namespace skarvo
