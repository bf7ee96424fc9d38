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
  std::string manifest_key;  // Base64 of the manifest's public key, for the page's /config.js
};

// Answers every plain HTTP request; the WebSocket upgrade at /ws is taken before it.
class Router {
 public:
  explicit Router(RouterDeps deps) : deps_(std::move(deps)) {}
  // Everything but /api/.
  Response handle(const Request& req, const RequestContext& ctx);
  // Takes every /api/ request and answers it through `done`, possibly from another thread;
  // false for any other path, which then goes to handle().
  // `still_wanted` turns false once the client has gone; work not yet started is then dropped.
  bool handle_api(const Request& req, const RequestContext& ctx, std::function<void(Response)> done,
                  std::function<bool()> still_wanted);

 private:
  RouterDeps deps_;
};

// A HEAD answer carries the headers (with the length) of the GET answer but no body.
void strip_body_for_head(const Request& req, Response& res);
// Whether a Content-Type names JSON (parameters such as charset allowed).
bool is_json_media_type(std::string_view content_type);

}  // namespace skarvo::server
