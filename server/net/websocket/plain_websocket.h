// The signaling WebSocket on plain TCP, kept lean for many idle devices and cheap per frame: a
// bare descriptor on its loop's poller, no buffers of its own while idle (it reads into its loop's
// buffer and keeps only an unfinished frame), deadlines on the loop's timer wheel, and the frames
// of one loop turn written together at the turn's end.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connection_counter.h"
#include "connection_policy.h"
#include "core/timer_wheel.h"
#include "event_loop.h"
#include "signaling_service.h"
#include "websocket_frame.h"
#include "websocket_limits.h"

namespace skarvo::server {

class PlainWebSocket final : public SignalingConnection,
                             public WheelEntry,
                             public PollHandler,
                             public std::enable_shared_from_this<PlainWebSocket> {
 public:
  // Must be made on the loop's own thread.
  PlainWebSocket(boost::asio::ip::tcp::socket socket, EventLoop& loop, SignalingService& service,
                 const WebSocketLimits& limits, std::string remote_address,
                 std::unique_ptr<ConnectionCounter::Slot> slot);
  ~PlainWebSocket() override;

  // Answers the upgrade and starts reading; `early` holds bytes the client sent after its
  // request. With a refusal the connection is only opened to be closed with 1013 and that reason.
  void start(std::string_view client_key, std::string_view early, std::string refusal = {});

  void send(std::string text) override;
  void close(std::uint16_t code, std::string reason) override;
  void close_for_shutdown() override;

  std::uint64_t next_due() const override;
  void on_due(std::uint64_t now) override;

  void on_ready(std::uint32_t events) override;
  void flush_pending() override;

 private:
  void read();
  void set_interest();
  // Handles whole frames from [begin, end); returns where the unfinished rest starts.
  char* consume(char* begin, char* end);
  void on_text(std::string_view text);

  // `framed` false: raw bytes (the handshake answer, a close frame made already).
  void enqueue(std::string_view bytes, WsOpcode opcode, bool framed = true);
  void flush();
  void start_close(std::uint16_t code, std::string_view reason);
  // The peer closed or broke the protocol: answer with `code`, read nothing more, end once sent.
  void end_with_close(std::uint16_t code, std::string_view reason);
  bool ended() const { return policy_.state == ConnectionState::ended; }
  // Closes the socket at once; the connection ends on the loop's next turn.
  void drop();
  void finish();

  int fd_;
  EventLoop& loop_;
  SignalingService& service_;
  const WebSocketLimits& limits_;
  std::string remote_;
  std::unique_ptr<ConnectionCounter::Slot> slot_;
  WsReader reader_;
  std::string unread_;         // the start of a frame still arriving; empty between frames
  std::string out_;            // framed bytes not yet written
  std::size_t sent_ = 0;       // of out_
  std::size_t wait_mark_ = 0;  // the write deadline runs until out_ is written up to here
  // Kept by the connection itself while its socket is open; let go on the loop's next turn.
  std::shared_ptr<PlainWebSocket> self_;
  ConnectionPolicy policy_;
  ConnectionId id_ = 0;
  bool in_service_ = false;
  bool flush_due_ = false;      // handed to the loop to be written at the turn's end
  std::uint32_t interest_ = 0;  // epoll bits
};

}  // namespace skarvo::server
