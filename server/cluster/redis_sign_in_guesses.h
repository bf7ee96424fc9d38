// Sign-in guesses counted in Redis with the rules of the accounts' GuessLimiter: per address, per
// address and account, and the account's daily cap. While Redis cannot be reached each node's own
// limiter still holds.
#pragma once

#include <chrono>
#include <mutex>

#include "core/guess_limiter.h"
#include "redis_connection.h"
#include "shared_sign_in_guesses.h"

namespace skarvo::server {

class RedisSignInGuesses final : public accounts::SharedSignInGuesses {
 public:
  RedisSignInGuesses(RedisUrl url, GuessLimiter::Policy policy,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

  bool admit(const std::string& address, const std::string& account) override;
  void record_failure(const std::string& address, const std::string& account) override;
  void record_success(const std::string& address, const std::string& account) override;

 private:
  std::vector<RedisReply> run(const std::vector<RedisCommand>& commands);

  GuessLimiter::Policy policy_;
  std::mutex mutex_;
  RedisConnection connection_;
};

}  // namespace skarvo::server
