/*
 * Reduces URLs to one canonical origin string, then decides by plain equality whether a WebSocket
 * request's Origin may connect. The constructor fills the list of accepted origins once and
 * allows() just reads it; configured URLs and the incoming Origin go through the same
 * normalisation, so spelling differences drop out. An Origin that matches no list entry is then
 * compared with the request's own Host header.
 */
#include "origin_check.h"

#include <algorithm>
#include <stdexcept>

#include "config_script.h"
#include "cors.h"

namespace skarvo::server {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string normalized_origin(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string scheme = lower(url.substr(0, scheme_end));
  if (scheme == "ws") scheme = "http";
  if (scheme == "wss") scheme = "https";
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Compared before the checks below, which accept http and https alone, so the app's origin
  // passes whatever its scheme.
  if (scheme + "://" + std::string(rest) == kAppOrigin) return std::string(kAppOrigin);
  if ((scheme != "http" && scheme != "https") || !valid_host_header(rest)) return {};
  std::string authority = lower(rest);
  const std::string default_port = scheme == "https" ? ":443" : ":80";
  if (authority.ends_with(default_port)) authority.resize(authority.size() - default_port.size());
  return scheme + "://" + authority;
}

WebSocketOrigins::WebSocketOrigins(std::string_view public_url, const std::vector<std::string>& extra) {
  allowed_.emplace_back(kAppOrigin);
  if (!public_url.empty()) {
    const auto origin = normalized_origin(public_url);
    if (!origin.empty()) allowed_.push_back(origin);
  }
  for (const auto& entry : extra) {
    const auto origin = normalized_origin(entry);
    if (origin.empty()) throw std::invalid_argument("not an origin: " + entry);
    allowed_.push_back(origin);
  }
}

bool WebSocketOrigins::allows(const Request& req) const {
  const auto origin_field = req.find(http::field::origin);
  if (origin_field == req.end()) return true;
  const std::string origin = normalized_origin(origin_field->value());
  if (origin.empty()) return false;  // "null" (sandboxed frames, files) and anything garbled
  if (std::find(allowed_.begin(), allowed_.end(), origin) != allowed_.end()) return true;
  // The page this server served itself, under whatever name the visitor reached it.
  const auto host = req.find(http::field::host);
  if (host == req.end()) return false;
  const std::string host_value(host->value());
  // Host carries no scheme, so both are tried. A Host that fails normalisation yields an empty
  // string, which cannot equal `origin`, known to be non-empty here.
  return origin == normalized_origin("http://" + host_value) ||
         origin == normalized_origin("https://" + host_value);
}

}  // namespace skarvo::server
