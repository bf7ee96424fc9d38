#pragma once

#include "http_types.h"

namespace skarvo::server {

// Everything under /api/ goes to one handler; the account service plugs in here.
class ApiHandler {
 public:
  virtual ~ApiHandler() = default;
  virtual Response handle(const Request& req, const RequestContext& ctx) = 0;
};

// Stands in until accounts exist: every API path is unknown.
class NoAccountsApi final : public ApiHandler {
 public:
  Response handle(const Request& req, const RequestContext&) override {
    return json_error(req, http::status::not_found, "Ukjent API-adresse.");
  }
};

}  // namespace skarvo::server
