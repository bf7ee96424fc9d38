#include "plain_websocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spdlog/spdlog.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>

#include "websocket_handshake.h"

namespace skarvo::server {
namespace net = boost::asio;
using error_code = boost::system::error_code;

namespace {
constexpr std::uint64_t kCloseHandshakeMs = 5000;
constexpr std::uint64_t kNone = WheelEntry::kNever;

std::uint64_t ms(std::chrono::seconds s) {
  return static_cast<std::uint64_t>(s.count()) * 1000;
}
}  // namespace

PlainWebSocket::PlainWebSocket(net::ip::tcp::socket socket, EventLoop& loop, SignalingService& service,
                               const WebSocketLimits& limits, std::string remote_address,
                               std::unique_ptr<ConnectionCounter::Slot> slot)
    : fd_(-1),
      loop_(loop),
      service_(service),
      limits_(limits),
      remote_(std::move(remote_address)),
      slot_(std::move(slot)),
      reader_(limits.max_frame),
      write_started_(kNone) {
  error_code ec;
  fd_ = socket.release(ec);
  if (ec) fd_ = -1;
}

PlainWebSocket::~PlainWebSocket() {
  // Normally done when the connection ended on its own loop.
  if (!ended_ && loop_.is_current()) loop_.wheel().remove(*this);
  if (fd_ >= 0) ::close(fd_);
}

void PlainWebSocket::start(std::string_view client_key, std::string_view early, std::string refusal) {
  const int one = 1;
  const int flags = fd_ < 0 ? -1 : ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0 ||
      ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    spdlog::debug("websocket from {} failed: {}", remote_, std::strerror(errno));
    return;
  }
  interest_ = EPOLLIN;
  if (!loop_.watch(fd_, *this, interest_)) {
    spdlog::warn("websocket from {} failed: cannot watch its socket: {}", remote_, std::strerror(errno));
    return;
  }
  self_ = shared_from_this();
  opened_at_ = last_activity_ = loop_.now_ms();
  enqueue(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
          websocket_accept(client_key) + "\r\nServer: skarvo-server\r\n\r\n",
      WsOpcode::continuation, false);
  if (!refusal.empty()) {
    start_close(ws_close::try_again_later, refusal);
  } else if (!ended_) {
    id_ = service_.open(std::static_pointer_cast<SignalingConnection>(shared_from_this()), remote_);
    open_ = true;
    spdlog::debug("connection {} opened from {}", id_, remote_);
  }
  if (ended_) return;
  loop_.wheel().schedule(*this);
  if (!early.empty()) {
    unread_.assign(early);
    char* begin = unread_.data();
    char* rest = consume(begin, begin + unread_.size());
    if (ended_) return;
    unread_ = std::string(rest, static_cast<std::size_t>(begin + unread_.size() - rest));
    if (stop_reading_) set_interest();
  }
}

void PlainWebSocket::on_ready(std::uint32_t events) {
  if (ended_) return;
  if (events & (EPOLLOUT | EPOLLERR)) flush();
  if (ended_) return;
  if (!stop_reading_) {
    if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) read();
  } else if (events & (EPOLLHUP | EPOLLERR)) {
    // Reported whatever we ask for; with reading over there is nothing left to wait for.
    drop();
  }
}

// One read per readiness unless it filled the buffer: the poller is level-triggered, so bytes
// left behind bring the socket back on the next turn, and a read that would only say "nothing
// more" is saved. A few more rounds for a large frame, then the other sockets get their turn.
void PlainWebSocket::read() {
  auto& buffer = loop_.scratch();
  for (int round = 0; round < 8 && !ended_ && !stop_reading_; ++round) {
    const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      spdlog::debug("connection {} closed ({})", id_, std::strerror(errno));
      return finish();
    }
    if (got == 0) {
      spdlog::debug("connection {} closed (by peer)", id_);
      return finish();
    }
    const auto n = static_cast<std::size_t>(got);
    char* const end = buffer.data() + n;
    if (unread_.empty()) {
      char* rest = consume(buffer.data(), end);
      if (ended_) return;
      if (rest != end) unread_.assign(rest, static_cast<std::size_t>(end - rest));
    } else {
      unread_.append(buffer.data(), n);
      char* begin = unread_.data();
      char* rest = consume(begin, begin + unread_.size());
      if (ended_) return;
      // Once a frame is used up the rest is copied out, so that a large frame's memory goes back.
      if (rest != begin) unread_ = std::string(rest, static_cast<std::size_t>(begin + unread_.size() - rest));
    }
    if (n < buffer.size()) break;
  }
  if (stop_reading_) set_interest();
}

