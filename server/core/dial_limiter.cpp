/*
 * Counts failures per key and turns them into lock-outs that double. record_failure writes the
 * entries, while blocked and wait_left read them against the time the caller passes in; blocked
 * and prune also erase records that have gone quiet.
 */
#include "dial_limiter.h"

#include <algorithm>

namespace skarvo::server {

bool DialLimiter::blocked(const std::string& key, Clock::time_point now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  if (now - it->second.last_failure >= policy_.forget_after) {
    entries_.erase(it);
    return false;
  }
  return now < it->second.blocked_until;
}

DialLimiter::Clock::duration DialLimiter::wait_left(const std::string& key, Clock::time_point now) const {
  auto it = entries_.find(key);
  if (it == entries_.end() || now >= it->second.blocked_until) return Clock::duration::zero();
  return it->second.blocked_until - now;
}

void DialLimiter::record_failure(const std::string& key, Clock::time_point now) {
  Entry& e = entries_[key];
  if (e.failures > 0 && now - e.last_failure >= policy_.forget_after) e = Entry{};
  ++e.failures;
  e.last_failure = now;
  // The failure that uses up the free ones starts the first lock-out.
  const int over = e.failures - policy_.free_failures + 1;
  // With 5 free failures the fourth gives 0 and returns here; the fifth gives 1 and locks.
  if (over <= 0) return;
  // Doubling stops well before the shift could overflow; the cap bounds it anyway.
  const int shift = std::min(over - 1, 20);
  // With the defaults the fifth failure locks for 30 s, the sixth for 60 s, and the tenth for 960
  // s, cut to 900 s below.
  auto lockout = policy_.first_lockout * (int64_t{1} << shift);
  lockout = std::min<std::chrono::seconds>(lockout, policy_.max_lockout);
  e.blocked_until = now + lockout;
}

void DialLimiter::prune(Clock::time_point now) {
  std::erase_if(entries_, [&](const auto& kv) {
    return now - kv.second.last_failure >= policy_.forget_after && now >= kv.second.blocked_until;
  });
}

}  // namespace skarvo::server
