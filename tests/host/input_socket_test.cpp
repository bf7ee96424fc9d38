#include "input_socket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "websocket_frame.h"
#include "websocket_handshake.h"

namespace skarvo::host {
namespace {

constexpr char kOrigin[] = "skarvo://app";
constexpr char kToken[] = "0123456789abcdef0123456789abcdef";

// The defaults make a valid upgrade, so a test replaces just the part it is about. `extra` goes in
// before the blank line that ends the headers, and each line in it must bring its own \r\n. The
// Connection header is a list, so the session has to find Upgrade among other entries.
std::string request(std::string origin = kOrigin, std::string path = "/input",
                    std::string key = "dGhlIHNhbXBsZSBub25jZQ==", std::string extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:4000\r\nUpgrade: websocket\r\n" +
         "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + key +
         "\r\nOrigin: " + origin + "\r\n" + extra + "\r\n";
}

// A client frame: always masked, as browsers send them.
std::string client_frame(std::uint8_t first_byte, std::string_view payload, bool masked = true) {
  // The first byte holds the final-frame bit 0x80 and the opcode: 0x81 is a complete text message,
  // 0x01 the start of a split one and 0x80 its last part.
  std::string f(1, static_cast<char>(first_byte));
  const char mask_bit = masked ? static_cast<char>(0x80) : 0;
  // Lengths below 126 fit in the second byte. Otherwise 126 stands there and two bytes follow,
  // high byte first, so this helper serves payloads up to 65535 bytes.
  if (payload.size() < 126) {
    f += static_cast<char>(mask_bit | static_cast<char>(payload.size()));
  } else {
    f += static_cast<char>(mask_bit | 126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
  }
  // Each payload byte is XORed with the mask byte at its index modulo 4, and doing the same again
  // restores it.
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  if (masked) f.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i)
    f += masked ? static_cast<char>(payload[i] ^ mask[i % 4]) : payload[i];
  return f;
}
std::string text(std::string_view payload) {
  return client_frame(0x81, payload);
}

struct Fixture {
  // Declared before the session, so it exists before the callback can run and is destroyed after
  // it. The callback captures `this`, so a Fixture must not be copied or moved.
  std::vector<InputEventKind> events;
  InputSocketSession session{kOrigin, kToken, [this](const InputEvent& e) { events.push_back(e.kind); }};

