#pragma once

#include <cstdint>
#include <string>

#include "token_buckets.h"

namespace skarvo::server {

// How many new partner IDs are handed out: each becomes a stored reservation, so a flood of
// registrations would otherwise fill the store and, in time, the ID space.
struct NewIdLimits {
  // One client address (IPv6: one /64): a lab of machines set up at once, then a steady trickle.
  double per_address_burst = 20;
  double per_address_per_hour = 30;
  // One IPv6 /48, which one site may spread over thousands of /64s.
  double per_site_burst = 100;
  double per_site_per_hour = 120;
  // Everyone together.
  double total_burst = 200;
  double total_per_second = 20;
};

class NewIdBudget {
 public:
  enum class Verdict { granted, address_spent, site_spent, total_spent };

  explicit NewIdBudget(const NewIdLimits& limits);

  // Takes one grant from every budget `address_key` draws on, or none when one of them is spent.
  Verdict take(const std::string& address_key, double now);
  void prune(double now);

 private:
  TokenBuckets per_address_;
  TokenBuckets per_site_;
  TokenBuckets total_;
};

}  // namespace skarvo::server
