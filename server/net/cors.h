#pragma once

#include "http_types.h"

namespace skarvo::server {

// The desktop app's page runs under this origin; same-origin browser requests need no headers.
inline constexpr std::string_view kAppOrigin = "skarvo://app";

// Adds Access-Control-Allow-Origin for the app's origin (never "*").
void apply_cors(const Request& req, Response& res);

// The answer to a CORS preflight (OPTIONS) on a path that allows the app's origin.
Response preflight_response(const Request& req);

}  // namespace skarvo::server
