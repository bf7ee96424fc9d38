// Sign-in guesses counted in Redis with the per-address and per-address-and-account rules of the
// accounts' GuessLimiter. While Redis cannot be reached each node's own limiter still holds.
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

  bool blocked(const std::string& address, const std::string& account) override;
  void record_failure(const std::string& address, const std::string& account) override;
  void record_success(const std::string& address, const std::string& account) override;

 private:
  std::vector<RedisReply> run(const std::vector<RedisCommand>& commands);

  GuessLimiter::Policy policy_;
  std::mutex mutex_;
  RedisConnection connection_;
};

}  // namespace skarvo::server
