/*
 * Keeps each partner ID's owner as a Redis hash with the secret's digest, the time last seen and a
 * durable flag. claim() writes a provisional record, touch() renews it for the period its flag
 * calls for, and make_durable() sets the flag and the other period. The scripts change fields and
 * expiry in one step, so no record is left without an expiry in between. A mutex guards the
 * connection, and Redis failures come out as IdOwnershipError.
 */
#include "redis_id_ownership_store.h"

namespace skarvo::server {
namespace {

const std::string kOwnerPrefix = "skarvo:owner:";

// Replaces the record that is there, even a durable one, so whether the ID is free must be settled
// before the call.
constexpr const char* kClaim = R"lua(
redis.call('HSET', KEYS[1], 'digest', ARGV[1], 'seen', ARGV[2], 'durable', '0')
redis.call('EXPIRE', KEYS[1], ARGV[3])
return 1
)lua";

// A record without the field dates from before provisional IDs: it is durable.
constexpr const char* kTouch = R"lua(
if redis.call('EXISTS', KEYS[1]) == 0 then return 0 end
redis.call('HSET', KEYS[1], 'seen', ARGV[1])
if redis.call('HGET', KEYS[1], 'durable') == '0' then
  redis.call('EXPIRE', KEYS[1], ARGV[3])
else
  redis.call('EXPIRE', KEYS[1], ARGV[2])
end
return 1
)lua";

// Without the EXISTS check, HSET would create a record that has no digest, which find() takes for
// no owner.
constexpr const char* kMakeDurable = R"lua(
if redis.call('EXISTS', KEYS[1]) == 0 then return 0 end
redis.call('HSET', KEYS[1], 'seen', ARGV[1], 'durable', '1')
redis.call('EXPIRE', KEYS[1], ARGV[2])
return 1
)lua";

}  // namespace

RedisIdOwnershipStore::RedisIdOwnershipStore(RedisUrl url, std::chrono::seconds reservation,
                                             std::chrono::seconds provisional_reservation,
                                             std::chrono::milliseconds timeout)
    : reservation_(reservation),
      provisional_(provisional_reservation),
      connection_(std::move(url), timeout) {}

RedisReply RedisIdOwnershipStore::run(const RedisCommand& command) {
  std::lock_guard lock(mutex_);
  try {
    return connection_.run(command);
  } catch (const ClusterError& e) {
    throw IdOwnershipError(std::string("partner-ID owners in Redis: ") + e.what());
  }
}

std::optional<IdOwner> RedisIdOwnershipStore::find(const PartnerDigits& id) {
  const auto r = run({"HMGET", kOwnerPrefix + id, "digest", "seen", "durable"});
  // HMGET answers a missing key with three nils, so a missing digest means that nobody owns the
  // ID.
  if (r.elements.size() != 3 || r.elements[0].kind != RedisReply::Kind::text) return std::nullopt;
  IdOwner owner;
  owner.secret_digest = r.elements[0].text;
  owner.durable = !(r.elements[2].kind == RedisReply::Kind::text && r.elements[2].text == "0");
  try {
    // A missing time is an empty text here, which stoll() rejects, so a damaged record raises an
    // error instead of passing for one last seen at time zero.
    owner.last_seen = std::stoll(r.elements[1].text);
  } catch (const std::exception&) {
    throw IdOwnershipError("partner-ID owner record of " + id + " in Redis has no valid time");
  }
  return owner;
}

void RedisIdOwnershipStore::claim(const PartnerDigits& id, const std::string& secret_digest,
                                  std::int64_t now) {
  run({"EVAL", kClaim, "1", kOwnerPrefix + id, secret_digest, std::to_string(now),
       std::to_string(provisional_.count())});
}

void RedisIdOwnershipStore::touch(const PartnerDigits& id, std::int64_t now) {
  // Both periods are sent because only the script sees the record's durable flag.
  run({"EVAL", kTouch, "1", kOwnerPrefix + id, std::to_string(now), std::to_string(reservation_.count()),
       std::to_string(provisional_.count())});
}

void RedisIdOwnershipStore::make_durable(const PartnerDigits& id, std::int64_t now) {
  run({"EVAL", kMakeDurable, "1", kOwnerPrefix + id, std::to_string(now),
       std::to_string(reservation_.count())});
}

void RedisIdOwnershipStore::forget_unseen_since(std::int64_t, std::int64_t) {}

}  // namespace skarvo::server
