// Sign-in guess counts that every node of a cluster sees, beside each node's own GuessLimiter,
// so that spreading guesses over the nodes gains nothing. Keyed like the limiter: the client
// address, and the address with the account (its e-mail in lower case).
#pragma once

#include <string>

namespace skarvo::server::accounts {

class SharedSignInGuesses {
 public:
  virtual ~SharedSignInGuesses() = default;

  // Whether the address, or the address at this account, is locked out.
  virtual bool blocked(const std::string& address, const std::string& account) = 0;
  virtual void record_failure(const std::string& address, const std::string& account) = 0;
  // The right password clears the pair's record; the address's stays.
  virtual void record_success(const std::string& address, const std::string& account) = 0;
};

}  // namespace skarvo::server::accounts
