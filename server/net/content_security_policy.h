#pragma once

#include <string>
#include <string_view>

namespace skarvo::server {

// The Content-Security-Policy for one of the page's documents: scripts only from this origin
// plus the document's own inline scripts (by their SHA-256), no framing by other sites. The
// signaling URL is a user setting, so connections may go to any ws/wss/http/https address.
std::string content_security_policy(std::string_view html);

}  // namespace skarvo::server
