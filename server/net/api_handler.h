#pragma once

#include <functional>

#include "http_types.h"

namespace skarvo::server {

// Everything under /api/ but CORS preflights goes to one handler; the account service plugs in
// here. Its work blocks (password hashing, storage), so it answers from threads of its own:
// `done` may be called on any thread.
class ApiHandler {
 public:
  virtual ~ApiHandler() = default;
  // `done` is not called at all for work dropped because `still_wanted` said no.
  virtual void handle_async(const Request& req, const RequestContext& ctx, std::function<void(Response)> done,
                            std::function<bool()> still_wanted) = 0;
};

}  // namespace skarvo::server
