/*
 * Turns the cluster's questions into Redis commands and Lua scripts, each of which Redis runs as
 * one step, so two nodes asking at once cannot both win an ID. An ID key names its holder, and
 * that name counts only while the holder's liveness key exists. Callers share one connection
 * behind a mutex, while the beat, the listener and the publisher have their own, so a long wait on
 * one does not block the others. start() stores the hooks before a thread can read them, and
 * stop() joins the threads before it deletes the liveness key.
 */
#include "redis_cluster.h"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <stdexcept>

#include "redis_guess_limits.h"
#include "redis_lockout.h"

namespace skarvo::server {
namespace {

// Nodes that share a store must agree on these prefixes, or they would not see each other's IDs,
// liveness and guess counts.
const std::string kIdPrefix = "skarvo:id:";
const std::string kAlivePrefix = "skarvo:alive:";
const std::string kInboxPrefix = "skarvo:inbox:";
const std::string kGuessPrefix = "skarvo:guess:";

// Takes the ID unless another node that is still alive holds it.
constexpr const char* kClaim = R"lua(
local holder = redis.call('GET', KEYS[1])
if holder and holder ~= ARGV[1] and redis.call('EXISTS', ARGV[3] .. holder) == 1 then return 0 end
redis.call('SET', KEYS[1], ARGV[1], 'EX', ARGV[2])
return 1
)lua";

// Unlike kClaim this overwrites the holder in any case, and returns the old one only if it is
// another live node. The false at the end reaches the caller as a nil reply.
constexpr const char* kTake = R"lua(
local holder = redis.call('GET', KEYS[1])
redis.call('SET', KEYS[1], ARGV[1], 'EX', ARGV[2])
if holder and holder ~= ARGV[1] and redis.call('EXISTS', ARGV[3] .. holder) == 1 then return holder end
return false
)lua";

// Compares before it deletes, so a node that releases late cannot remove an ID that another node
// has taken since.
constexpr const char* kRelease = R"lua(
if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end
return 0
)lua";

// An ID key can outlast its holder, by default 120 s against 2 s of liveness, so a name found
// there is checked before it is returned.
constexpr const char* kLocate = R"lua(
local holder = redis.call('GET', KEYS[1])
if holder and redis.call('EXISTS', ARGV[1] .. holder) == 1 then return holder end
return false
)lua";

std::string source_key(const std::string& source) {
  return kGuessPrefix + "a:" + source;
}

// Neither an address key nor partner digits hold a space.
RedisGuessKeys guess_keys(const std::string& source, const PartnerDigits& target) {
  // Source S and target 123 give keys ending in a:S, p:S 123 and t:123. The letter keeps a source
  // and a target with the same text apart.
  return {source_key(source), kGuessPrefix + "p:" + source + " " + target, kGuessPrefix + "t:" + target};
}

// Eight random bytes become 16 hex digits. A restarted node has a new name, so the IDs of its
// earlier run look like another node's and can be claimed once that run's liveness key is gone.
std::string random_node_name() {
  // Names drawn before libsodium is ready could repeat across nodes.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  unsigned char bytes[8];
  randombytes_buf(bytes, sizeof bytes);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::string millis(std::chrono::milliseconds d) {
  return std::to_string(d.count());
}

}  // namespace

// Nothing connects here; a connection opens with its first command. The listener's zero timeout
// lets it wait for the next message without a limit.
RedisCluster::RedisCluster(RedisClusterOptions options)
    : options_(std::move(options)),
      node_(random_node_name()),
      commands_(options_.url, options_.command_timeout),
      beats_(options_.url, options_.command_timeout),
      listener_(options_.url, std::chrono::milliseconds(0)),
      publisher_(options_.url, options_.command_timeout, kInboxPrefix) {}

RedisCluster::~RedisCluster() {
  stop();
}

// The lock covers the whole round trip, since replies are matched to commands only by their order
// on the connection.
RedisReply RedisCluster::command(const RedisCommand& c) {
  std::lock_guard lock(command_mutex_);
  return commands_.run(c);
}

// pipeline() returns error replies instead of throwing, so they are checked here. By then the
// whole batch has been sent, and the commands Redis accepted stay in effect.
void RedisCluster::run_all(const std::vector<RedisCommand>& cs) {
  std::lock_guard lock(command_mutex_);
  for (const auto& reply : commands_.pipeline(cs))
    if (reply.kind == RedisReply::Kind::error) throw ClusterError("Redis refused a command: " + reply.text);
}

