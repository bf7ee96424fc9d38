#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "input_event.h"
#include "websocket_frame.h"

namespace skarvo::host {

// Compares two secrets in time that depends only on their lengths.
bool same_secret(std::string_view a, std::string_view b);

// One connection to the loopback input endpoint, without the socket: bytes in, bytes to send
// back out. The page must open it at /input from `origin`, then send `token` as its first text
// message; after the answer "ready" every text message is one InputEvent as JSON, handed to
// `on_event` in the order sent. Anything else closes the connection. The app speaks too, once
// ready: "screen-changes" when it can tell the page of screen changes; after the page sent
// "screen-changes on" (until "screen-changes off") it gets "screen-changed" for each, and
// "displays-changed" when monitors come, go or change (see ScreenChangeWatcher).
class InputSocketSession {
 public:
  // Handshakes and messages above these are refused: an InputEvent is a few hundred bytes.
  static constexpr std::size_t kMaxHandshake = 8192;
  static constexpr std::size_t kMaxMessage = 65536;

  InputSocketSession(std::string origin, std::string token, std::function<void(const InputEvent&)> on_event);

  // Takes what arrived; returns what to write back (possibly nothing).
  std::string receive(std::string_view bytes);
  // Nothing more is read once this is true; close after writing the last answer.
  bool closed() const { return state_ == State::Closed; }
  bool ready() const { return state_ == State::Ready; }
  // A text message from the app, framed; nothing before the page is ready.
  std::string message(std::string_view text) const;
  bool wants_screen_changes() const { return ready() && wants_screen_changes_; }

 private:
  enum class State { Handshake, Token, Ready, Closed };
  std::string handshake(std::string_view head);
  // Reads whole frames off `buffer_`; false when the connection must end.
  bool read_frames(std::string& out);
  void handle_message(std::string_view text, std::string& out);
  void fail(std::string& out, std::uint16_t code, std::string_view reason);

  std::string origin_;
  std::string token_;
  std::function<void(const InputEvent&)> on_event_;
  State state_ = State::Handshake;
  bool wants_screen_changes_ = false;
  std::string buffer_;
  WsReader reader_{kMaxMessage};
};

}  // namespace skarvo::host