  // Handshake and token done.
  std::string open() {
    std::string out = session.receive(request());
    out += session.receive(text(kToken));
    return out;
  }
};

TEST(InputSocket, AcceptsTheKeyAsTheProtocolPrescribes) {
  // The example of RFC 6455 section 1.3.
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(InputSocket, OpensOnlyForTheAppsOwnPage) {
  const struct {
    const char* what;
    std::string request;
    // Only the start of the answer is compared: 403 for a wrong or absent origin, 400 for a
    // request that is not a proper upgrade. A second Origin header is refused even though the
    // first one is right.
    std::string answer_starts;
  } cases[] = {
      {"the app's page", request(), "HTTP/1.1 101 Switching Protocols\r\n"},
      {"another site", request("http://evil.example"), "HTTP/1.1 403 "},
      {"the app's scheme on another host", request("skarvo://other"), "HTTP/1.1 403 "},
      {"no origin (not a browser page)",
       "GET /input HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
       "HTTP/1.1 403 "},
      {"a second origin header",
       request(kOrigin, "/input", "dGhlIHNhbXBsZSBub25jZQ==", "Origin: http://evil.example\r\n"),
       "HTTP/1.1 400 "},
      {"another path", request(kOrigin, "/"), "HTTP/1.1 400 "},
      {"a key that is not 16 bytes", request(kOrigin, "/input", "c2hvcnQ="), "HTTP/1.1 400 "},
      {"a plain HTTP request", "GET /input HTTP/1.1\r\nOrigin: skarvo://app\r\n\r\n", "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    Fixture f;
    const std::string answer = f.session.receive(c.request);
    EXPECT_EQ(answer.rfind(c.answer_starts, 0), 0u) << c.what << ": " << answer;
    // The expected state follows from the status: every answer other than 101 must also close the
    // session.
    EXPECT_EQ(f.session.closed(), c.answer_starts.find("101") == std::string::npos) << c.what;
  }
  Fixture f;
  EXPECT_NE(f.session.receive(request()).find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
            std::string::npos);
}

TEST(InputSocket, RefusesAHandshakeThatNeverEnds) {
  Fixture f;
  std::string answer;
  // Sends at most 10,000 bytes without the blank line that ends a request. The session has to give
  // up within that, or its buffer could grow as long as bytes kept coming.
  for (int i = 0; i < 100 && !f.session.closed(); ++i) answer += f.session.receive(std::string(100, 'a'));
  EXPECT_TRUE(f.session.closed());
  EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u);
}

TEST(InputSocket, InjectsNothingUntilTheTokenIsRight) {
  // Among the wrong tokens are one of the right length that differs in its last character and one
  // that is only the first half, so neither a partial nor a prefix comparison would do. The last
  // is a valid event, which must not count before the token.
  const char* const wrong[] = {"", "0123456789abcdef0123456789abcdeX", "0123456789abcdef",
                               R"({"type":"mousemove","x":0.5,"y":0.5})"};
  for (const char* token : wrong) {
    Fixture f;
    f.session.receive(request());
    EXPECT_EQ(f.session.receive(text(token)), ws_close_frame(1008, "wrong token")) << token;
    EXPECT_EQ(f.session.receive(text(R"({"type":"mousedown","x":0.5,"y":0.5,"button":0})")), "");
    EXPECT_TRUE(f.events.empty()) << token;
  }
  Fixture f;
  f.session.receive(request());
  EXPECT_EQ(f.session.receive(text(kToken)), ws_frame(WsOpcode::text, "ready"));
  EXPECT_TRUE(f.session.ready());
}

TEST(InputSocket, HandsOverEveryEventInOrderHoweverTheBytesArrive) {
  // The padding in the last event takes its payload past 125 bytes and so into the two-byte length
  // form.
  const std::string events =
      text(R"({"type":"mousemove","x":0.1,"y":0.2})") +
      text(R"({"type":"mousedown","x":0.1,"y":0.2,"button":0})") +
      // One message in two frames, with a ping between them.
      client_frame(0x01, R"({"type":"mouseup","x":0.1,)") + client_frame(0x89, "hi") +
      client_frame(0x80, R"("y":0.2,"button":0})") + text(R"({"type":"wheel","deltaX":0,"deltaY":120})") +
      text(R"({"type":"keydown","key":"a","code":"KeyA"})") +
      text(std::string(R"({"type":"keyup","key":"a","code":"KeyA","pad":")") + std::string(300, ' ') + "\"}");
  const std::vector<InputEventKind> expected = {InputEventKind::MouseMove, InputEventKind::MouseDown,
                                                InputEventKind::MouseUp,   InputEventKind::Scroll,
                                                InputEventKind::KeyDown,   InputEventKind::KeyUp};
  // The same bytes arrive whole, one at a time and in sevens, so frame headers, masks and payloads
  // get split at many different places.
  for (const std::size_t chunk : {events.size(), std::size_t{1}, std::size_t{7}}) {
    Fixture f;
    f.open();
    std::string answer;
    for (std::size_t i = 0; i < events.size(); i += chunk)
      answer += f.session.receive(events.substr(i, chunk));
    EXPECT_EQ(f.events, expected) << "chunks of " << chunk;
    // The pong is the entire answer: accepted events are not acknowledged, and the ping inside the
    // split message neither ends nor disturbs it.
    EXPECT_EQ(answer, ws_frame(WsOpcode::pong, "hi")) << "chunks of " << chunk;
    EXPECT_FALSE(f.session.closed());
  }
}

TEST(InputSocket, AnswersABadEventAndKeepsTheConnection) {
  Fixture f;
  f.open();
  const std::string answer = f.session.receive(text(R"({"type":"teleport"})"));
  EXPECT_NE(answer.find("invalid event: "), std::string::npos);
  f.session.receive(text(R"({"type":"mousemove","x":0.1,"y":0.2})"));
  EXPECT_EQ(f.events, std::vector{InputEventKind::MouseMove});
}

TEST(InputSocket, SpeaksToThePageOnlyOnceReadyAndScreenChangesOnlyWhenAsked) {
  Fixture f;
  f.session.receive(request());
  EXPECT_EQ(f.session.message("screen-changed"), "");
  f.session.receive(text(kToken));
  EXPECT_EQ(f.session.message("screen-changes"), ws_frame(WsOpcode::text, "screen-changes"));
  EXPECT_FALSE(f.session.wants_screen_changes());
  EXPECT_EQ(f.session.receive(text("screen-changes on")), "");
  EXPECT_TRUE(f.session.wants_screen_changes());
  EXPECT_EQ(f.session.receive(text("screen-changes off")), "");
  EXPECT_FALSE(f.session.wants_screen_changes());
  EXPECT_TRUE(f.events.empty());
}

TEST(InputSocket, ClosesOnFramesOutsideTheProtocol) {
  // The oversized frame is only a header, announcing 0x10001 or 65537 bytes, so it must be refused
  // on the stated length before any payload arrives. Its string is given an explicit size of 10
  // because it contains zero bytes. In 0xC1 the bit 0x40 is a reserved one, and 0x09 is a ping
  // without the final bit. The peer's close code, 0x03E8 or 1000, is sent back in the answer.
  const struct {
    const char* what;
    std::string frame;
    std::string answer;
  } cases[] = {
      {"unmasked", client_frame(0x81, "{}", false), ws_close_frame(1002, "client frame not masked")},
      {"reserved bit", client_frame(0xC1, "{}"), ws_close_frame(1002, "reserved bits set")},
      {"binary", client_frame(0x82, "{}"), ws_close_frame(1003, "text messages only")},
      {"continuation without a start", client_frame(0x80, "{}"),
       ws_close_frame(1002, "continuation frame outside a message")},
      {"fragmented ping", client_frame(0x09, "x"), ws_close_frame(1002, "fragmented control frame")},
      {"unknown opcode", client_frame(0x83, "{}"), ws_close_frame(1002, "unknown opcode")},
      {"larger than any event", std::string("\x81\xFF\x00\x00\x00\x00\x00\x01\x00\x01", 10),
       ws_close_frame(1009, "message too big")},
      {"the peer closes", client_frame(0x88, std::string("\x03\xE8", 2)),
       ws_frame(WsOpcode::close, std::string("\x03\xE8", 2))},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.open();
    EXPECT_EQ(f.session.receive(c.frame), c.answer) << c.what;
    EXPECT_TRUE(f.session.closed()) << c.what;
    // A well-formed event after the close must have no effect, which shows that the session itself
    // stops listening and does not rely on its caller to stop.
    EXPECT_EQ(f.session.receive(text(R"({"type":"mousemove","x":0.1,"y":0.2})")), "") << c.what;
    EXPECT_TRUE(f.events.empty()) << c.what;
  }
}

}  // namespace
}  // namespace skarvo::host
