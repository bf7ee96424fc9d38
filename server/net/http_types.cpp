/*
 * Cuts request targets down to their path and builds short text and JSON answers; json_error goes
 * through text_response, so both take version and keep-alive from the request.
 */
#include "http_types.h"

#include <nlohmann/json.hpp>

namespace skarvo::server {

std::string_view target_path(std::string_view target) {
  const auto cut = target.find_first_of("?#");
  return cut == std::string_view::npos ? target : target.substr(0, cut);
}

StringResponse text_response(const Request& req, http::status status, std::string body,
                             std::string_view content_type) {
  StringResponse res{status, req.version()};
  res.set(http::field::content_type, content_type);
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  // Derives Content-Length from the body, so the body must be in place first.
  res.prepare_payload();
  return res;
}

StringResponse json_error(const Request& req, http::status status, std::string_view message) {
  auto res = text_response(req, status, nlohmann::json{{"error", message}}.dump(),
                           "application/json; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  return res;
}

}  // namespace skarvo::server
