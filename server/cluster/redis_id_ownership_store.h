// Partner-ID ownership in Redis, so a device that reconnects through another node is still known
// as its ID's owner. An owner's record expires when its device has been away for the reservation
// period, which is what frees its ID.
#pragma once

#include <chrono>
#include <mutex>

#include "core/id_ownership.h"
#include "redis_connection.h"

namespace skarvo::server {

class RedisIdOwnershipStore final : public IdOwnershipStore {
 public:
  RedisIdOwnershipStore(RedisUrl url, std::chrono::seconds reservation,
                        std::chrono::seconds provisional_reservation,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

  std::optional<IdOwner> find(const PartnerDigits& id) override;
  void claim(const PartnerDigits& id, const std::string& secret_digest, std::int64_t now) override;
  void touch(const PartnerDigits& id, std::int64_t now) override;
  void make_durable(const PartnerDigits& id, std::int64_t now) override;
  // Nothing to do: records expire by themselves.
  void forget_unseen_since(std::int64_t durable_cutoff, std::int64_t provisional_cutoff) override;

 private:
  RedisReply run(const RedisCommand& command);

  std::chrono::seconds reservation_;
  std::chrono::seconds provisional_;
  std::mutex mutex_;
  RedisConnection connection_;
};

}  // namespace skarvo::server
