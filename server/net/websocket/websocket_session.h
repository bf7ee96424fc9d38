#pragma once

#include <spdlog/spdlog.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "connection_counter.h"
#include "event_loop.h"
#include "http_types.h"
#include "signaling_service.h"
#include "websocket_limits.h"

namespace skarvo::server {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

// One signaling connection: reads frames into the service, writes the service's frames from a
// queue, and closes itself when the peer stays silent past the heartbeat time-out, does not
// register in time or stops reading. Everything runs on its event loop's thread.
template <class Stream>
class WebSocketSession final : public SignalingConnection,
                               public std::enable_shared_from_this<WebSocketSession<Stream>> {
 public:
  WebSocketSession(Stream&& stream, SignalingService& service, WebSocketLimits limits,
                   std::string remote_address, std::unique_ptr<ConnectionCounter::Slot> slot)
      : ws_(std::move(stream)),
        service_(service),
        limits_(limits),
        remote_(std::move(remote_address)),
        slot_(std::move(slot)),
        timer_(ws_.get_executor()),
        loop_(EventLoop::current()) {}

  void run(Request req) {
    configure();
    ws_.async_accept(req, beast::bind_front_handler(&WebSocketSession::on_accept, this->shared_from_this()));
  }

  // Completes the handshake only to say why the connection cannot stay.
  void refuse(Request req, std::string reason) {
    configure();
    ws_.async_accept(
        req, [self = this->shared_from_this(), reason = std::move(reason)](beast::error_code ec) {
          if (ec) return;
          self->ws_.async_close(websocket::close_reason(websocket::close_code::try_again_later, reason),
                                [self](beast::error_code) {});
        });
  }

  void send(std::string text) override {
    auto shared = std::make_shared<const std::string>(std::move(text));
    // A partner on the same loop gets the frame at once; another loop gets it posted.
    if (loop_ && loop_->is_current()) return enqueue(std::move(shared));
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

 private:
  void configure() {
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(10);
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    ws_.set_option(t);
    ws_.read_message_max(limits_.max_frame);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "skarvo-server"); }));
  }

  void on_accept(beast::error_code ec) {
    if (ec) {
      spdlog::debug("websocket handshake from {} failed: {}", remote_, ec.message());
      return;
    }
    id_ = service_.open(std::static_pointer_cast<SignalingConnection>(this->shared_from_this()), remote_);
    open_ = true;
    spdlog::debug("connection {} opened from {}", id_, remote_);
    opened_at_ = last_activity_ = std::chrono::steady_clock::now();
    arm_timer();
    do_read();
  }

  void do_read() {
    ws_.async_read(buffer_, beast::bind_front_handler(&WebSocketSession::on_read, this->shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) return finish(ec);
    last_activity_ = std::chrono::steady_clock::now();
    if (ws_.got_text()) {
      const auto data = buffer_.cdata();
      const bool was = registered_;
      registered_ = service_.frame(id_, std::string_view(static_cast<const char*>(data.data()), data.size()));
      if (registered_ && !was && slot_) slot_->registered();
    }
    buffer_.consume(buffer_.size());
    // A large frame grows the buffer; give the memory back rather than hold it per connection.
    if (buffer_.capacity() > kKeptReadBuffer) buffer_.shrink_to_fit();
    do_read();
  }

  using Clock = std::chrono::steady_clock;

  // One timer serves every deadline: it is set for the earliest and re-set only when a new
  // deadline comes before it.
  void arm_timer() {
    // Once closing, only a stuck write is watched; the close handshake has its own time-out.
    Clock::time_point due = Clock::time_point::max();
    if (!closing_) {
      due = last_activity_ + limits_.heartbeat_timeout;
      if (!registered_) due = std::min(due, opened_at_ + limits_.register_timeout);
    }
    if (writing_) due = std::min(due, write_started_ + limits_.write_timeout);
    if (due == Clock::time_point::max() || (timer_armed_ && due >= due_)) return;
    timer_armed_ = true;
    due_ = due;
    timer_.expires_at(due);
    timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (ec) return;  // re-set for an earlier deadline, or the session is ending
      self->timer_armed_ = false;
      self->on_deadline();
    });
  }

  void on_deadline() {
    if (!open_) return;
    const auto now = Clock::now();
    if (writing_ && now - write_started_ >= limits_.write_timeout) {
      spdlog::info("connection {} from {} dropped: a write took longer than {} s", id_, remote_,
                   limits_.write_timeout.count());
      return drop();
    }
    if (!registered_ && now - opened_at_ >= limits_.register_timeout && !closing_) {
      spdlog::info("connection {} from {} closed: not registered within {} s", id_, remote_,
                   limits_.register_timeout.count());
      start_close(websocket::close_reason(websocket::close_code::policy_error, "register timeout"));
    } else if (now - last_activity_ >= limits_.heartbeat_timeout && !closing_) {
      spdlog::debug("connection {} closed: silent past the heartbeat time-out", id_);
      start_close(websocket::close_reason(websocket::close_code::policy_error, "heartbeat timeout"));
    }
    arm_timer();
  }

  // Closes the socket under any pending read and write; the read then ends the session.
  void drop() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  void enqueue(std::shared_ptr<const std::string> text) {
    if (!open_ || closing_) return;
    queued_bytes_ += text->size();
    if (queued_bytes_ > limits_.max_queued_bytes) {
      spdlog::info("connection {} from {} dropped: {} bytes waiting to be sent", id_, remote_, queued_bytes_);
      closing_ = true;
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

  void begin_write() {
    writing_ = true;
    write_started_ = Clock::now();
    arm_timer();
  }

  void on_write(beast::error_code ec, std::size_t) {
    writing_ = false;
    if (ec) {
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
    if (closing_) return maybe_send_close();
    if (head_ < queue_.size()) do_write();
  }

  void start_close(websocket::close_reason reason) {
    if (!open_ || closing_) return;
    closing_ = true;
    close_reason_ = std::move(reason);
    // A close frame may not interleave with a data frame being written.
    if (head_ == queue_.size())
      maybe_send_close();
    else
      queue_.resize(head_ + 1);
  }

  void maybe_send_close() {
    begin_write();
    ws_.async_close(close_reason_, [self = this->shared_from_this()](beast::error_code) {
      self->writing_ = false;
      // The pending read completes once the peer answers or the close handshake times out.
    });
  }

  void finish(beast::error_code ec) {
    if (!open_) return;
    open_ = false;
    timer_.cancel();
    queue_.clear();
    head_ = 0;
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
  SignalingService& service_;
  WebSocketLimits limits_;
  std::string remote_;
  std::unique_ptr<ConnectionCounter::Slot> slot_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  static constexpr std::size_t kKeptReadBuffer = 8 * 1024;
  const EventLoop* loop_;                                  // the loop this session was made on
  std::vector<std::shared_ptr<const std::string>> queue_;  // frames from head_ on wait to be sent
  std::size_t head_ = 0;
  std::size_t queued_bytes_ = 0;
  ConnectionId id_ = 0;
  bool open_ = false;
  bool closing_ = false;
  websocket::close_reason close_reason_;
  bool registered_ = false;
  bool writing_ = false;
  bool timer_armed_ = false;
  Clock::time_point opened_at_{};
  Clock::time_point last_activity_{};
  Clock::time_point write_started_{};
  Clock::time_point due_{};
};

}  // namespace skarvo::server