void PlainWebSocket::set_interest() {
  if (ended_) return;
  std::uint32_t want = stop_reading_ ? 0u : std::uint32_t{EPOLLIN};
  if (sent_ < out_.size() && write_started_ != kNone) want |= EPOLLOUT;
  if (want == interest_) return;
  interest_ = want;
  if (!loop_.rewatch(fd_, *this, want)) {
    spdlog::debug("connection {} from {}: cannot watch its socket: {}", id_, remote_, std::strerror(errno));
    drop();
  }
}

char* PlainWebSocket::consume(char* begin, char* end) {
  char* p = begin;
  while (!ended_ && !stop_reading_) {
    const WsEvent event = reader_.next(p, end);
    if (event.kind == WsEvent::Kind::need_more) break;
    last_activity_ = loop_.now_ms();
    switch (event.kind) {
      case WsEvent::Kind::text:
        on_text(event.payload);
        break;
      case WsEvent::Kind::ping:
        enqueue(event.payload, WsOpcode::pong);
        break;
      case WsEvent::Kind::close:
        spdlog::debug("connection {} closed (by peer)", id_);
        stop_reading_ = true;
        start_close(event.code == ws_close::no_status ? ws_close::normal : event.code, {});
        end_after_close_sent();
        break;
      case WsEvent::Kind::fail:
        if (event.code == ws_close::too_big)
          spdlog::info("connection {} from {} closed: frame larger than {} bytes", id_, remote_,
                       limits_.max_frame);
        else
          spdlog::debug("connection {} from {} closed: {}", id_, remote_, event.payload);
        stop_reading_ = true;
        start_close(event.code, event.payload);
        end_after_close_sent();
        break;
      default:  // binary messages and pongs only show the peer is there
        break;
    }
  }
  return p;
}

void PlainWebSocket::on_text(std::string_view text) {
  if (!open_ || closing_) return;
  const bool was = registered_;
  registered_ = service_.frame(id_, text);
  if (registered_ && !was && slot_) slot_->registered();
}

void PlainWebSocket::send(std::string text) {
  // A partner on the same loop gets the frame at once; another loop gets it posted.
  if (loop_.is_current()) return enqueue(text, WsOpcode::text);
  net::post(loop_.io(),
            [self = shared_from_this(), text = std::move(text)] { self->enqueue(text, WsOpcode::text); });
}

void PlainWebSocket::close(std::uint16_t code, std::string reason) {
  if (loop_.is_current()) return start_close(code, reason);
  net::post(loop_.io(), [self = shared_from_this(), code, reason = std::move(reason)] {
    self->start_close(code, reason);
  });
}

void PlainWebSocket::close_for_shutdown() {
  close(ws_close::going_away, "server shutdown");
}

std::uint64_t PlainWebSocket::next_due() const {
  if (ended_) return kNone;
  std::uint64_t due;
  if (closing_) {
    due = close_started_ + kCloseHandshakeMs;
  } else {
    due = last_activity_ + ms(limits_.heartbeat_timeout);
    if (!registered_) due = std::min(due, opened_at_ + ms(limits_.register_timeout));
  }
  if (write_started_ != kNone) due = std::min(due, write_started_ + ms(limits_.write_timeout));
  return due;
}

