#pragma once

#include <chrono>
#include <string>
#include <unordered_map>

namespace skarvo::server {

// Limits failed dials per key (a target ID, a source address). The last of a key's free failures
// starts a lock-out, and every further failure doubles it, up to a cap. A key's
// record is forgotten once it has been quiet for `forget_after`.
class DialLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  struct Policy {
    int free_failures = 5;
    std::chrono::seconds first_lockout{30};
    std::chrono::seconds max_lockout{std::chrono::minutes(15)};
    std::chrono::seconds forget_after{std::chrono::hours(1)};
  };

  DialLimiter() = default;
  explicit DialLimiter(Policy policy) : policy_(policy) {}

  // True while the key is locked out; a locked-out key's dial is refused without being checked.
  bool blocked(const std::string& key, Clock::time_point now);
  // How long the key's lock-out still runs; zero when it is not locked out.
  Clock::duration wait_left(const std::string& key, Clock::time_point now) const;
  void record_failure(const std::string& key, Clock::time_point now);
  // Whether the key has failed within `forget_after`.
  bool has_record(const std::string& key, Clock::time_point now) const {
    auto it = entries_.find(key);
    return it != entries_.end() && now - it->second.last_failure < policy_.forget_after;
  }
  void forget(const std::string& key) { entries_.erase(key); }

  // Drops records that have been quiet long enough; call now and then.
  void prune(Clock::time_point now);
  std::size_t size() const { return entries_.size(); }
  const Policy& policy() const { return policy_; }

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point last_failure{};
    Clock::time_point blocked_until{};
  };
  Policy policy_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace skarvo::server
