#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace skarvo::server {

// Counts open connections in total, per client address key and per wider IPv6 network (/56,
// /48), so that neither one address, nor one subscriber's or site's many /64s, nor a flood from
// everywhere can use up the process's descriptors. Connections that have not registered a device
// (HTTP requests, WebSockets before their `register`) draw on a budget of their own, so a flood
// of idle sockets leaves room for devices. Touched when a connection opens, registers or closes,
// never per frame.
class ConnectionCounter {
 public:
  struct Limits {
    std::size_t total;
    std::size_t per_address;
    std::size_t per_56;
    std::size_t per_48;
    std::size_t unregistered;
  };
  explicit ConnectionCounter(const Limits& limits) : limits_(limits) {}

  // Held by a connection while it is open; releases its counts when destroyed.
  class Slot {
   public:
    Slot(ConnectionCounter& counter, std::vector<std::string> keys);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    // The connection has registered a device: it no longer counts as unregistered.
    void registered();

   private:
    ConnectionCounter& counter_;
    std::vector<std::string> keys_;  // empty: counted in the total only
    bool unregistered_ = true;
  };

  // What held a connection back.
  enum class Refusal { none, address, network_56, network_48 };

  // A slot in the total; nullptr when the server, or its budget of unregistered connections, is
  // full.
  std::unique_ptr<Slot> open();
  // Moves a connection's count to its client's address key (and the wider networks that key lies
  // in); on a refusal the connection keeps its total-only slot.
  Refusal assign(std::unique_ptr<Slot>& slot, const std::string& key);

  const Limits& limits() const { return limits_; }

 private:
  void release(const std::vector<std::string>& keys, bool unregistered);

  const Limits limits_;
  std::atomic<std::size_t> total_{0};
  std::atomic<std::size_t> unregistered_{0};
  std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> per_key_;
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
