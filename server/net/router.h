#pragma once

#include <string>

#include "api_handler.h"
#include "downloads.h"
#include "http_types.h"
#include "update_manifest.h"

namespace skarvo::server {

struct RouterDeps {
  std::string public_url;
  std::string fallback_authority;  // "127.0.0.1:8080", for /config.js when Host is unusable
  UpdateManifest* manifest;
  const Downloads* downloads;
  ApiHandler* api;
};

// Answers every plain HTTP request; the WebSocket upgrade at /ws is taken before it.
class Router {
 public:
  explicit Router(RouterDeps deps) : deps_(std::move(deps)) {}
  Response handle(const Request& req, const RequestContext& ctx);
  // Takes /api/ requests (but preflights) to the API handler off the calling thread; false for
  // any other request, which then goes to handle().
  bool handle_api_async(const Request& req, const RequestContext& ctx, std::function<void(Response)> done);

 private:
  RouterDeps deps_;
};

// A HEAD answer carries the headers (with the length) of the GET answer but no body.
void strip_body_for_head(const Request& req, Response& res);

}  // namespace skarvo::server
