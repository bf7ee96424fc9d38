#pragma once

#include <string>
#include <string_view>

namespace skarvo::page_table {

// How a policy reaches the browser: as a response header, or, where the server of the document
// cannot set headers (the desktop app's own scheme), as a <meta> element, which cannot carry
// frame-ancestors.
enum class PolicyDelivery { header, meta };

// The Content-Security-Policy for one of the page's documents: scripts only from its own origin
// plus the document's own inline scripts (by their SHA-256), no plugins, and (as a header) no
// framing by other sites. The signaling URL is a user setting, so connections may go to any
// ws/wss/http/https address.
std::string content_security_policy(std::string_view html, PolicyDelivery delivery = PolicyDelivery::header);

// The document with its policy as the first element of <head>, so it covers every script.
std::string with_policy_element(std::string_view html);

}  // namespace skarvo::page_table
