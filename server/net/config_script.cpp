/*
 * Tells the web page where its signaling WebSocket is. The address comes from the configured
 * public URL if that converts, else from the request's Host header, else from the authority given
 * as a fallback. One host check serves both sources, so a malformed host never reaches the
 * generated script.
 */
#include "config_script.h"

#include <cctype>
#include <nlohmann/json.hpp>

namespace skarvo::server {

std::optional<std::string> signaling_url_from_public(std::string_view url) {
  std::string scheme;
  std::string_view rest;
  for (auto [from, to] : {std::pair{"https://", "wss://"}, std::pair{"http://", "ws://"},
                          std::pair{"wss://", "wss://"}, std::pair{"ws://", "ws://"}}) {
    if (url.starts_with(from)) {
      scheme = to;
      rest = url.substr(std::string_view(from).size());
      break;
    }
  }
  if (scheme.empty() || rest.empty()) return std::nullopt;
  const auto slash = rest.find('/');
  // Without a slash, `find` gives npos and `substr` takes all of `rest`.
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  if (!valid_host_header(authority)) return std::nullopt;
  // "/ws" is appended to the path; after a query or fragment it would no longer be part of it.
  if (path.find_first_of("?#") != std::string_view::npos) return std::nullopt;
  while (path.ends_with('/')) path.remove_suffix(1);
  return scheme + std::string(authority) + std::string(path) + "/ws";
}

bool valid_host_header(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  std::string_view name = host;
  std::string_view port;
  if (host.front() == '[') {
    const auto close = host.find(']');
    // A closing bracket at index 1 would be "[]", an empty address.
    if (close == std::string_view::npos || close < 2) return false;
    for (char c : host.substr(1, close - 1))
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    name = {};
    if (close + 1 < host.size()) {
      if (host[close + 1] != ':') return false;
      port = host.substr(close + 2);
      if (port.empty()) return false;
    }
  } else {
    // An unbracketed IPv6 address fails here: "::1" splits into the name ":" and port "1", and a
    // colon is not allowed in a name.
    const auto colon = host.rfind(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (name.empty()) return false;
    for (char c : name)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
  }
  // No port at all leaves `port` empty, which passes this and the digit check.
  if (port.size() > 5) return false;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

StringResponse config_script_response(const Request& req, const RequestContext& ctx,
                                      const std::string& public_url, const std::string& fallback_authority,
                                      const std::string& manifest_key) {
  std::string url;
  if (auto from_public = signaling_url_from_public(public_url)) {
    url = *from_public;
  } else {
    const std::string host(req[http::field::host]);
    url = std::string(ctx.tls ? "wss://" : "ws://") + (valid_host_header(host) ? host : fallback_authority) +
          "/ws";
  }
  // The URL enters script text only as a JSON string literal.
  std::string body = "export const defaultSignalingUrl = " + nlohmann::json(url).dump() + ";\n" +
                     "export const manifestKey = " + nlohmann::json(manifest_key).dump() + ";\n";
  auto res = text_response(req, http::status::ok, std::move(body), "text/javascript; charset=utf-8");
  // The text can depend on the Host header, so a stored copy could send a page to the wrong
  // server.
  res.set(http::field::cache_control, "no-store");
  res.set(http::field::vary, "Host");
  res.set("X-Content-Type-Options", "nosniff");
  return res;
}

}  // namespace skarvo::server
