#pragma once

#include <spdlog/spdlog.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "connection_counter.h"
#include "connection_policy.h"
#include "core/timer_wheel.h"
#include "event_loop.h"
#include "http_types.h"
#include "signaling_service.h"
#include "websocket_limits.h"

namespace skarvo::server {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

// One signaling connection over Beast's WebSocket stream: TLS, and plain upgrades whose handshake
// needs Beast's error answer. Reads frames into the service and writes the service's frames from
// a queue; its deadlines, queue cap and close order are those of the plain connection, kept on
// its loop's timer wheel. Everything runs on its event loop's thread.
template <class Stream>
class WebSocketSession final : public SignalingConnection,
                               public WheelEntry,
                               public std::enable_shared_from_this<WebSocketSession<Stream>> {
 public:
  // Must be made on the loop's own thread.
  WebSocketSession(Stream&& stream, EventLoop& loop, SignalingService& service, const WebSocketLimits& limits,
                   std::string remote_address, std::unique_ptr<ConnectionCounter::Slot> slot)
      : ws_(std::move(stream)),
        loop_(loop),
        service_(service),
        limits_(limits),
        remote_(std::move(remote_address)),
        slot_(std::move(slot)) {}

  ~WebSocketSession() override {
    if (loop_.is_current()) loop_.wheel().remove(*this);
  }

  void run(Request req) { accept(std::move(req), {}); }

  // Completes the handshake only to say why the connection cannot stay.
  void refuse(Request req, std::string reason) { accept(std::move(req), std::move(reason)); }

  void send(std::string text) override {
    auto shared = std::make_shared<const std::string>(std::move(text));
    // A partner on the same loop gets the frame at once; another loop gets it posted.
    if (loop_.is_current()) return enqueue(std::move(shared));
    net::post(ws_.get_executor(), [self = this->shared_from_this(), shared = std::move(shared)] {
      self->enqueue(std::move(shared));
    });
  }

  void close(std::uint16_t code, std::string reason) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), code, reason = std::move(reason)] {
      self->start_close(websocket::close_reason(static_cast<websocket::close_code>(code), reason));
    });
  }

  void close_for_shutdown() override {
    net::post(ws_.get_executor(), [self = this->shared_from_this()] {
      self->start_close(websocket::close_reason(websocket::close_code::going_away, "server shutdown"));
    });
  }

  std::uint64_t next_due() const override { return due_at(policy_, limits_); }

  void on_due(std::uint64_t now) override {
    if (ended()) return;
    auto self = this->shared_from_this();
    const Expiry e = expiry(policy_, now, limits_);
    log_expiry(e, id_, remote_, limits_);
    if (drops_socket(e)) return drop();
    if (e != Expiry::none)
      start_close(websocket::close_reason(websocket::close_code::policy_error, close_reason(e)));
    if (!ended()) loop_.wheel().schedule(*this);
  }

 private:
  void configure() {
    websocket::stream_base::timeout t{};
    // The opening handshake's own limit; the close handshake's is the policy's.
    t.handshake_timeout = std::chrono::seconds(10);
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.read_message_max(limits_.max_frame);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "skarvo-server"); }));
    // Pings and pongs count as activity, as every frame does on the plain connection.
    ws_.control_callback(
        [this](websocket::frame_type, beast::string_view) { note_activity(policy_, loop_.now_ms()); });
  }

  void accept(Request req, std::string refusal) {
    configure();
    ws_.async_accept(req, [self = this->shared_from_this(), refusal = std::move(refusal)](
                              beast::error_code ec) { self->on_accept(ec, refusal); });
  }

  void on_accept(beast::error_code ec, const std::string& refusal) {
    if (ec) {
      spdlog::debug("websocket handshake from {} failed: {}", remote_, ec.message());
      return;
    }
    policy_ = open_connection(loop_.now_ms());
    if (!refusal.empty()) {
      start_close(websocket::close_reason(websocket::close_code::try_again_later, refusal));
    } else {
      id_ = service_.open(std::static_pointer_cast<SignalingConnection>(this->shared_from_this()), remote_);
      in_service_ = true;
      spdlog::debug("connection {} opened from {}", id_, remote_);
    }
    loop_.wheel().schedule(*this);
    do_read();
  }

  void do_read() {
    ws_.async_read(buffer_, beast::bind_front_handler(&WebSocketSession::on_read, this->shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) return finish(ec);
    note_activity(policy_, loop_.now_ms());
    if (ws_.got_text() && in_service_ && takes_messages(policy_)) {
      const auto data = buffer_.cdata();
      const bool registered =
          service_.frame(id_, std::string_view(static_cast<const char*>(data.data()), data.size()));
      if (note_registered(policy_, registered) && slot_) slot_->registered();
    }
    buffer_.consume(buffer_.size());
    // A large frame grows the buffer; give the memory back rather than hold it per connection.
    if (buffer_.capacity() > kKeptReadBuffer) buffer_.shrink_to_fit();
    do_read();
  }

  bool ended() const { return policy_.state == ConnectionState::ended; }

  // Closes the socket under any pending read and write; the read then ends the session.
  void drop() {
    if (ended()) return;
    end_connection(policy_);
    loop_.wheel().remove(*this);
    queue_.clear();
    head_ = 0;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  void enqueue(std::shared_ptr<const std::string> text) {
    if (!takes_messages(policy_)) return;
    queued_bytes_ += text->size();
    if (over_queue_limit(queued_bytes_, limits_)) {
      log_queue_overflow(id_, remote_, queued_bytes_);
      return drop();
    }
    queue_.push_back(std::move(text));
    if (queue_.size() - head_ == 1) do_write();
  }

  void do_write() {
    begin_write();
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_[head_]),
                    beast::bind_front_handler(&WebSocketSession::on_write, this->shared_from_this()));
  }

  // Each write has the whole write time-out: Beast takes one message at a time.
  void begin_write() {
    note_write_done(policy_);
    note_write_waiting(policy_, loop_.now_ms());
    loop_.wheel().schedule(*this);
  }

  void on_write(beast::error_code ec, std::size_t) {
    note_write_done(policy_);
    if (ec || ended()) {
      queue_.clear();
      head_ = 0;
      return;  // the pending read reports the failure and ends the session
    }
    queued_bytes_ -= queue_[head_]->size();
    queue_[head_++].reset();
    if (head_ == queue_.size()) {
      queue_.clear();
      head_ = 0;
    }
    if (head_ < queue_.size()) return do_write();
    if (policy_.state == ConnectionState::closing) send_close();
  }

  void start_close(websocket::close_reason reason) {
    if (!begin_close(policy_, loop_.now_ms())) return;
    close_reason_ = std::move(reason);
    loop_.wheel().schedule(*this);
    // The close goes after the frames already queued, so a reason sent just before it arrives.
    if (head_ == queue_.size()) send_close();
  }

  void send_close() {
    begin_write();
    ws_.async_close(close_reason_, [self = this->shared_from_this()](beast::error_code) {
      note_write_done(self->policy_);
      // The pending read completes once the peer answers, or the socket is dropped when it does
      // not in time.
    });
  }

  void finish(beast::error_code ec) {
    drop();
    if (!in_service_) return;
    in_service_ = false;
    service_.close(id_);
    if (ec == websocket::error::message_too_big) {
      spdlog::info("connection {} from {} closed: frame larger than {} bytes", id_, remote_,
                   limits_.max_frame);
    } else {
      spdlog::debug("connection {} closed ({})", id_,
                    ec == websocket::error::closed ? "by peer" : ec.message());
    }
  }

  websocket::stream<Stream> ws_;
  EventLoop& loop_;
  SignalingService& service_;
  const WebSocketLimits& limits_;
  std::string remote_;
  std::unique_ptr<ConnectionCounter::Slot> slot_;
  beast::flat_buffer buffer_;
  static constexpr std::size_t kKeptReadBuffer = 8 * 1024;
  std::vector<std::shared_ptr<const std::string>> queue_;  // frames from head_ on wait to be sent
  std::size_t head_ = 0;
  std::size_t queued_bytes_ = 0;
  websocket::close_reason close_reason_;
  ConnectionPolicy policy_;
  ConnectionId id_ = 0;
  bool in_service_ = false;
};

}  // namespace skarvo::server