void PlainWebSocket::on_due(std::uint64_t now) {
  if (ended_) return;
  auto self = shared_from_this();
  if (write_started_ != kNone && now >= write_started_ + ms(limits_.write_timeout)) {
    spdlog::info("connection {} from {} dropped: a write took longer than {} s", id_, remote_,
                 limits_.write_timeout.count());
    return drop();
  }
  if (closing_) {
    if (now >= close_started_ + kCloseHandshakeMs) {
      spdlog::debug("connection {} from {}: no answer to the close, socket closed", id_, remote_);
      return drop();
    }
  } else if (!registered_ && now >= opened_at_ + ms(limits_.register_timeout)) {
    spdlog::info("connection {} from {} closed: not registered within {} s", id_, remote_,
                 limits_.register_timeout.count());
    start_close(ws_close::policy_error, "register timeout");
  } else if (now >= last_activity_ + ms(limits_.heartbeat_timeout)) {
    spdlog::debug("connection {} closed: silent past the heartbeat time-out", id_);
    start_close(ws_close::policy_error, "heartbeat timeout");
  }
  if (!ended_) loop_.wheel().schedule(*this);
}

void PlainWebSocket::enqueue(std::string_view bytes, WsOpcode opcode, bool framed) {
  // Nothing may follow our close frame.
  if (ended_ || close_queued_ || (closing_ && framed)) return;
  const std::size_t waiting = out_.size() - sent_ + bytes.size();
  if (waiting > limits_.max_queued_bytes) {
    spdlog::info("connection {} from {} dropped: {} bytes waiting to be sent", id_, remote_, waiting);
    return drop();
  }
  if (framed) {
    std::array<char, 10> header;
    out_.append(header.data(), ws_frame_header(opcode, bytes.size(), header));
  }
  out_.append(bytes);
  if (!framed && opcode == WsOpcode::close) close_queued_ = true;
  // While the socket is full the poller says when to go on.
  if (flush_due_ || write_started_ != kNone) return;
  flush_due_ = true;
  loop_.flush_later(self_);
}

void PlainWebSocket::flush_pending() {
  flush_due_ = false;
  if (write_started_ == kNone) flush();
}

void PlainWebSocket::flush() {
  while (!ended_ && sent_ < out_.size()) {
    const ssize_t n = ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (write_started_ == kNone) {
          write_started_ = loop_.now_ms();
          wait_mark_ = out_.size();
          loop_.wheel().schedule(*this);
        }
        return set_interest();
      }
      spdlog::debug("connection {} from {}: write failed: {}", id_, remote_, std::strerror(errno));
      return drop();
    }
    sent_ += static_cast<std::size_t>(n);
    // The deadline is for what was waiting when the socket filled up; once that is out, a new
    // one starts with the next wait.
    if (write_started_ != kNone && sent_ >= wait_mark_) {
      write_started_ = loop_.now_ms();
      wait_mark_ = out_.size();
    }
  }
  if (ended_) return;
  write_started_ = kNone;
  // An idle connection holds no buffer.
  std::string().swap(out_);
  sent_ = 0;
  set_interest();
  if (close_queued_) {
    close_sent_ = true;
    if (end_after_close_) drop();
  }
}

void PlainWebSocket::start_close(std::uint16_t code, std::string_view reason) {
  if (ended_ || closing_) return;
  closing_ = true;
  close_started_ = loop_.now_ms();
  // The close goes after the frames already queued, so a reason sent just before it arrives.
  enqueue(ws_close_frame(code, reason), WsOpcode::close, false);
  if (!ended_) loop_.wheel().schedule(*this);
}

void PlainWebSocket::end_after_close_sent() {
  end_after_close_ = true;
  if (close_sent_) drop();
}

void PlainWebSocket::drop() {
  if (ended_) return;
  ended_ = true;
  loop_.wheel().remove(*this);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::string().swap(out_);
  std::string().swap(unread_);
  slot_.reset();
  const bool tell = open_;
  open_ = false;
  // Let go on the loop's next turn: this may run while the service delivers to another
  // connection, or while the poller's turn still holds events for this socket.
  net::post(loop_.io(), [self = std::move(self_), tell] {
    if (tell && self) self->service_.close(self->id_);
  });
}

void PlainWebSocket::finish() {
  if (ended_) return;
  const bool was_open = open_;
  open_ = false;
  drop();
  if (was_open) service_.close(id_);
}

}  // namespace skarvo::server
