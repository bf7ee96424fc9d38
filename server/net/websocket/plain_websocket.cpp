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

#include "handshake.h"

namespace skarvo::server {
namespace net = boost::asio;
using error_code = boost::system::error_code;

PlainWebSocket::PlainWebSocket(net::ip::tcp::socket socket, EventLoop& loop, SignalingService& service,
                               const WebSocketLimits& limits, std::string remote_address,
                               std::unique_ptr<ConnectionCounter::Slot> slot)
    : fd_(-1),
      loop_(loop),
      service_(service),
      limits_(limits),
      remote_(std::move(remote_address)),
      slot_(std::move(slot)),
      reader_(limits.max_frame) {
  error_code ec;
  fd_ = socket.release(ec);
  if (ec) fd_ = -1;
}

PlainWebSocket::~PlainWebSocket() {
  // Normally done when the connection ended on its own loop.
  if (!ended() && loop_.is_current()) loop_.wheel().remove(*this);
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
  policy_ = open_connection(loop_.now_ms());
  enqueue(websocket_server_answer(client_key), WsOpcode::continuation, false);
  if (!refusal.empty()) {
    start_close(ws_close::try_again_later, refusal);
  } else if (!ended()) {
    id_ = service_.open(std::static_pointer_cast<SignalingConnection>(shared_from_this()), remote_);
    in_service_ = true;
    spdlog::debug("connection {} opened from {}", id_, remote_);
  }
  if (ended()) return;
  loop_.wheel().schedule(*this);
  if (!early.empty()) {
    unread_.assign(early);
    char* begin = unread_.data();
    char* rest = consume(begin, begin + unread_.size());
    if (ended()) return;
    unread_ = std::string(rest, static_cast<std::size_t>(begin + unread_.size() - rest));
    if (!reads_frames(policy_)) set_interest();
  }
}

void PlainWebSocket::on_ready(std::uint32_t events) {
  if (ended()) return;
  if (events & (EPOLLOUT | EPOLLERR)) flush();
  if (ended()) return;
  if (reads_frames(policy_)) {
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
  for (int round = 0; round < 8 && reads_frames(policy_); ++round) {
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
      if (ended()) return;
      if (rest != end) unread_.assign(rest, static_cast<std::size_t>(end - rest));
    } else {
      unread_.append(buffer.data(), n);
      char* begin = unread_.data();
      char* rest = consume(begin, begin + unread_.size());
      if (ended()) return;
      // Once a frame is used up the rest is copied out, so that a large frame's memory goes back.
      if (rest != begin) unread_ = std::string(rest, static_cast<std::size_t>(begin + unread_.size() - rest));
    }
    if (n < buffer.size()) break;
  }
  if (!reads_frames(policy_)) set_interest();
}

void PlainWebSocket::set_interest() {
  if (ended()) return;
  std::uint32_t want = reads_frames(policy_) ? std::uint32_t{EPOLLIN} : 0u;
  if (sent_ < out_.size() && policy_.write_started != ConnectionPolicy::kNever) want |= EPOLLOUT;
  if (want == interest_) return;
  interest_ = want;
  if (!loop_.rewatch(fd_, *this, want)) {
    spdlog::debug("connection {} from {}: cannot watch its socket: {}", id_, remote_, std::strerror(errno));
    drop();
  }
}

char* PlainWebSocket::consume(char* begin, char* end) {
  char* p = begin;
  while (reads_frames(policy_)) {
    const WsEvent event = reader_.next(p, end);
    if (event.kind == WsEvent::Kind::need_more) break;
    note_activity(policy_, loop_.now_ms());
    switch (event.kind) {
      case WsEvent::Kind::text:
        on_text(event.payload);
        break;
      case WsEvent::Kind::ping:
        enqueue(event.payload, WsOpcode::pong);
        break;
      case WsEvent::Kind::close:
        spdlog::debug("connection {} closed (by peer)", id_);
        end_with_close(event.code == ws_close::no_status ? ws_close::normal : event.code, {});
        break;
      case WsEvent::Kind::fail:
        if (event.code == ws_close::too_big)
          spdlog::info("connection {} from {} closed: frame larger than {} bytes", id_, remote_,
                       limits_.max_frame);
        else
          spdlog::debug("connection {} from {} closed: {}", id_, remote_, event.payload);
        end_with_close(event.code, event.payload);
        break;
      default:  // binary messages and pongs only show the peer is there
        break;
    }
  }
  return p;
}

void PlainWebSocket::on_text(std::string_view text) {
  if (!in_service_ || !takes_messages(policy_)) return;
  if (note_registered(policy_, service_.frame(id_, text)) && slot_) slot_->registered();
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
  return due_at(policy_, limits_);
}

void PlainWebSocket::on_due(std::uint64_t now) {
  if (ended()) return;
  auto self = shared_from_this();
  const Expiry e = expiry(policy_, now, limits_);
  log_expiry(e, id_, remote_, limits_);
  if (drops_socket(e)) return drop();
  if (e != Expiry::none) start_close(ws_close::policy_error, close_reason(e));
  if (!ended()) loop_.wheel().schedule(*this);
}

void PlainWebSocket::enqueue(std::string_view bytes, WsOpcode opcode, bool framed) {
  // Nothing may follow our close frame; raw bytes come only before it.
  if (ended() || (framed && !takes_messages(policy_))) return;
  const std::size_t waiting = out_.size() - sent_ + bytes.size();
  if (over_queue_limit(waiting, limits_)) {
    log_queue_overflow(id_, remote_, waiting);
    return drop();
  }
  if (framed) {
    std::array<char, 10> header;
    out_.append(header.data(), ws_frame_header(opcode, bytes.size(), header));
  }
  out_.append(bytes);
  // While the socket is full the poller says when to go on.
  if (flush_due_ || policy_.write_started != ConnectionPolicy::kNever) return;
  flush_due_ = true;
  loop_.flush_later(self_);
}

void PlainWebSocket::flush_pending() {
  flush_due_ = false;
  if (policy_.write_started == ConnectionPolicy::kNever) flush();
}

void PlainWebSocket::flush() {
  while (!ended() && sent_ < out_.size()) {
    const ssize_t n = ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (policy_.write_started == ConnectionPolicy::kNever) {
          note_write_waiting(policy_, loop_.now_ms());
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
    if (policy_.write_started != ConnectionPolicy::kNever && sent_ >= wait_mark_) {
      note_write_progress(policy_, loop_.now_ms());
      wait_mark_ = out_.size();
    }
  }
  if (ended()) return;
  note_write_done(policy_);
  // An idle connection holds no buffer.
  std::string().swap(out_);
  sent_ = 0;
  set_interest();
  if (policy_.state == ConnectionState::ending) drop();
}

void PlainWebSocket::start_close(std::uint16_t code, std::string_view reason) {
  if (!begin_close(policy_, loop_.now_ms())) return;
  // The close goes after the frames already queued, so a reason sent just before it arrives.
  enqueue(ws_close_frame(code, reason), WsOpcode::close, false);
  if (!ended()) loop_.wheel().schedule(*this);
}

void PlainWebSocket::end_with_close(std::uint16_t code, std::string_view reason) {
  start_close(code, reason);
  peer_closed(policy_);
  // Our close may have gone out before the peer's arrived.
  if (sent_ == out_.size()) drop();
}

void PlainWebSocket::drop() {
  if (ended()) return;
  end_connection(policy_);
  loop_.wheel().remove(*this);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::string().swap(out_);
  std::string().swap(unread_);
  slot_.reset();
  const bool tell = in_service_;
  in_service_ = false;
  // Let go on the loop's next turn: this may run while the service delivers to another
  // connection, or while the poller's turn still holds events for this socket.
  net::post(loop_.io(), [self = std::move(self_), tell] {
    if (tell && self) self->service_.close(self->id_);
  });
}

void PlainWebSocket::finish() {
  if (ended()) return;
  const bool was_open = in_service_;
  in_service_ = false;
  drop();
  if (was_open) service_.close(id_);
}

}  // namespace skarvo::server
