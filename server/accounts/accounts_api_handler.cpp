/*
 * Turns an HTTP request into the account service's own request type and the service's answer back
 * into an HTTP response. Both directions start in handle_async, which hands the service a
 * converted request together with a callback that shapes the answer.
 */
#include "accounts_api_handler.h"

#include <memory>

namespace skarvo::server {
namespace {

accounts::ApiRequest to_api_request(const Request& req, const RequestContext& ctx,
                                    std::function<bool()> still_wanted) {
  // A header the client did not send becomes an empty string.
  auto header = [&](http::field f) {
    auto it = req.find(f);
    return it == req.end() ? std::string() : std::string(it->value());
  };
  return {std::string(req.method_string()),
          std::string(req.target()),
          header(http::field::authorization),
          req.body(),
          ctx.client_address,
          std::move(still_wanted),
          header(http::field::user_agent)};
}

// Only the version and keep-alive of the request are needed to shape the answer.
Response to_response(unsigned version, bool keep_alive, accounts::ApiResponse answer) {
  StringResponse res{static_cast<http::status>(answer.status), version};
  res.keep_alive(keep_alive);
  res.set(http::field::cache_control, "no-store");
  if (!answer.body.empty()) res.set(http::field::content_type, "application/json; charset=utf-8");
  res.body() = std::move(answer.body);
  // Sets Content-Length from the body, so it has to come after the body is in place.
  res.prepare_payload();
  return res;
}

}  // namespace

void AccountsApiHandler::handle_async(const Request& req, const RequestContext& ctx,
                                      std::function<void(Response)> done,
                                      std::function<bool()> still_wanted) {
  // Version and keep-alive are copied into the callback, so it does not touch req when the answer
  // arrives.
  service_.handle_async(
      to_api_request(req, ctx, std::move(still_wanted)),
      [version = req.version(), keep_alive = req.keep_alive(), done = std::move(done)](
          accounts::ApiResponse answer) { done(to_response(version, keep_alive, std::move(answer))); });
}

}  // namespace skarvo::server
