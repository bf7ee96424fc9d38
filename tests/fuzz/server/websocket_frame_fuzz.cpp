// Reads arbitrary bytes as client WebSocket frames twice, whole and in small pieces kept the way
// a connection keeps an unfinished frame; both readings must see the same events, and every
// text message must be valid UTF-8. The first byte sets the piece size and the size limit.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "websocket_frame.h"

using namespace skarvo;

namespace {

struct Seen {
  WsEvent::Kind kind;
  std::string payload;
  std::uint16_t code;
  bool operator==(const Seen& o) const { return kind == o.kind && payload == o.payload && code == o.code; }
};

std::vector<Seen> read_all(const std::string& wire, std::size_t max, std::size_t piece) {
  WsReader reader(max);
  std::vector<Seen> seen;
  std::string unread;
  for (std::size_t at = 0; at < wire.size(); at += piece) {
    unread.append(wire, at, piece);
    char* p = unread.data();
    for (;;) {
      const WsEvent e = reader.next(p, unread.data() + unread.size());
      if (e.kind == WsEvent::Kind::need_more) break;
      if (e.kind == WsEvent::Kind::text && !valid_utf8(e.payload)) __builtin_trap();
      seen.push_back({e.kind, std::string(e.payload), e.code});
      if (e.kind == WsEvent::Kind::fail || e.kind == WsEvent::Kind::close) return seen;
    }
    unread.erase(0, static_cast<std::size_t>(p - unread.data()));
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + (data[0] & 0x0F);
  const std::size_t max = (data[0] & 0x10) ? 64 : 4096;
  const std::string wire(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (read_all(wire, max, wire.size() + 1) != read_all(wire, max, piece)) __builtin_trap();
  return 0;
}
