// GuessLimiter's rules on Redis keys, on Redis's clock, so that every node counts the same
// guesses: the source's lock-out, the source's lock-out at one target, and the target's daily
// cap past which its guesses are slowed.
#pragma once

#include <string>
#include <vector>

#include "core/guess_limiter.h"
#include "redis_connection.h"

namespace skarvo::server {

struct RedisGuessKeys {
  std::string source;
  std::string pair;  // the source at the target
  std::string target;
};

// Answers 1 when a guess may be checked now. Past the target's cap an answer of 1 takes the
// target's slot for `over_cap_spacing`, for every node.
RedisCommand guess_admit_command(const RedisGuessKeys& keys, const GuessLimiter::Policy& policy);
std::vector<RedisCommand> guess_failure_commands(const RedisGuessKeys& keys,
                                                 const GuessLimiter::Policy& policy);
// The right secret clears the pair's record; the source's and the target's stay.
RedisCommand guess_success_command(const RedisGuessKeys& keys);

}  // namespace skarvo::server
