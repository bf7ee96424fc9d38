#pragma once

#include "http_types.h"

namespace skarvo::server {

// The embedded page for browsers, by the page path rule. Sent Brotli-compressed as stored when
// the client accepts it, expanded otherwise.
Response page_response(const Request& req);

bool accepts_brotli(std::string_view accept_encoding);

}  // namespace skarvo::server
