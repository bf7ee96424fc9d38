/*
 * Keeps the connection counts through the lifetime of slots: a connection first gets a slot from
 * `open`, swaps it for a keyed one in `assign`, and gives its counts back when the slot is
 * destroyed. The two overall counts are atomics, the per-key map has a mutex.
 */
#include "connection_counter.h"

#include "core/client_address.h"

namespace skarvo::server {

ConnectionCounter::Slot::Slot(ConnectionCounter& counter, std::vector<std::string> keys)
    : counter_(counter), keys_(std::move(keys)) {}

ConnectionCounter::Slot::~Slot() {
  counter_.release(keys_, unregistered_);
}

void ConnectionCounter::Slot::registered() {
  if (!unregistered_) return;
  unregistered_ = false;
  counter_.unregistered_.fetch_sub(1, std::memory_order_relaxed);
}

std::unique_ptr<ConnectionCounter::Slot> ConnectionCounter::open() {
  // Adds first and takes back on refusal, so two connections opening together cannot both get the
  // last place.
  if (total_.fetch_add(1, std::memory_order_relaxed) >= limits_.total) {
    total_.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
  }
  if (unregistered_.fetch_add(1, std::memory_order_relaxed) >= limits_.unregistered) {
    unregistered_.fetch_sub(1, std::memory_order_relaxed);
    total_.fetch_sub(1, std::memory_order_relaxed);
    return nullptr;
  }
  return std::make_unique<Slot>(*this, std::vector<std::string>{});
}

ConnectionCounter::Refusal ConnectionCounter::assign(std::unique_ptr<Slot>& slot, const std::string& key) {
  std::vector<std::string> keys{key};
  const auto wider = enclosing_prefix_keys(key);
  keys.insert(keys.end(), wider.begin(), wider.end());
  const std::size_t limits[] = {limits_.per_address, limits_.per_56, limits_.per_48};
  const Refusal refusals[] = {Refusal::address, Refusal::network_56, Refusal::network_48};
  {
    // One lock covers checking all keys and counting them, so a refusal leaves no key counted.
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      auto it = per_key_.find(keys[i]);
      if (it != per_key_.end() && it->second >= limits[i]) return refusals[i];
    }
    for (const auto& k : keys) ++per_key_[k];
  }
  // The new slot adds one to the total (and, still unregistered, to that budget); the old one's
  // destructor takes them off again.
  total_.fetch_add(1, std::memory_order_relaxed);
  unregistered_.fetch_add(1, std::memory_order_relaxed);
  // The replacement starts as unregistered, so `assign` belongs before `registered`.
  slot = std::make_unique<Slot>(*this, std::move(keys));
  return Refusal::none;
}

void ConnectionCounter::release(const std::vector<std::string>& keys, bool unregistered) {
  total_.fetch_sub(1, std::memory_order_relaxed);
  if (unregistered) unregistered_.fetch_sub(1, std::memory_order_relaxed);
  if (keys.empty()) return;
  std::lock_guard lock(mutex_);
  for (const auto& k : keys) {
    auto it = per_key_.find(k);
    // Dropping keys at zero keeps the map to addresses with open connections.
    if (it != per_key_.end() && --it->second == 0) per_key_.erase(it);
  }
}

bool ThrottledWarning::due(std::size_t& held_back) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  if (now - last_ < std::chrono::seconds(1)) {
    ++held_back_;
    return false;
  }
  // `held_back` is set only when the result is true, and counting then starts afresh.
  last_ = now;
  held_back = held_back_;
  held_back_ = 0;
  return true;
}

}  // namespace skarvo::server
