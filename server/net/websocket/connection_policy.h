// What a signaling connection owes its peer and the server over time, kept apart from its socket
// so that plain TCP and TLS keep the same deadlines, queue cap and close order. Times are
// milliseconds of the owning event loop's clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "core/signaling_hub.h"
#include "websocket_limits.h"

namespace skarvo::server {

enum class ConnectionState {
  unregistered,  // open, no device registered on it yet
  registered,
  closing,  // our close frame is queued; the peer's frames are still read until its close comes
  ending,   // the peer closed or broke the protocol: nothing more is read, and the socket closes
            // once our close frame is out
  ended,    // the socket is closed
};

struct ConnectionPolicy {
  static constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
  // How long the peer has to answer our close frame.
  static constexpr std::uint64_t kCloseHandshakeMs = 5000;

  ConnectionState state = ConnectionState::unregistered;
  std::uint64_t opened_at = 0;
  std::uint64_t last_activity = 0;
  std::uint64_t close_started = 0;
  std::uint64_t write_started = kNever;  // since when queued bytes have waited for the socket
};

// What a deadline that has come asks for.
enum class Expiry {
  none,
  write_stuck,       // drop the socket: a close frame would wait behind that same write
  close_unanswered,  // drop the socket
  not_registered,    // close with policy_error
  silent,            // close with policy_error
};

ConnectionPolicy open_connection(std::uint64_t now);

// Any frame counts, pings and pongs included: each shows the peer is there.
void note_activity(ConnectionPolicy& p, std::uint64_t now);
// Follows what the service said after a frame; true when the connection just became registered.
bool note_registered(ConnectionPolicy& p, bool registered);

// Whether the peer's messages still go to the service and ours still go out.
bool takes_messages(const ConnectionPolicy& p);
bool reads_frames(const ConnectionPolicy& p);

// Starts our close; false when one is under way already or the socket is closed.
bool begin_close(ConnectionPolicy& p, std::uint64_t now);
// The peer sent its close, or a frame that breaks the protocol. Call after begin_close().
void peer_closed(ConnectionPolicy& p);
void end_connection(ConnectionPolicy& p);

// Bytes have waited for the socket since `now`, unless they already did.
void note_write_waiting(ConnectionPolicy& p, std::uint64_t now);
// What was waiting went out and more waits: its own deadline starts now.
void note_write_progress(ConnectionPolicy& p, std::uint64_t now);
void note_write_done(ConnectionPolicy& p);

// A reader that falls this far behind is cut off rather than buffered without bound.
bool over_queue_limit(std::size_t waiting_bytes, const WebSocketLimits& limits);

std::uint64_t due_at(const ConnectionPolicy& p, const WebSocketLimits& limits);
// The most pressing of the deadlines that have come by `now`.
Expiry expiry(const ConnectionPolicy& p, std::uint64_t now, const WebSocketLimits& limits);
// Whether the expiry closes the socket outright instead of sending a close frame.
bool drops_socket(Expiry e);
// The reason sent with the close an expiry asks for.
std::string_view close_reason(Expiry e);
void log_expiry(Expiry e, ConnectionId id, std::string_view remote, const WebSocketLimits& limits);
void log_queue_overflow(ConnectionId id, std::string_view remote, std::size_t waiting_bytes);

}  // namespace skarvo::server
