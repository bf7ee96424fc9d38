#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "partner_id.h"

namespace skarvo::server {

// Who a partner ID belongs to: a keyed hash of the device secret handed out with the ID, and
// when the owning device was last connected (Unix seconds). A new ID is provisional, reserved
// only briefly, until its device has stayed online long enough to show it is a real machine;
// then it is durable and reserved for the long period.
struct IdOwner {
  std::string secret_digest;
  std::int64_t last_seen = 0;
  bool durable = false;
};

class IdOwnershipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where partner-ID ownership is kept. Small on purpose, so a shared store can stand in for the
// embedded one. Calls may throw IdOwnershipError; the caller serialises them.
class IdOwnershipStore {
 public:
  virtual ~IdOwnershipStore() = default;
  virtual std::optional<IdOwner> find(const PartnerDigits& id) = 0;
  // Makes `secret_digest` the provisional owner of `id`, replacing any earlier owner.
  virtual void claim(const PartnerDigits& id, const std::string& secret_digest, std::int64_t now) = 0;
  virtual void touch(const PartnerDigits& id, std::int64_t now) = 0;
  virtual void make_durable(const PartnerDigits& id, std::int64_t now) = 0;
  // Drops durable owners not seen since `durable_cutoff` and provisional ones not seen since
  // `provisional_cutoff`; their IDs become free.
  virtual void forget_unseen_since(std::int64_t durable_cutoff, std::int64_t provisional_cutoff) = 0;
  // Runs `writes` (calls of the ones above) as one transaction where the store has them.
  virtual void together(const std::function<void()>& writes) { writes(); }
};

// Ownership for one process's lifetime: what the hub uses when no persistent store is given.
class MemoryIdOwnershipStore final : public IdOwnershipStore {
 public:
  std::optional<IdOwner> find(const PartnerDigits& id) override;
  void claim(const PartnerDigits& id, const std::string& secret_digest, std::int64_t now) override;
  void touch(const PartnerDigits& id, std::int64_t now) override;
  void make_durable(const PartnerDigits& id, std::int64_t now) override;
  void forget_unseen_since(std::int64_t durable_cutoff, std::int64_t provisional_cutoff) override;

 private:
  std::unordered_map<PartnerDigits, IdOwner> owners_;
};

}  // namespace skarvo::server
