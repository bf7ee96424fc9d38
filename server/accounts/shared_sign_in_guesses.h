// Sign-in guess counts that every node of a cluster sees, beside each node's own GuessLimiter,
// so that spreading guesses over the nodes gains nothing. Keyed like the limiter: the client
// address, the address with the account, and the account (its e-mail in lower case).
#pragma once

#include <string>

namespace skarvo::server::accounts {

class SharedSignInGuesses {
 public:
  virtual ~SharedSignInGuesses() = default;

  // Whether the guess may be checked now, with GuessLimiter::admit's rules; past the account's
  // daily cap a true answer takes the account's slot for all nodes.
  virtual bool admit(const std::string& address, const std::string& account) = 0;
  virtual void record_failure(const std::string& address, const std::string& account) = 0;
  // The right password clears the pair's record; the address's stays.
  virtual void record_success(const std::string& address, const std::string& account) = 0;
};

}  // namespace skarvo::server::accounts
