#include "connection_policy.h"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace skarvo::server {
namespace {

std::uint64_t ms(std::chrono::seconds s) {
  return static_cast<std::uint64_t>(s.count()) * 1000;
}

bool open(const ConnectionPolicy& p) {
  return p.state == ConnectionState::unregistered || p.state == ConnectionState::registered;
}

}  // namespace

ConnectionPolicy open_connection(std::uint64_t now) {
  ConnectionPolicy p;
  p.opened_at = p.last_activity = now;
  return p;
}

void note_activity(ConnectionPolicy& p, std::uint64_t now) {
  p.last_activity = now;
}

bool note_registered(ConnectionPolicy& p, bool registered) {
  if (!open(p)) return false;
  const bool was = p.state == ConnectionState::registered;
  p.state = registered ? ConnectionState::registered : ConnectionState::unregistered;
  return registered && !was;
}

bool takes_messages(const ConnectionPolicy& p) {
  return open(p);
}

bool reads_frames(const ConnectionPolicy& p) {
  return p.state != ConnectionState::ending && p.state != ConnectionState::ended;
}

bool begin_close(ConnectionPolicy& p, std::uint64_t now) {
  if (!open(p)) return false;
  p.state = ConnectionState::closing;
  p.close_started = now;
  return true;
}

void peer_closed(ConnectionPolicy& p) {
  if (p.state != ConnectionState::ended) p.state = ConnectionState::ending;
}

void end_connection(ConnectionPolicy& p) {
  p.state = ConnectionState::ended;
}

void note_write_waiting(ConnectionPolicy& p, std::uint64_t now) {
  if (p.write_started == ConnectionPolicy::kNever) p.write_started = now;
}

void note_write_progress(ConnectionPolicy& p, std::uint64_t now) {
  p.write_started = now;
}

void note_write_done(ConnectionPolicy& p) {
  p.write_started = ConnectionPolicy::kNever;
}

bool over_queue_limit(std::size_t waiting_bytes, const WebSocketLimits& limits) {
  return waiting_bytes > limits.max_queued_bytes;
}

std::uint64_t due_at(const ConnectionPolicy& p, const WebSocketLimits& limits) {
  if (p.state == ConnectionState::ended) return ConnectionPolicy::kNever;
  std::uint64_t due;
  if (open(p)) {
    due = p.last_activity + ms(limits.heartbeat_timeout);
    if (p.state == ConnectionState::unregistered)
      due = std::min(due, p.opened_at + ms(limits.register_timeout));
  } else {
    due = p.close_started + ConnectionPolicy::kCloseHandshakeMs;
  }
  if (p.write_started != ConnectionPolicy::kNever)
    due = std::min(due, p.write_started + ms(limits.write_timeout));
  return due;
}

Expiry expiry(const ConnectionPolicy& p, std::uint64_t now, const WebSocketLimits& limits) {
  if (p.state == ConnectionState::ended) return Expiry::none;
  if (p.write_started != ConnectionPolicy::kNever && now >= p.write_started + ms(limits.write_timeout))
    return Expiry::write_stuck;
  if (!open(p))
    return now >= p.close_started + ConnectionPolicy::kCloseHandshakeMs ? Expiry::close_unanswered
                                                                        : Expiry::none;
  if (p.state == ConnectionState::unregistered && now >= p.opened_at + ms(limits.register_timeout))
    return Expiry::not_registered;
  if (now >= p.last_activity + ms(limits.heartbeat_timeout)) return Expiry::silent;
  return Expiry::none;
}

bool drops_socket(Expiry e) {
  return e == Expiry::write_stuck || e == Expiry::close_unanswered;
}

std::string_view close_reason(Expiry e) {
  switch (e) {
    case Expiry::not_registered:
      return "register timeout";
    case Expiry::silent:
      return "heartbeat timeout";
    default:
      return {};
  }
}

void log_expiry(Expiry e, ConnectionId id, std::string_view remote, const WebSocketLimits& limits) {
  switch (e) {
    case Expiry::write_stuck:
      spdlog::info("connection {} from {} dropped: a write took longer than {} s", id, remote,
                   limits.write_timeout.count());
      break;
    case Expiry::close_unanswered:
      spdlog::debug("connection {} from {}: no answer to the close, socket closed", id, remote);
      break;
    case Expiry::not_registered:
      spdlog::info("connection {} from {} closed: not registered within {} s", id, remote,
                   limits.register_timeout.count());
      break;
    case Expiry::silent:
      spdlog::debug("connection {} closed: silent past the heartbeat time-out", id);
      break;
    case Expiry::none:
      break;
  }
}

void log_queue_overflow(ConnectionId id, std::string_view remote, std::size_t waiting_bytes) {
  spdlog::info("connection {} from {} dropped: {} bytes waiting to be sent", id, remote, waiting_bytes);
}

}  // namespace skarvo::server
