// Plugs the account service into skarvo-server's /api/ route.
#pragma once

#include "account_api.h"
#include "net/api_handler.h"

namespace skarvo::server {

class AccountsApiHandler final : public ApiHandler {
 public:
  explicit AccountsApiHandler(accounts::AccountService& service) : service_(service) {}

  void handle_async(const Request& req, const RequestContext& ctx, std::function<void(Response)> done,
                    std::function<bool()> still_wanted) override;

 private:
  accounts::AccountService& service_;
};

}  // namespace skarvo::server
