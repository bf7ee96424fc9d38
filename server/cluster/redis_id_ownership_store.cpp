/*
 * Keeps one Redis hash per partner ID, holding the digest of the owner's secret and the time it
 * was last seen, and lets the key's expiry end the ownership. Claiming and touching both restart
 * that expiry, while looking an owner up does not. Calls take turns on one connection under a
 * mutex, and its failures surface as IdOwnershipError.
 */
#include "redis_id_ownership_store.h"

namespace skarvo::server {
namespace {

const std::string kOwnerPrefix = "skarvo:owner:";

// One script, so a record cannot be left without an expiry by a connection lost between the two
// writes. It replaces any digest already stored.
constexpr const char* kClaim = R"lua(
redis.call('HSET', KEYS[1], 'digest', ARGV[1], 'seen', ARGV[2])
redis.call('EXPIRE', KEYS[1], ARGV[3])
return 1
)lua";

// Without the EXISTS check, HSET would recreate an expired record with a time but no digest.
constexpr const char* kTouch = R"lua(
if redis.call('EXISTS', KEYS[1]) == 0 then return 0 end
redis.call('HSET', KEYS[1], 'seen', ARGV[1])
redis.call('EXPIRE', KEYS[1], ARGV[2])
return 1
)lua";

}  // namespace

RedisIdOwnershipStore::RedisIdOwnershipStore(RedisUrl url, std::chrono::seconds reservation,
                                             std::chrono::milliseconds timeout)
    : reservation_(reservation), connection_(std::move(url), timeout) {}

RedisReply RedisIdOwnershipStore::run(const RedisCommand& command) {
  std::lock_guard lock(mutex_);
  try {
    return connection_.run(command);
  } catch (const ClusterError& e) {
    throw IdOwnershipError(std::string("partner-ID owners in Redis: ") + e.what());
  }
}

std::optional<IdOwner> RedisIdOwnershipStore::find(const PartnerDigits& id) {
  const auto r = run({"HMGET", kOwnerPrefix + id, "digest", "seen"});
  // HMGET answers two elements even for a missing key, with nil for each absent field, so a digest
  // that is not text means no owner.
  if (r.elements.size() != 2 || r.elements[0].kind != RedisReply::Kind::text) return std::nullopt;
  IdOwner owner;
  owner.secret_digest = r.elements[0].text;
  try {
    // A missing time arrives as empty text, which stoll rejects, so it is reported as an error and
    // not as a free ID.
    owner.last_seen = std::stoll(r.elements[1].text);
  } catch (const std::exception&) {
    throw IdOwnershipError("partner-ID owner record of " + id + " in Redis has no valid time");
  }
  return owner;
}

void RedisIdOwnershipStore::claim(const PartnerDigits& id, const std::string& secret_digest,
                                  std::int64_t now) {
  run({"EVAL", kClaim, "1", kOwnerPrefix + id, secret_digest, std::to_string(now),
       std::to_string(reservation_.count())});
}

void RedisIdOwnershipStore::touch(const PartnerDigits& id, std::int64_t now) {
  run({"EVAL", kTouch, "1", kOwnerPrefix + id, std::to_string(now), std::to_string(reservation_.count())});
}

void RedisIdOwnershipStore::forget_unseen_since(std::int64_t) {}

}  // namespace skarvo::server
