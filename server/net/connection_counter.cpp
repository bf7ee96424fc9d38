/*
 * Keeps the connection counts through slots: open() counts a connection in the total, assign()
 * moves it to its address, and destroying the slot undoes its count.
 */
#include "connection_counter.h"

namespace skarvo::server {

std::unique_ptr<ConnectionCounter::Slot> ConnectionCounter::open() {
  // Adding first and undoing on failure keeps two threads from both taking the last place.
  if (total_.fetch_add(1, std::memory_order_relaxed) >= max_total_) {
    total_.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
  }
  return std::make_unique<Slot>(*this, std::string());
}

bool ConnectionCounter::assign(std::unique_ptr<Slot>& slot, const std::string& key) {
  {
    // The lock ends before the old slot is destroyed, because release() locks the same mutex for a
    // slot with a key.
    std::lock_guard lock(mutex_);
    std::size_t& n = per_address_[key];
    if (n >= max_per_address_) return false;
    ++n;
  }
  // The new slot adds one to the total, the old one's destructor takes one off.
  total_.fetch_add(1, std::memory_order_relaxed);
  slot = std::make_unique<Slot>(*this, key);
  return true;
}

void ConnectionCounter::release(const std::string& key) {
  total_.fetch_sub(1, std::memory_order_relaxed);
  if (key.empty()) return;
  std::lock_guard lock(mutex_);
  auto it = per_address_.find(key);
  // Dropping entries at zero keeps the map from growing with every address seen.
  if (it != per_address_.end() && --it->second == 0) per_address_.erase(it);
}

bool ThrottledWarning::due(std::size_t& held_back) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  if (now - last_ < std::chrono::seconds(1)) {
    ++held_back_;
    return false;
  }
  last_ = now;
  held_back = held_back_;
  held_back_ = 0;
  return true;
}

}  // namespace skarvo::server
