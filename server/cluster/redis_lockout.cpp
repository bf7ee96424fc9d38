/*
 * Builds the commands for the lock-out rule without sending them. The failure script counts in a
 * hash and writes the end of the lock-out there, and the blocked script compares that end with
 * Redis's own time. Deleting the key clears both the count and the lock-out.
 */
#include "redis_lockout.h"

#include <algorithm>

namespace skarvo::server {
namespace {

// TIME gives seconds and microseconds, so 12 and 345678 become 12345 ms. A missing key reads as 0
// and is not blocked.
constexpr const char* kBlocked = R"lua(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local blocked_until = tonumber(redis.call('HGET', KEYS[1], 'until') or '0')
if now < blocked_until then return 1 end
return 0
)lua";

// The failure that uses up the free ones starts the first lock-out, each further one doubles it
// up to the cap; quiet keys are forgotten.
constexpr const char* kRecordFailure = R"lua(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local failures = redis.call('HINCRBY', KEYS[1], 'failures', 1)
local over = failures - tonumber(ARGV[1]) + 1
if over > 0 then
  local lockout = math.min(tonumber(ARGV[2]) * 2 ^ math.min(over - 1, 20), tonumber(ARGV[3]))
  redis.call('HSET', KEYS[1], 'until', string.format('%d', now + lockout))
end
redis.call('PEXPIRE', KEYS[1], ARGV[4])
return failures
)lua";

std::string millis(std::chrono::milliseconds d) {
  return std::to_string(d.count());
}

}  // namespace

RedisCommand lockout_blocked_command(const std::string& key) {
  return {"EVAL", kBlocked, "1", key};
}

// With 5 free failures and a first lock-out of 1000 ms, the fifth failure locks for 1000 ms, the
// sixth for 2000 and the seventh for 4000, unless the cap is lower.
RedisCommand lockout_failure_command(const std::string& key, const DialLimiter::Policy& policy) {
  // The key must live at least as long as the longest lock-out, or its expiry would end that
  // lock-out early.
  const auto forget = std::max(policy.forget_after, policy.max_lockout);
  return {"EVAL",
          kRecordFailure,
          "1",
          key,
          std::to_string(policy.free_failures),
          millis(policy.first_lockout),
          millis(policy.max_lockout),
          millis(forget)};
}

RedisCommand lockout_forget_command(const std::string& key) {
  return {"DEL", key};
}

}  // namespace skarvo::server
