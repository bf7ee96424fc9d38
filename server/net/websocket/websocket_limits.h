#pragma once

#include <chrono>
#include <cstddef>

namespace skarvo::server {

struct WebSocketLimits {
  std::chrono::seconds heartbeat_timeout{50};
  std::size_t max_frame = 256 * 1024;
  // A reader that falls this far behind is cut off rather than buffered without bound.
  std::size_t max_queued_bytes = 8 * 1024 * 1024;
  std::chrono::seconds register_timeout{10};
  // A write that takes longer means the peer stopped reading: its socket is closed outright,
  // since a close frame would wait behind that same write.
  std::chrono::seconds write_timeout{30};
};

}  // namespace skarvo::server