// Also true when this node already holds the ID; the script then just starts its expiry anew.
bool RedisCluster::claim(const PartnerDigits& id) {
  return command({"EVAL", kClaim, "1", kIdPrefix + id, node_, std::to_string(options_.id_ttl.count()),
                  kAlivePrefix})
             .integer == 1;
}

std::optional<std::string> RedisCluster::take(const PartnerDigits& id) {
  auto r = command(
      {"EVAL", kTake, "1", kIdPrefix + id, node_, std::to_string(options_.id_ttl.count()), kAlivePrefix});
  if (r.kind != RedisReply::Kind::text) return std::nullopt;
  return r.text;
}

void RedisCluster::release(const PartnerDigits& id) {
  command({"EVAL", kRelease, "1", kIdPrefix + id, node_});
}

std::optional<std::string> RedisCluster::locate(const PartnerDigits& id) {
  auto r = command({"EVAL", kLocate, "1", kIdPrefix + id, kAlivePrefix});
  if (r.kind != RedisReply::Kind::text) return std::nullopt;
  return r.text;
}

bool RedisCluster::node_alive(const std::string& node) {
  // After an outage or a restart of the store a live node's key is back only with its next beat.
  const auto since = present_since_.load();
  // Zero means that no beat has succeeded yet or the last one failed. With a TTL of 2 s and
  // presence since second 10, a call at 11.5 throws and one at 12 asks Redis.
  if (since == 0 || std::chrono::steady_clock::now() - std::chrono::steady_clock::time_point(
                                                           std::chrono::steady_clock::duration(since)) <
                        options_.node_ttl)
    throw ClusterError("Redis is back too recently to tell whether node " + node + " lives");
  return command({"EXISTS", kAlivePrefix + node}).integer == 1;
}

// This and the guess methods below throw ClusterError when Redis cannot answer, so the caller has
// to decide what an outage means for a guess.
bool RedisCluster::source_blocked(const std::string& source) {
  return command(lockout_blocked_command(source_key(source))).integer == 1;
}

void RedisCluster::record_source_failure(const std::string& source) {
  command(lockout_failure_command(source_key(source), options_.guesses.per_source));
}

bool RedisCluster::admit_guess(const std::string& source, const PartnerDigits& target) {
  return command(guess_admit_command(guess_keys(source, target), options_.guesses)).integer == 1;
}

void RedisCluster::record_guess_failure(const std::string& source, const PartnerDigits& target) {
  run_all(guess_failure_commands(guess_keys(source, target), options_.guesses));
}

void RedisCluster::record_guess_success(const std::string& source, const PartnerDigits& target) {
  command(guess_success_command(guess_keys(source, target)));
}

// Only queues the envelope; a loss is reported later through on_lost, on the publisher's thread.
void RedisCluster::send(const std::string& node, std::string envelope) {
  publisher_.publish(node, std::move(envelope));
}

void RedisCluster::start(ClusterHooks hooks) {
  hooks_ = std::move(hooks);
  publisher_.start([this](std::vector<NodeMessage> lost, const std::string& cause) {
    spdlog::warn("cluster: {} messages for other nodes lost: {}", lost.size(), cause);
    if (!hooks_.on_lost) return;
    // An exception that left a thread's function would end the process, so the hooks that run on
    // these threads are wrapped like this.
    try {
      hooks_.on_lost(std::move(lost));
    } catch (const std::exception& e) {
      spdlog::error("cluster: ending the sessions of lost messages failed: {}", e.what());
    }
  });
  beat_thread_ = std::thread([this] { beat_loop(); });
  listen_thread_ = std::thread([this] { listen_loop(); });
}

void RedisCluster::stop() {
  // Only the first call does the work, so the destructor can follow an explicit stop().
  if (stopping_.exchange(true)) return;
  stop_cv_.notify_all();
  // A listener blocked in a read without a time limit sees neither the flag nor the condition
  // variable; shutting down its socket ends the read.
  listener_.interrupt();
  publisher_.stop();
  if (beat_thread_.joinable()) beat_thread_.join();
  if (listen_thread_.joinable()) listen_thread_.join();
  try {
    // This has to follow the join: a beat after it would write the key again and make the node
    // look alive until the TTL ran out.
    command({"DEL", kAlivePrefix + node_});
  } catch (const ClusterError&) {
    // It expires by itself.
  }
}

bool RedisCluster::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock lock(stop_mutex_);
  return !stop_cv_.wait_for(lock, d, [this] { return stopping_.load(); });
}

