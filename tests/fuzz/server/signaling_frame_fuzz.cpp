// Feeds arbitrary frames from a handful of connections into the signaling hub; the first byte of
// each chunk picks the connection (or opens/closes one), so sessions, relays and disconnects mix.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/relay_scan.h"
#include "core/signaling_hub.h"

using namespace skarvo::server;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SignalingHub hub(HubConfig{});
  bool open[4] = {};
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const auto op = static_cast<unsigned char>(rest.front());
    rest.remove_prefix(1);
    const auto end = rest.find('\n');
    const std::string_view frame = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // A candidate read without a tree must be what the full parser reads.
    if (auto relay = scan_candidate_frame(frame, 32)) {
      const auto full = nlohmann::json::parse(frame, nullptr, false);
      if (!full.is_object() || full.value("type", "") != "ice_candidate" ||
          full.value("targetId", "") != relay->target_id ||
          nlohmann::json::parse(relay->candidate, nullptr, false) != full["candidate"])
        __builtin_trap();
    }
    const ConnectionId conn = op % 4;
    if (op >= 0xF0) {
      if (open[conn]) hub.on_close(conn);
      open[conn] = false;
      continue;
    }
    if (!open[conn]) {
      hub.on_open(conn, conn % 2 ? "127.0.0.1" : "127.0.0.2");
      open[conn] = true;
    }
    for (const Outgoing& o : hub.on_frame(conn, frame).send) {
      if (o.to > 3 || !open[o.to]) __builtin_trap();  // frames only ever go to live connections
    }
  }
  return 0;
}
