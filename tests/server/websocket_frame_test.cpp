/*
 * Checks WsReader and the frame writers against bytes built here, without sockets. encode() makes
 * client frames, read_all() feeds them to a reader in pieces and collects the events as Seen
 * values, and a table pairs wire bytes with the events they must give. The remaining tests look at
 * refusal from a header alone and at the exact bytes the server side writes.
 */
#include "websocket_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skarvo::server {
namespace {

// The defaults make a valid, complete text frame, so a case names just the fields it changes.
// Designated initializers must follow the order of these members.
struct Frame {
  bool fin = true;
  std::uint8_t opcode = 0x1;
  std::string payload;
  bool masked = true;
  std::uint8_t rsv = 0;
};

// A client frame as a browser sends it: masked, with the shortest length form.
std::string encode(const Frame& f) {
  std::string out;
  // FIN is the top bit, the three reserved bits come next and the opcode fills the low four. The
  // defaults give 0x81; rsv = 4 sets 0x40.
  out.push_back(static_cast<char>((f.fin ? 0x80 : 0) | (f.rsv << 4) | f.opcode));
  const std::uint8_t mask_bit = f.masked ? 0x80 : 0;
  const auto n = f.payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(mask_bit | n));
  } else if (n <= 0xFFFF) {
    // 126 in the seven length bits says that two length bytes follow, high byte first: 300 becomes
    // 126, 0x01, 0x2C.
    out.push_back(static_cast<char>(mask_bit | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    // Widened to 64 bits first, since shifting a 32-bit size_t by 56 would be undefined.
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>(static_cast<std::uint64_t>(n) >> (8 * i)));
  }
  // A fixed key keeps the wire bytes the same on every run. XOR with the same key undoes itself,
  // which is how the reader gets the payload back.
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  if (f.masked) out.append(key, 4);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(static_cast<char>(f.payload[i] ^ (f.masked ? key[i & 3] : 0)));
  return out;
}

std::string concat(const std::vector<Frame>& frames) {
  std::string out;
  for (const auto& f : frames) out += encode(f);
  return out;
}

std::string close_payload(std::uint16_t code, std::string reason = "") {
  // High byte first, as on the wire: 1000 is 0x03E8 and becomes 0x03, 0xE8.
  std::string p{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return p + reason;
}

// An owned copy of a WsEvent. The event's payload is a view into the read buffer or the reader, so
// it could not be kept until the comparison.
struct Seen {
  WsEvent::Kind kind;
  std::string payload;
  std::uint16_t code = 0;
  bool operator==(const Seen& o) const { return kind == o.kind && payload == o.payload && code == o.code; }
};

// Prints the payload's size, not its bytes, so a failure in the 70000-byte case stays readable.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{kind " << static_cast<int>(s.kind) << ", " << s.payload.size() << " bytes, code " << s.code
            << "}";
}

// Reads like the connection does: `chunk` bytes at a time, keeping what is not yet used, until
// the bytes run out or the reader fails or sees a close.
std::vector<Seen> read_all(const std::string& wire, std::size_t max, std::size_t chunk) {
  WsReader reader(max);
  std::vector<Seen> seen;
  std::string unread;
  for (std::size_t at = 0; at < wire.size(); at += chunk) {
    unread += wire.substr(at, chunk);
    // Taken anew after each append, because growing the string may move its bytes.
    char* p = unread.data();
    for (;;) {
      const WsEvent e = reader.next(p, unread.data() + unread.size());
      // A frame cut off at the end of the wire ends up here too, so it adds no event to the
      // result.
      if (e.kind == WsEvent::Kind::need_more) break;
      seen.push_back({e.kind, std::string(e.payload), e.code});
      if (e.kind == WsEvent::Kind::fail || e.kind == WsEvent::Kind::close) return seen;
    }
    // Drops what the reader used and keeps the start of an unfinished frame for the next chunk.
    // Views from earlier events die here, which is why they were copied.
    unread.erase(0, static_cast<std::size_t>(p - unread.data()));
  }
  return seen;
}

using K = WsEvent::Kind;