void RedisCluster::beat_loop() {
  bool healthy = false;
  auto next_renewal = std::chrono::steady_clock::now();
  do {
    try {
      // GET makes SET return the old value, so one command renews the key and shows whether it was
      // missing. By default a beat comes every 500 ms and the key lasts 2000 ms, so one late beat
      // does not make the node look dead.
      auto previous = beats_.run({"SET", kAlivePrefix + node_, "1", "PX", millis(options_.node_ttl), "GET"});
      const auto now = std::chrono::steady_clock::now();
      // Written only when a gap ends, so later beats keep the start of the unbroken stretch that
      // node_alive() measures.
      if (!healthy || previous.kind == RedisReply::Kind::nil) present_since_ = now.time_since_epoch().count();
      // A store that restarted or lost its data has no liveness key of ours: write this node's
      // IDs again at once, as after an outage.
      if (!healthy || previous.kind == RedisReply::Kind::nil || now >= next_renewal) {
        std::vector<RedisCommand> claims;
        for (const auto& id : hooks_.local_ids ? hooks_.local_ids() : std::vector<PartnerDigits>{})
          claims.push_back({"EVAL", kClaim, "1", kIdPrefix + id, node_,
                            std::to_string(options_.id_ttl.count()), kAlivePrefix});
        auto replies = beats_.pipeline(claims);
        std::vector<PartnerDigits> lost;
        // Replies come in the order of the claims, so i fits both. Argument 3 is the ID key, and
        // cutting the prefix turns skarvo:id:123 back into 123. An error reply does not count as a
        // lost ID.
        for (std::size_t i = 0; i < replies.size(); ++i)
          if (replies[i].kind == RedisReply::Kind::integer && replies[i].integer == 0)
            lost.push_back(claims[i][3].substr(kIdPrefix.size()));
        if (!lost.empty()) {
          spdlog::warn("cluster: {} partner IDs of this node are held by another node now", lost.size());
          if (hooks_.on_ids_lost) {
            try {
              hooks_.on_ids_lost(std::move(lost));
            } catch (const std::exception& e) {
              spdlog::error("cluster: closing connections of IDs held elsewhere failed: {}", e.what());
            }
          }
        }
        if (!healthy) spdlog::info("cluster: node {} registered {} IDs in Redis", node_, claims.size());
        next_renewal = now + options_.id_renewal;
      }
      // Reached only when the claims went through too; if they threw, the next beat repeats them.
      healthy = true;
    } catch (const ClusterError& e) {
      if (healthy) spdlog::error("cluster: Redis unavailable: {}", e.what());
      healthy = false;
      present_since_ = 0;
    }
    // Outside the try block above, so this hook also runs while Redis is down.
    if (hooks_.on_beat) {
      try {
        hooks_.on_beat();
      } catch (const std::exception& e) {
        spdlog::error("cluster: checking partner nodes failed: {}", e.what());
      }
    }
  } while (sleep_for(options_.beat));
}

void RedisCluster::listen_loop() {
  bool reported = false;
  while (!stopping_) {
    try {
      std::vector<std::string_view> envelopes;
      // listen() ends only by throwing, so one pass of the outer loop is one subscription. The
      // views point into a reply that is freed after this callback, so on_messages must not keep
      // them.
      listener_.listen(kInboxPrefix + node_, [this, &reported, &envelopes](std::string_view payload) {
        reported = false;
        if (!hooks_.on_messages) return;
        envelopes.clear();
        for (std::size_t start = 0; start <= payload.size();) {
          // At the last envelope find() returns npos, which min() turns into the payload's size,
          // and start then passes the end. With | as separator, a||b gives a and b; the empty
          // piece is skipped.
          const auto end = std::min(payload.find(kEnvelopeSeparator, start), payload.size());
          if (end > start) envelopes.push_back(payload.substr(start, end - start));
          start = end + 1;
        }
        try {
          hooks_.on_messages(envelopes);
        } catch (const std::exception& e) {
          spdlog::error("cluster: a message from another node failed: {}", e.what());
        }
      });
    } catch (const ClusterError& e) {
      if (stopping_) break;
      if (!reported) spdlog::warn("cluster: listening for other nodes failed: {}", e.what());
      reported = true;
    }
    // Keeps a failing connection from being retried in a tight loop.
    sleep_for(std::chrono::milliseconds(250));
  }
}

}  // namespace skarvo::server
