/*
 * Keeps one lazily refilled token count per key: nothing runs between calls, since level() works
 * out the refill from the elapsed time.
 */
#include "token_buckets.h"

#include <algorithm>

namespace skarvo::server {

// With capacity 5 and 0.5 per second, 1 token at time 10 reads as 3 at 14.
double TokenBuckets::level(const Bucket& b, double now) const {
  return std::min(capacity_, b.tokens + std::max(0.0, now - b.at) * per_second_);
}

bool TokenBuckets::has_token(const std::string& key, double now) const {
  auto it = buckets_.find(key);
  return it == buckets_.end() ? capacity_ >= 1 : level(it->second, now) >= 1;
}

void TokenBuckets::take(const std::string& key, double now) {
  auto [it, fresh] = buckets_.try_emplace(key, Bucket{capacity_, now});
  Bucket& b = it->second;
  b.tokens = level(b, now) - 1;
  b.at = now;
}

void TokenBuckets::prune(double now) {
  std::erase_if(buckets_, [&](const auto& entry) { return level(entry.second, now) >= capacity_; });
}

}  // namespace skarvo::server
