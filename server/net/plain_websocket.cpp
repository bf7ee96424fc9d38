/*
 * Runs the server's side of one WebSocket on an event loop, using non-blocking socket calls and
 * readiness waits. Incoming bytes go from read() through consume(), which turns them into events
 * and passes text to the signaling service; outgoing messages go through enqueue() to flush(). One
 * timer-wheel entry serves the register, heartbeat, write and close deadlines. The state carries
 * no locks, so send() and close() move to the connection's loop when called from elsewhere.
 * start() must come first, and drop() is where a running connection ends.
 */
#include "plain_websocket.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <spdlog/spdlog.h>

#include <array>
#include <boost/asio/post.hpp>

namespace skarvo::server {
namespace net = boost::asio;
using error_code = boost::system::error_code;

namespace {
// How long our close frame may go unanswered before the socket is closed, in milliseconds like the
// loop's clock.
constexpr std::uint64_t kCloseHandshakeMs = 5000;
// Stands for "no deadline" in next_due() and for "no write is waiting" in write_started_.
constexpr std::uint64_t kNone = WheelEntry::kNever;

std::uint64_t ms(std::chrono::seconds s) {
  return static_cast<std::uint64_t>(s.count()) * 1000;
}
}  // namespace

// Hashes the client's key joined to the protocol's fixed GUID and encodes the digest in Base64.
// The 20-byte digest takes 4 * 7 = 28 characters; the buffer has one more for the terminating
// zero, which the returned length leaves out.
std::string websocket_accept_key(std::string_view client_key) {
  std::string text(client_key);
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
  const int n = EVP_EncodeBlock(encoded.data(), digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(n));
}

PlainWebSocket::PlainWebSocket(net::ip::tcp::socket socket, EventLoop& loop, SignalingService& service,
                               const WebSocketLimits& limits, std::string remote_address,
                               std::unique_ptr<ConnectionCounter::Slot> slot)
    : socket_(std::move(socket)),
      loop_(loop),
      service_(service),
      limits_(limits),
      remote_(std::move(remote_address)),
      slot_(std::move(slot)),
      reader_(limits.max_frame),
      write_started_(kNone) {}

PlainWebSocket::~PlainWebSocket() {
  // Normally done when the connection ended on its own loop.
  if (!ended_ && loop_.is_current()) loop_.wheel().remove(*this);
}

// Queues the 101 answer, registers with the service and begins reading. `early` holds bytes that
// arrived ahead of the first read here and must be consumed before newer ones. If the socket
// options fail, nothing has been scheduled or reported to the service yet, so a plain return is
// enough.
void PlainWebSocket::start(std::string_view client_key, std::string_view early, std::string refusal) {
  error_code ec;
  socket_.non_blocking(true, ec);
  if (!ec) socket_.set_option(net::ip::tcp::no_delay(true), ec);
  if (ec) {
    spdlog::debug("websocket from {} failed: {}", remote_, ec.message());
    return;
  }
  opened_at_ = last_activity_ = loop_.now_ms();
  enqueue(std::make_shared<const std::string>(
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: " +
              websocket_accept_key(client_key) + "\r\nServer: skarvo-server\r\n\r\n"),
          WsOpcode::continuation, false);
  // A refused client still gets the 101 first, since a close code and reason can travel only
  // inside an established WebSocket. open_ stays false, so the service hears nothing of this
  // connection.
  if (!refusal.empty()) {
    start_close(ws_close::try_again_later, refusal);
  } else if (!ended_) {
    // Opened after the 101 is queued, so whatever the service sends from within open() follows it
    // on the wire.
    id_ = service_.open(std::static_pointer_cast<SignalingConnection>(shared_from_this()), remote_);
    open_ = true;
    spdlog::debug("connection {} opened from {}", id_, remote_);
  }
  loop_.wheel().schedule(*this);
  if (!early.empty()) {
    unread_.assign(early);
    char* begin = unread_.data();
    char* rest = consume(begin, begin + unread_.size());
    // drop() releases unread_, which leaves `begin` and `rest` dangling; they may be used only
    // while the connection lives.
    if (ended_) return;
    unread_ = std::string(rest, static_cast<std::size_t>(begin + unread_.size() - rest));
  }
  read();
}

// Reads until the socket would block. The scratch buffer belongs to the loop, not to this
// connection, so an incomplete frame has to be moved to unread_ before returning. While unread_
// holds something, new bytes are appended to it and parsing starts from its beginning.
void PlainWebSocket::read() {
  auto& buffer = loop_.scratch();
  while (!ended_ && !stop_reading_) {
    error_code ec;
    const std::size_t n = socket_.read_some(net::buffer(buffer), ec);
    if (ec == net::error::would_block || ec == net::error::try_again) return wait_readable();
    if (ec) {
      spdlog::debug("connection {} closed ({})", id_, ec == net::error::eof ? "by peer" : ec.message());
      return finish();
    }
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
    // A short read emptied the socket: the next bytes raise readiness again.
    if (n < buffer.size()) return wait_readable();
  }
}

// Keeps at most one read wait pending, which reading_ tracks. The handler holds a shared pointer,
// so the object outlives the wait even if the connection has ended by then.
void PlainWebSocket::wait_readable() {
  if (ended_ || stop_reading_ || reading_) return;
  reading_ = true;
  socket_.async_wait(net::socket_base::wait_read, [self = shared_from_this()](const error_code& ec) {
    self->reading_ = false;
    if (self->ended_) return;
    if (ec) {
      spdlog::debug("connection {} closed ({})", self->id_, ec.message());
      return self->finish();
    }
    self->read();
  });
}

// Handles the complete frames in [begin, end) and returns the first byte not used up, which the
// caller must keep for the next round. It stops early when the connection ends or a close or
// failure makes further input meaningless.
char* PlainWebSocket::consume(char* begin, char* end) {
  char* p = begin;
  while (!ended_ && !stop_reading_) {
    const WsEvent event = reader_.next(p, end);
    if (event.kind == WsEvent::Kind::need_more) break;
    // A partial frame does not get this far, so a peer that trickles bytes without finishing a
    // frame still runs into the heartbeat limit.
    last_activity_ = loop_.now_ms();
    switch (event.kind) {
      case WsEvent::Kind::text:
        on_text(event.payload);
        break;
      case WsEvent::Kind::ping:
        enqueue(std::make_shared<const std::string>(event.payload), WsOpcode::pong);
        break;
      case WsEvent::Kind::close:
        spdlog::debug("connection {} closed (by peer)", id_);
        stop_reading_ = true;
        // Echoes the peer's code, with normal in place of an absent one. If we had already started
        // closing, this does nothing and the peer's frame is the answer we waited for; the next
        // call then ends the connection once our own close is out.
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

// The service's result replaces registered_ and so decides whether the register deadline still
// applies. Text arriving after our close has begun is ignored.
void PlainWebSocket::on_text(std::string_view text) {
  if (!open_ || closing_) return;
  registered_ = service_.frame(id_, text);
}

void PlainWebSocket::send(std::shared_ptr<const std::string> text) {
  // A partner on the same loop gets the frame at once; another loop gets it posted.
  if (loop_.is_current()) return enqueue(std::move(text), WsOpcode::text);
  net::post(loop_.io(), [self = shared_from_this(), text = std::move(text)]() mutable {
    self->enqueue(std::move(text), WsOpcode::text);
  });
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

// Gives the earliest deadline in force. With a 60 s heartbeat and a 10 s register limit, a
// connection opened at 1000 ms and silent since is due at 11000; once registered, at 61000. While
// closing, the close time-out replaces both, but a stalled write still counts.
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

// Tests the deadlines afresh, since they may have moved after the entry was scheduled. The write
// limit comes first and ends in drop(): a close frame could not get past a blocked write.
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
  // Incoming frames move last_activity_ without touching the wheel. A call that comes too early
  // therefore finds nothing due and re-enters at the later time.
  if (!ended_) loop_.wheel().schedule(*this);
}

// With `framed` false the bytes go out as they are, which suits the handshake and the ready-made
// close frame; it also lets the close frame through after closing_ is set. The limit counts
// payload bytes, and a message stays counted in full until its last byte is written. Exceeding it
// ends the connection instead of discarding single messages.
void PlainWebSocket::enqueue(std::shared_ptr<const std::string> bytes, WsOpcode opcode, bool framed) {
  // Nothing may follow our close frame.
  if (ended_ || (closing_ && framed)) return;
  queued_bytes_ += bytes->size();
  if (queued_bytes_ > limits_.max_queued_bytes) {
    spdlog::info("connection {} from {} dropped: {} bytes waiting to be sent", id_, remote_, queued_bytes_);
    return drop();
  }
  queue_.push_back(Pending{std::move(bytes), opcode, framed});
  if (!writing_) flush();
}

// Writes queued messages until the queue is empty or the socket blocks. sent_ counts the bytes of
// the front message already written, header included, and the header is rebuilt identically on
// each attempt. With a 4-byte header and 200 payload bytes, sent_ = 3 resumes with the last header
// byte, and sent_ = 10 with payload byte 6 and 194 bytes to go.
void PlainWebSocket::flush() {
  while (!queue_.empty() && !ended_) {
    const Pending& front = queue_.front();
    std::array<char, 10> header;
    const std::size_t header_size =
        front.framed ? ws_frame_header(front.opcode, front.bytes->size(), header) : 0;
    const std::size_t total = header_size + front.bytes->size();
    std::array<net::const_buffer, 2> buffers;
    if (sent_ < header_size) {
      buffers = {net::buffer(header.data() + sent_, header_size - sent_), net::buffer(*front.bytes)};
    } else {
      buffers = {net::buffer(front.bytes->data() + (sent_ - header_size), total - sent_),
                 net::const_buffer()};
    }
    error_code ec;
    const std::size_t n = socket_.write_some(buffers, ec);
    if (ec == net::error::would_block || ec == net::error::try_again) return wait_writable();
    if (ec) {
      spdlog::debug("connection {} from {}: write failed: {}", id_, remote_, ec.message());
      return drop();
    }
    sent_ += n;
    if (sent_ < total) return wait_writable();
    // Worked out before the erase, because `front` refers into the queue.
    const bool was_close = !front.framed && front.opcode == WsOpcode::close;
    queued_bytes_ -= front.bytes->size();
    queue_.erase(queue_.begin());
    sent_ = 0;
    // Cleared only when a whole message is out, so slow progress on one message does not extend
    // its time limit.
    write_started_ = kNone;
    if (was_close) {
      close_sent_ = true;
      if (end_after_close_) return drop();
    }
  }
  // An idle connection holds no queue.
  if (queue_.empty() && queue_.capacity() != 0) std::vector<Pending>().swap(queue_);
}

void PlainWebSocket::wait_writable() {
  // Later waits for the same message keep the first start time. The wheel is told at once because
  // the write deadline may come before the one it holds.
  if (write_started_ == kNone) {
    write_started_ = loop_.now_ms();
    loop_.wheel().schedule(*this);
  }
  if (writing_) return;
  writing_ = true;
  socket_.async_wait(net::socket_base::wait_write, [self = shared_from_this()](const error_code& ec) {
    self->writing_ = false;
    if (self->ended_) return;
    if (ec) return self->drop();
    self->flush();
  });
}

// The first close wins; later codes and reasons are dropped. closing_ is set before the frame is
// queued, so no message can slip in behind it. Reading goes on after a close of our own, to catch
// the peer's answer.
void PlainWebSocket::start_close(std::uint16_t code, std::string_view reason) {
  if (ended_ || closing_) return;
  closing_ = true;
  close_started_ = loop_.now_ms();
  // The close goes after the frames already queued, so a reason sent just before it arrives.
  enqueue(std::make_shared<const std::string>(ws_close_frame(code, reason)), WsOpcode::close, false);
  if (!ended_) loop_.wheel().schedule(*this);
}

// Covers both orders: if the close frame has already left, the connection ends now, otherwise
// flush() ends it after writing that frame.
void PlainWebSocket::end_after_close_sent() {
  end_after_close_ = true;
  if (close_sent_) drop();
}

// Ends the connection abruptly; ended_ is set first, so repeated calls do nothing. Pending waits
// may keep the object alive for a while, so the buffers and the connection slot are released here
// and not left to the destructor.
void PlainWebSocket::drop() {
  if (ended_) return;
  ended_ = true;
  loop_.wheel().remove(*this);
  error_code ignored;
  socket_.close(ignored);
  std::vector<Pending>().swap(queue_);
  std::string().swap(unread_);
  slot_.reset();
  if (!open_) return;
  open_ = false;
  // Told on the loop's next turn: this may run while the service delivers to another connection.
  net::post(loop_.io(), [self = shared_from_this()] { self->service_.close(self->id_); });
}

// Ending used by the read side, where the service can be told directly. Clearing open_ first stops
// drop() from posting a second notice.
void PlainWebSocket::finish() {
  if (ended_) return;
  const bool was_open = open_;
  open_ = false;
  drop();
  if (was_open) service_.close(id_);
}

}  // namespace skarvo::server
