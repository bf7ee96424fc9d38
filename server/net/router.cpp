/*
 * Sends plain HTTP requests to their handlers by path and gives the answers a common finish.
 * handle_api() claims the /api/ paths and answers through a callback; it returns false for other
 * paths, which handle() answers directly. Both set the Server header and then strip the body of a
 * HEAD answer, once the full response has been built.
 */
#include "router.h"

#include "config_script.h"
#include "cors.h"
#include "page_files.h"

namespace skarvo::server {

namespace {
// `prefix` must end in a slash, as its last character is cut off for the exact match; "/apix"
// belongs to neither form.
bool under(std::string_view path, std::string_view prefix) {
  // "/api" and "/api/..." both belong to the prefix "/api/".
  return path.starts_with(prefix) || path == prefix.substr(0, prefix.size() - 1);
}

StringResponse method_not_allowed(const Request& req, std::string_view allow) {
  auto res = text_response(req, http::status::method_not_allowed, "Metoden er ikke tillatt.\n");
  res.set(http::field::allow, allow);
  return res;
}
}  // namespace

bool is_json_media_type(std::string_view content_type) {
  const auto type = content_type.substr(0, content_type.find(';'));
  std::string_view t = type;
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  static constexpr std::string_view json = "application/json";
  // The size check comes first because std::equal reads as many characters from `json` as `t` has.
  return t.size() == json.size() && std::equal(t.begin(), t.end(), json.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

void strip_body_for_head(const Request& req, Response& res) {
  if (req.method() != http::verb::head) return;
  if (auto* s = std::get_if<StringResponse>(&res)) {
    // The length is taken before clearing and set afterwards, so the header still states the size
    // of the GET body. Responses of other types pass through unchanged.
    const auto length = s->body().size();
    s->body().clear();
    s->content_length(length);
  }
}

bool Router::handle_api(const Request& req, const RequestContext& ctx, std::function<void(Response)> done,
                        std::function<bool()> still_wanted) {
  if (!under(target_path(req.target()), "/api/")) return false;
  // The answer may come from another thread after `req` is gone: keep what shaping it needs.
  auto shape = std::make_shared<Request>(req.method(), req.target(), req.version());
  // Origin is copied because apply_cors() is given this reduced request, not the original.
  if (auto it = req.find(http::field::origin); it != req.end()) shape->set(http::field::origin, it->value());
  auto finish = [shape, done = std::move(done)](Response r) {
    apply_cors(*shape, r);
    std::visit([](auto& res) { res.set(http::field::server, "skarvo-server"); }, r);
    strip_body_for_head(*shape, r);
    done(std::move(r));
  };
  // Preflights are answered before the content type check and do not reach the API handler.
  if (req.method() == http::verb::options) {
    finish(preflight_response(req));
    return true;
  }
  // A cross-site form or text/plain POST reaches here without a preflight; only JSON is taken,
  // which a browser sends cross-site only after asking.
  if (!req.body().empty() && !is_json_media_type(req[http::field::content_type])) {
    finish(json_error(req, http::status::unsupported_media_type,
                      "Forespørselen må sendes som JSON (Content-Type: application/json)."));
    return true;
  }
  deps_.api->handle_async(req, ctx, std::move(finish), std::move(still_wanted));
  return true;
}

Response Router::handle(const Request& req, const RequestContext& ctx) {
  const std::string_view path = target_path(req.target());
  const bool get_or_head = req.method() == http::verb::get || req.method() == http::verb::head;

  // The routes sit in a lambda so that an early return from any of them still passes through the
  // Server header and HEAD steps below.
  Response res = [&]() -> Response {
    if (path == "/ws") {
      auto r = text_response(req, http::status::upgrade_required, "WebSocket required.\n");
      r.set(http::field::upgrade, "websocket");
      return r;
    }
    // Comes before the general method check because these paths also answer OPTIONS. The 404 and
    // 405 answers get CORS headers too, which lets a page on another origin read their status.
    if (under(path, "/updates/")) {
      if (req.method() == http::verb::options) return preflight_response(req);
      Response r = !get_or_head ? Response(method_not_allowed(req, "GET, HEAD, OPTIONS"))
                   : path == "/updates/latest.json"
                       ? deps_.manifest->response(req)
                       : Response(json_error(req, http::status::not_found, "Ikke funnet."));
      apply_cors(req, r);
      return r;
    }
    if (!get_or_head) return method_not_allowed(req, "GET, HEAD");
    if (path == "/healthz") {
      auto r = text_response(req, http::status::ok, "ok");
      r.set(http::field::cache_control, "no-store");
      return r;
    }
    if (path == "/config.js")
      return config_script_response(req, ctx, deps_.public_url, deps_.fallback_authority, deps_.manifest_key);
    if (under(path, "/downloads/")) return deps_.downloads->response(req);
    // Paths not matched above count as page paths; page_response() answers 404 where no embedded
    // file fits.
    return page_response(req);
  }();
  std::visit([](auto& r) { r.set(http::field::server, "skarvo-server"); }, res);
  strip_body_for_head(req, res);
  return res;
}

}  // namespace skarvo::server
