#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http_types.h"

namespace skarvo::server {

// Which web pages may open the signaling WebSocket. A browser sends Origin with every WebSocket
// and a page cannot forge it, so checking it keeps other sites from using their visitors'
// browsers against /ws. Programs that are not browsers (and the load tests) send none; they gain
// nothing from a visitor's browser and are let in.
class WebSocketOrigins {
 public:
  WebSocketOrigins() = default;
  // `public_url` (may be empty) and each extra entry an origin or base URL such as
  // "https://support.example.com"; throws std::invalid_argument naming an entry that is neither.
  WebSocketOrigins(std::string_view public_url, const std::vector<std::string>& extra);

  // The app's own origin, the origin the request was addressed to (its Host), the public URL's
  // origin and the configured ones pass, as does a request without Origin.
  bool allows(const Request& req) const;

 private:
  std::vector<std::string> allowed_;
};

// An origin in the form browsers send it: lower-case scheme and host, default ports dropped, no
// path; empty when `url` is not an http(s) or ws(s) URL or an app origin.
std::string normalized_origin(std::string_view url);

}  // namespace skarvo::server
