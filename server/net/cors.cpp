/*
 * Adds CORS headers to ordinary and preflight responses, granting access only when the request's
 * Origin equals the app's.
 */
#include "cors.h"

namespace skarvo::server {

namespace {
bool allowed_origin(const Request& req) {
  auto it = req.find(http::field::origin);
  return it != req.end() && it->value() == kAppOrigin;
}
}  // namespace

void apply_cors(const Request& req, Response& res) {
  std::visit(
      [&](auto& r) {
        // Set even for a refused origin, because a cache must not reuse that answer for the app.
        r.set(http::field::vary, "Origin");
        if (allowed_origin(req)) r.set(http::field::access_control_allow_origin, kAppOrigin);
      },
      res);
}

Response preflight_response(const Request& req) {
  EmptyResponse res{http::status::no_content, req.version()};
  res.keep_alive(req.keep_alive());
  // Other origins still get a 204, but without the permissions, so the browser blocks the real
  // request.
  if (allowed_origin(req)) {
    res.set(http::field::access_control_allow_methods, "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    res.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
    res.set(http::field::access_control_max_age, "600");
  }
  Response out = std::move(res);
  apply_cors(req, out);
  return out;
}

}  // namespace skarvo::server
