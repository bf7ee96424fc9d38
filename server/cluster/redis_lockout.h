// The single node's lock-out rule (DialLimiter) on a Redis key, on Redis's clock, so that every
// node counts the same failures.
#pragma once

#include <string>

#include "core/dial_limiter.h"
#include "redis_connection.h"

namespace skarvo::server {

// Answers 1 while `key` is locked out.
RedisCommand lockout_blocked_command(const std::string& key);
RedisCommand lockout_failure_command(const std::string& key, const DialLimiter::Policy& policy);
// Drops the key's record.
RedisCommand lockout_forget_command(const std::string& key);

}  // namespace skarvo::server
