#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace skarvo::server {

// Counts open connections in total and per client address key, so that one address (or a
// flood of them) cannot use up the process's descriptors. Touched when a connection opens or
// closes, never per frame.
class ConnectionCounter {
 public:
  ConnectionCounter(std::size_t max_total, std::size_t max_per_address)
      : max_total_(max_total), max_per_address_(max_per_address) {}

  // Held by a connection while it is open; releases its count when destroyed.
  class Slot {
   public:
    Slot(ConnectionCounter& counter, std::string key) : counter_(counter), key_(std::move(key)) {}
    ~Slot() { counter_.release(key_); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

   private:
    ConnectionCounter& counter_;
    std::string key_;  // empty: counted in the total only
  };

  // A slot in the total; nullptr when the server is full.
  std::unique_ptr<Slot> open();
  // Moves a connection's count to its client's address; false when that address is full, in
  // which case the connection keeps its total-only slot.
  bool assign(std::unique_ptr<Slot>& slot, const std::string& key);

  std::size_t max_total() const { return max_total_; }
  std::size_t max_per_address() const { return max_per_address_; }

 private:
  void release(const std::string& key);

  const std::size_t max_total_;
  const std::size_t max_per_address_;
  std::atomic<std::size_t> total_{0};
  std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> per_address_;
};

// A warning that an attacker could trigger thousands of times a second: logged at most once a
// second, with the number of times it was held back.
class ThrottledWarning {
 public:
  // True when this occurrence is to be logged; `held_back` then tells how many were not.
  bool due(std::size_t& held_back);

 private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_{};
  std::size_t held_back_ = 0;
};

}  // namespace skarvo::server
