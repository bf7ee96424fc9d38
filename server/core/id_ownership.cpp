/*
 * Keeps partner-ID owners in a hash map that lasts as long as the store object. claim writes a
 * fresh provisional record over whatever was there, while touch and make_durable change existing
 * records and ignore an unknown ID, so neither can create an owner.
 */
#include "id_ownership.h"

namespace skarvo::server {

std::optional<IdOwner> MemoryIdOwnershipStore::find(const PartnerDigits& id) {
  auto it = owners_.find(id);
  if (it == owners_.end()) return std::nullopt;
  return it->second;
}

void MemoryIdOwnershipStore::claim(const PartnerDigits& id, const std::string& secret_digest,
                                   std::int64_t now) {
  owners_[id] = IdOwner{secret_digest, now, false};
}

void MemoryIdOwnershipStore::touch(const PartnerDigits& id, std::int64_t now) {
  auto it = owners_.find(id);
  if (it != owners_.end()) it->second.last_seen = now;
}

void MemoryIdOwnershipStore::make_durable(const PartnerDigits& id, std::int64_t now) {
  auto it = owners_.find(id);
  if (it == owners_.end()) return;
  it->second.durable = true;
  it->second.last_seen = now;
}

void MemoryIdOwnershipStore::forget_unseen_since(std::int64_t durable_cutoff,
                                                 std::int64_t provisional_cutoff) {
  std::erase_if(owners_, [&](const auto& entry) {
    // The comparison is strict: with a cutoff of 1000, an owner last seen at 1000 stays and one at
    // 999 goes.
    return entry.second.last_seen < (entry.second.durable ? durable_cutoff : provisional_cutoff);
  });
}

}  // namespace skarvo::server
