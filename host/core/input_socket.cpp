#include "input_socket.h"

#include <cctype>
#include <optional>

#include "websocket_handshake.h"

namespace skarvo::host {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a comma-separated header value lists `token` (case-insensitive).
bool lists_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    // With no comma left, substr takes the whole rest, so the last item is compared too.
    // "keep-alive, Upgrade" matches "upgrade" on the second pass.
    if (iequals(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// The views point into the head given to parse_head and are valid only while that text is
// unchanged. An absent header is nullopt, distinct from one with an empty value.
struct Request {
  std::string_view request_line;
  std::optional<std::string_view> upgrade, connection, version, key, origin;
  bool repeated = false;  // a header this endpoint checks came twice
};

Request parse_head(std::string_view head) {
  Request r;
  std::size_t eol = head.find("\r\n");
  r.request_line = head.substr(0, eol);
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    const std::size_t colon = line.find(':');
    // Also skips the empty piece after the final line break, after which the loop ends.
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    for (auto [header, slot] : {std::pair{"upgrade", &r.upgrade}, std::pair{"connection", &r.connection},
                                std::pair{"sec-websocket-version", &r.version},
                                std::pair{"sec-websocket-key", &r.key}, std::pair{"origin", &r.origin}}) {
      if (!iequals(name, header)) continue;
      // The later value replaces the earlier one, but handshake refuses a request with `repeated`
      // set, so it is never acted on.
      if (*slot) r.repeated = true;
      *slot = value;
    }
  }
  return r;
}

constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

// Gathers the differences of all bytes instead of stopping at the first, so the time taken does
// not show how much of a guess was right. Only a length mismatch returns early.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

InputSocketSession::InputSocketSession(std::string origin, std::string token,
                                       std::function<void(const InputEvent&)> on_event)
    : origin_(std::move(origin)), token_(std::move(token)), on_event_(std::move(on_event)) {}

std::string InputSocketSession::receive(std::string_view bytes) {
  std::string out;
  if (state_ == State::Closed) return out;
  buffer_ += bytes;
  if (state_ == State::Handshake) {
    // Searches the whole buffer each time, because the blank line may be split between two calls.
    const std::size_t end = buffer_.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (buffer_.size() > kMaxHandshake) {
        state_ = State::Closed;
        out = kBadRequest;
      }
      return out;
    }
    // The two extra bytes keep the line break of the last header line; the erase below drops the
    // blank line as well. Frames that arrived together with the head stay in the buffer for
    // read_frames.
    out = handshake(std::string_view(buffer_).substr(0, end + 2));
    buffer_.erase(0, end + 4);
    if (state_ == State::Closed) return out;
  }
  read_frames(out);
  return out;
}

std::string InputSocketSession::handshake(std::string_view head) {
  const Request r = parse_head(head);
  state_ = State::Closed;
  if (r.request_line != "GET /input HTTP/1.1" || r.repeated || !r.upgrade ||
      !lists_token(*r.upgrade, "websocket") || !r.connection || !lists_token(*r.connection, "upgrade") ||
      r.version != "13" || !r.key || !websocket_key_valid(*r.key))
    return std::string(kBadRequest);
  // Any page the user opens may try loopback ports; only the app's own page may drive the desktop.
  if (r.origin != origin_) return std::string(kForbidden);
  state_ = State::Token;
  return websocket_upgrade_answer(*r.key);
}

// Handles every complete frame in the buffer, appending the replies to `out` in frame order, and
// returns false once the session is closed.
bool InputSocketSession::read_frames(std::string& out) {
  char* next = buffer_.data();
  const char* const end = next + buffer_.size();
  while (state_ != State::Closed) {
    const WsEvent event = reader_.next(next, end);
    if (event.kind == WsEvent::Kind::need_more) break;
    switch (event.kind) {
      case WsEvent::Kind::text:
        handle_message(event.payload, out);
        break;
      case WsEvent::Kind::binary:
        fail(out, ws_close::unsupported_data, "text messages only");
        break;
      case WsEvent::Kind::ping:
        out += ws_frame(WsOpcode::pong, event.payload);
        break;
      case WsEvent::Kind::close:
        // Answers with the peer's status code, as the closing handshake asks.
        out += event.code == ws_close::no_status ? ws_frame(WsOpcode::close, {})
                                                 : ws_close_frame(event.code, {});
        state_ = State::Closed;
        break;
      case WsEvent::Kind::fail:
        fail(out, event.code, event.payload);
        break;
      default:  // pong
        break;
    }
  }
  // Erased only after the loop, because `next` and `end` point into buffer_. If 42 of 50 bytes
  // were consumed, the last 8 wait for the next receive.
  buffer_.erase(0, static_cast<std::size_t>(next - buffer_.data()));
  return state_ != State::Closed;
}

void InputSocketSession::handle_message(std::string_view text, std::string& out) {
  if (state_ == State::Token) {
    if (!same_secret(text, token_)) return fail(out, ws_close::policy_error, "wrong token");
    state_ = State::Ready;
    out += ws_frame(WsOpcode::text, "ready");
    return;
  }
  if (text == "screen-changes on" || text == "screen-changes off") {
    wants_screen_changes_ = text.ends_with("on");
    return;
  }
  const InputEventDecoding decoded = decode_input_event(text);
  if (decoded.result.ok()) {
    on_event_(decoded.event);
  } else {
    // The page logs it; the connection stays, as a refused bridge call does.
    out += ws_frame(WsOpcode::text, "invalid event: " + decoded.result.error);
  }
}

std::string InputSocketSession::message(std::string_view text) const {
  return ready() ? ws_frame(WsOpcode::text, text) : std::string();
}

// Replies already in `out` go ahead of the close frame. Setting Closed ends the read_frames loop
// and makes later receive calls return nothing.
void InputSocketSession::fail(std::string& out, std::uint16_t code, std::string_view reason) {
  out += ws_close_frame(code, reason);
  state_ = State::Closed;
}

}  // namespace skarvo::host
