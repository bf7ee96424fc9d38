#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

namespace skarvo::server {

// One token bucket per key: up to `capacity` at once, refilled at `per_second`. A key seen for
// the first time starts full. Not thread-safe.
class TokenBuckets {
 public:
  TokenBuckets(double capacity, double per_second) : capacity_(capacity), per_second_(per_second) {}

  bool has_token(const std::string& key, double now) const;
  // Takes one token; the caller checked has_token.
  void take(const std::string& key, double now);
  // Forgets buckets that have filled up again, so a spray of keys costs memory only for a while.
  void prune(double now);
  std::size_t size() const { return buckets_.size(); }

 private:
  struct Bucket {
    double tokens;
    double at;
  };
  double level(const Bucket& b, double now) const;

  double capacity_;
  double per_second_;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace skarvo::server