TEST(WsReader, DecodesWhatClientsSendAndRefusesWhatTheyMayNot) {
  const std::string big(70000, 'b');
  // In a fail event the payload is the reason, so those rows check the wording as well as the
  // code. The ping row expects the ping before the text, since the text is complete only with its
  // last fragment. Strings with embedded zero bytes need an explicit length, as in the last row.
  const struct Case {
    const char* what;
    std::string wire;
    std::vector<Seen> expected;
  } cases[] = {
      {"short text", encode({.payload = "hei"}), {{K::text, "hei"}}},
      {"empty text", encode({.payload = ""}), {{K::text, ""}}},
      {"16-bit length", encode({.payload = std::string(300, 'x')}), {{K::text, std::string(300, 'x')}}},
      {"64-bit length, binary", encode({.opcode = 0x2, .payload = big}), {{K::binary, big}}},
      {"fragments with a ping between them",
       concat({{.fin = false, .payload = "ab"},
               {.opcode = 0x9, .payload = "p"},
               {.fin = false, .opcode = 0x0, .payload = "cd"},
               {.opcode = 0x0, .payload = "ef"}}),
       {{K::ping, "p"}, {K::text, "abcdef"}}},
      {"a character split between fragments",
       concat({{.fin = false, .payload = "\xC3"}, {.opcode = 0x0, .payload = "\xA6"}}),
       {{K::text, "\xC3\xA6"}}},
      {"pong", encode({.opcode = 0xA, .payload = "x"}), {{K::pong, "x"}}},
      {"close with code and reason",
       encode({.opcode = 0x8, .payload = close_payload(1000, "ferdig")}),
       {{K::close, "ferdig", 1000}}},
      {"close without a code", encode({.opcode = 0x8, .payload = ""}), {{K::close, "", ws_close::no_status}}},
      {"close with an application code",
       encode({.opcode = 0x8, .payload = close_payload(4000)}),
       {{K::close, "", 4000}}},
      {"unmasked",
       encode({.payload = "x", .masked = false}),
       {{K::fail, "client frame not masked", ws_close::protocol_error}}},
      {"reserved bit",
       encode({.payload = "x", .rsv = 4}),
       {{K::fail, "reserved bits set", ws_close::protocol_error}}},
      {"unknown opcode",
       encode({.opcode = 0x3, .payload = ""}),
       {{K::fail, "unknown opcode", ws_close::protocol_error}}},
      {"long control frame",
       encode({.opcode = 0x9, .payload = std::string(126, 'p')}),
       {{K::fail, "control frame too long", ws_close::protocol_error}}},
      {"fragmented control frame",
       encode({.fin = false, .opcode = 0x9, .payload = ""}),
       {{K::fail, "fragmented control frame", ws_close::protocol_error}}},
      {"continuation without a message",
       encode({.opcode = 0x0, .payload = "x"}),
       {{K::fail, "continuation frame outside a message", ws_close::protocol_error}}},
      {"new message inside a fragmented one",
       concat({{.fin = false, .payload = "a"}, {.payload = "b"}}),
       {{K::fail, "new message before the last one ended", ws_close::protocol_error}}},
      {"frame over the limit",
       encode({.payload = std::string(1025, 'x')}),
       {{K::fail, "message too big", ws_close::too_big}}},
      {"fragments over the limit",
       concat({{.fin = false, .payload = std::string(600, 'x')},
               {.opcode = 0x0, .payload = std::string(600, 'x')}}),
       {{K::fail, "message too big", ws_close::too_big}}},
      {"text not UTF-8",
       encode({.payload = "\xFF"}),
       {{K::fail, "text message not UTF-8", ws_close::bad_payload}}},
      {"overlong encoding",
       encode({.payload = "\xC0\xAF"}),
       {{K::fail, "text message not UTF-8", ws_close::bad_payload}}},
      {"encoded surrogate",
       encode({.payload = "\xED\xA0\x80"}),
       {{K::fail, "text message not UTF-8", ws_close::bad_payload}}},
      {"truncated character",
       encode({.payload = "abc\xE2\x82"}),
       {{K::fail, "text message not UTF-8", ws_close::bad_payload}}},
      {"binary is not checked", encode({.opcode = 0x2, .payload = "\xFF"}), {{K::binary, "\xFF"}}},
      {"close with half a code",
       encode({.opcode = 0x8, .payload = "\x03"}),
       {{K::fail, "close frame with half a code", ws_close::protocol_error}}},
      {"close with a reserved code",
       encode({.opcode = 0x8, .payload = close_payload(1005)}),
       {{K::fail, "invalid close code", ws_close::protocol_error}}},
      {"close with a code below 1000",
       encode({.opcode = 0x8, .payload = close_payload(999)}),
       {{K::fail, "invalid close code", ws_close::protocol_error}}},
      {"close reason not UTF-8",
       encode({.opcode = 0x8, .payload = close_payload(1000, "\xFF")}),
       {{K::fail, "close reason not UTF-8", ws_close::bad_payload}}},
      {"64-bit length with the top bit set",
       std::string("\x81\xFF\x80\0\0\0\0\0\0\0", 10) + "abcd",
       {{K::fail, "frame length out of range", ws_close::protocol_error}}},
  };
  for (const auto& c : cases) {
    // Whole, byte by byte, and in threes: the events must not depend on where reads split the
    // wire. Single bytes make the reader stop at every possible point within a header.
    for (std::size_t chunk : {c.wire.size(), std::size_t{1}, std::size_t{3}}) {
      // Rows with "limit" in their name get the small maximum, so renaming a row can change its
      // result. 1025 bytes exceed 1024 at once; two fragments of 600 exceed it together. The
      // others need room for 70000 bytes.
      const std::size_t max = std::string(c.what).find("limit") != std::string::npos ? 1024 : 100000;
      EXPECT_EQ(read_all(c.wire, max, chunk), c.expected)
          << c.what << ", read " << chunk << " bytes at a time";
    }
  }
}

