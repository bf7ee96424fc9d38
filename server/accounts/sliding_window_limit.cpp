#include "sliding_window_limit.h"

namespace skarvo::server::accounts {

void SlidingWindowLimit::prune(std::deque<Clock::time_point>& times, Clock::time_point now) const {
  while (!times.empty() && times.front() <= now - window_) times.pop_front();
}

// Drops keys whose failures have all aged out, so the table cannot grow without bound.
void SlidingWindowLimit::sweep(Clock::time_point now) {
  for (auto it = failures_.begin(); it != failures_.end();) {
    prune(it->second, now);
    it = it->second.empty() ? failures_.erase(it) : std::next(it);
  }
}

bool SlidingWindowLimit::blocked(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(key);
  if (it == failures_.end()) return false;
  prune(it->second, now);
  return it->second.size() >= max_failures_;
}

void SlidingWindowLimit::record(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (++writes_since_sweep_ >= 1024) {
    writes_since_sweep_ = 0;
    sweep(now);
  }
  auto& times = failures_[key];
  prune(times, now);
  times.push_back(now);
  // Keep no more history than the decision needs.
  while (times.size() > max_failures_) times.pop_front();
}

void SlidingWindowLimit::reset(const std::string& key) {
  std::lock_guard lock(mutex_);
  failures_.erase(key);
}

}  // namespace skarvo::server::accounts
