// The envelope of a frame relayed to a device on another node. Most traffic between nodes is
// these, so they are written and read by hand rather than through a JSON tree: the frame rides
// along as raw JSON instead of as an escaped string.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace skarvo::server {

struct RelayEnvelope {
  std::string_view from;  // partner digits of the sender's device
  std::string_view to;    // ...and of the receiving one
  std::string_view node;  // the sending node
  bool running = false;   // the session runs
  bool end = false;       // the session ended with this frame
  std::string_view text;  // the frame for the receiving device
};

// `text` must be one JSON value, as the hub writes frames; line breaks between its tokens become
// spaces, so the envelope stays on one line.
std::string write_relay_envelope(std::string_view from, std::string_view to, std::string_view node,
                                 bool running, bool end, std::string_view text);
// Nothing for any other message, which then goes through the JSON parser.
std::optional<RelayEnvelope> read_relay_envelope(std::string_view envelope);

}  // namespace skarvo::server
