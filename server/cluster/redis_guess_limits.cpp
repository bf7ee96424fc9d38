#include "redis_guess_limits.h"

#include "redis_lockout.h"

namespace skarvo::server {
namespace {

constexpr auto kDay = std::chrono::hours(24);

// KEYS: source, pair, target. A source or pair that is locked out is refused; below the target's
// cap the guess is checked; past it a pair with a record waits, and any other source gets the
// target's one check per spacing.
constexpr const char* kAdmit = R"lua(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
for i = 1, 2 do
  if now < tonumber(redis.call('HGET', KEYS[i], 'until') or '0') then return 0 end
end
if tonumber(redis.call('HGET', KEYS[3], 'failures') or '0') < tonumber(ARGV[1]) then return 1 end
if redis.call('EXISTS', KEYS[2]) == 1 then return 0 end
local checked = redis.call('HGET', KEYS[3], 'checked')
if checked and now - tonumber(checked) < tonumber(ARGV[2]) then return 0 end
redis.call('HSET', KEYS[3], 'checked', string.format('%d', now))
return 1
)lua";

// The day starts with the target's first failure, as on a single node.
constexpr const char* kTargetFailure = R"lua(
local failures = redis.call('HINCRBY', KEYS[1], 'failures', 1)
if redis.call('PTTL', KEYS[1]) < 0 then redis.call('PEXPIRE', KEYS[1], ARGV[1]) end
return failures
)lua";

std::string millis(std::chrono::milliseconds d) {
  return std::to_string(d.count());
}

}  // namespace

RedisCommand guess_admit_command(const RedisGuessKeys& keys, const GuessLimiter::Policy& policy) {
  return {"EVAL",
          kAdmit,
          "3",
          keys.source,
          keys.pair,
          keys.target,
          std::to_string(policy.target_failures_per_day),
          millis(policy.over_cap_spacing)};
}

std::vector<RedisCommand> guess_failure_commands(const RedisGuessKeys& keys,
                                                 const GuessLimiter::Policy& policy) {
  return {lockout_failure_command(keys.source, policy.per_source),
          lockout_failure_command(keys.pair, policy.per_pair),
          {"EVAL", kTargetFailure, "1", keys.target, millis(kDay)}};
}

RedisCommand guess_success_command(const RedisGuessKeys& keys) {
  return lockout_forget_command(keys.pair);
}

}  // namespace skarvo::server
