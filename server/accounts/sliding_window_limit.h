// Counts events per key (registrations per address, device additions per account) in a
// sliding window.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace skarvo::server::accounts {

class SlidingWindowLimit {
 public:
  using Clock = std::chrono::system_clock;

  SlidingWindowLimit(std::size_t max_failures, std::chrono::seconds window)
      : max_failures_(max_failures), window_(window) {}

  // True when the key has used up its failures inside the window.
  bool blocked(const std::string& key, Clock::time_point now);
  void record(const std::string& key, Clock::time_point now);
  void reset(const std::string& key);

 private:
  void prune(std::deque<Clock::time_point>& times, Clock::time_point now) const;
  void sweep(Clock::time_point now);

  std::size_t max_failures_;
  std::chrono::seconds window_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Clock::time_point>> failures_;
  std::size_t writes_since_sweep_ = 0;
};

}  // namespace skarvo::server::accounts
