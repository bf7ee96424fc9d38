#pragma once

#include <functional>

#include "http_types.h"

namespace skarvo::server {

// Everything under /api/ goes to one handler; the account service plugs in here.
class ApiHandler {
 public:
  virtual ~ApiHandler() = default;
  virtual Response handle(const Request& req, const RequestContext& ctx) = 0;
  // Handlers whose work blocks (password hashing, storage) override this to answer from their own
  // threads; `done` may be called on any thread.
  virtual void handle_async(const Request& req, const RequestContext& ctx,
                            std::function<void(Response)> done) {
    done(handle(req, ctx));
  }
};

// Stands in until accounts exist: every API path is unknown.
class NoAccountsApi final : public ApiHandler {
 public:
  Response handle(const Request& req, const RequestContext&) override {
    return json_error(req, http::status::not_found, "Ukjent API-adresse.");
  }
};

}  // namespace skarvo::server