TEST(WsReader, RefusesAnOversizedFrameFromItsHeaderAlone) {
  WsReader reader(1024);
  // 14 bytes are the longest client header: 2 fixed, 8 of length and 4 of key. No payload byte is
  // given, so the refusal cannot depend on receiving one.
  std::string header = encode({.payload = std::string(70000, 'x')}).substr(0, 14);
  char* p = header.data();
  EXPECT_EQ(reader.next(p, header.data() + header.size()).code, ws_close::too_big);
}

TEST(WsFrameWriter, UsesTheShortestLengthFormAndCutsCloseReasonsBetweenCharacters) {
  // The sizes lie on both sides of each change of form: 125 still fits the first length byte, 126
  // needs two more, and 65536 needs eight.
  const struct {
    std::size_t size;
    std::string header;
  } cases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7D"},
      {126, std::string("\x81\x7E\x00\x7E", 4)},
      {65535, "\x81\x7E\xFF\xFF"},
      {65536, std::string("\x81\x7F\0\0\0\0\0\x01\0\0", 10)},
  };
  for (const auto& c : cases) {
    std::array<char, 10> out;
    const auto n = ws_frame_header(WsOpcode::text, c.size, out);
    EXPECT_EQ(std::string(out.data(), n), c.header) << c.size;
  }

  const std::string close = ws_close_frame(1008, "register timeout");
  // The length byte is 0x12, or 18: two bytes of code and 16 of reason. 1008 is 0x03F0.
  EXPECT_EQ(close, std::string("\x88\x12\x03\xF0", 4) + "register timeout");
  std::string long_reason;
  for (int i = 0; i < 100; ++i) long_reason += "\xC3\xA6";  // 200 bytes of 'æ'
  const std::string cut = ws_close_frame(1000, long_reason);
  // Byte 123 of the reason is the second half of a character, so the cut moves back to 122. The
  // frame's length adds the two code bytes and is 124.
  EXPECT_EQ(static_cast<unsigned char>(cut[1]), 2u + 122u);  // 61 whole characters
  // Skips two header bytes and two code bytes, leaving the reason.
  EXPECT_TRUE(valid_utf8(cut.substr(4)));
}

}  // namespace
}  // namespace skarvo::server
