#pragma once

#include <optional>
#include <string>

#include "http_types.h"

namespace skarvo::server {

// ws/wss URL of /ws under a public base URL ("https://x.example/sub" -> "wss://x.example/sub/ws");
// nullopt when the base is not an http(s) or ws(s) URL.
std::optional<std::string> signaling_url_from_public(std::string_view public_url);

// A Host header value fit to appear in a URL: a DNS name or IPv4 address or [IPv6], optional port.
bool valid_host_header(std::string_view host);

// The generated /config.js module that gives the page this server's own /ws URL.
StringResponse config_script_response(const Request& req, const RequestContext& ctx,
                                      const std::string& public_url, const std::string& fallback_authority,
                                      const std::string& manifest_key = {});

}  // namespace skarvo::server
