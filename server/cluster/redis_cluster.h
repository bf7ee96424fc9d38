// The cluster state in Redis: which node holds which partner ID, which nodes are alive, the
// shared dial guess counts, and one pub/sub channel per node for messages between hubs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/cluster.h"
#include "core/guess_limiter.h"
#include "redis_connection.h"
#include "redis_publisher.h"

namespace skarvo::server {

struct RedisClusterOptions {
  RedisUrl url;
  GuessLimiter::Policy guesses;
  // A node that has not renewed its liveness for this long counts as dead; its IDs are free.
  std::chrono::milliseconds node_ttl{2000};
  std::chrono::milliseconds beat{500};
  // IDs are renewed now and then, so a store that lost its data gets them back.
  std::chrono::seconds id_ttl{120};
  std::chrono::seconds id_renewal{30};
  std::chrono::milliseconds command_timeout{1000};
};

// What the cluster calls back into, from its own threads.
struct ClusterHooks {
  // Messages that arrived together, in the order they were sent.
  std::function<void(const std::vector<std::string_view>& envelopes)> on_messages;
  // Messages this node sent that reached no listening node.
  std::function<void(std::vector<NodeMessage>)> on_lost;
  std::function<std::vector<PartnerDigits>()> local_ids;
  std::function<void()> on_beat;
  // Local IDs that the renewal found held by another live node.
  std::function<void(std::vector<PartnerDigits>)> on_ids_lost;
};

class RedisCluster final : public Cluster {
 public:
  explicit RedisCluster(RedisClusterOptions options);
  ~RedisCluster() override;

  // Starts the liveness beat and the listener; returns at once, even when Redis is down.
  void start(ClusterHooks hooks);
  // Stops both threads and marks this node gone at once.
  void stop();

  const std::string& node() const override { return node_; }
  bool claim(const PartnerDigits& id) override;
  std::optional<std::string> take(const PartnerDigits& id) override;
  void release(const PartnerDigits& id) override;
  std::optional<std::string> locate(const PartnerDigits& id) override;
  bool node_alive(const std::string& node) override;
  bool source_blocked(const std::string& source) override;
  void record_source_failure(const std::string& source) override;
  bool admit_guess(const std::string& source, const PartnerDigits& target) override;
  void record_guess_failure(const std::string& source, const PartnerDigits& target) override;
  void record_guess_success(const std::string& source, const PartnerDigits& target) override;
  void send(const std::string& node, std::string envelope) override;

 private:
  RedisReply command(const RedisCommand& c);
  void run_all(const std::vector<RedisCommand>& cs);
  void beat_loop();
  void listen_loop();
  bool sleep_for(std::chrono::milliseconds d);  // false once stopping

  RedisClusterOptions options_;
  std::string node_;
  ClusterHooks hooks_;
  std::mutex command_mutex_;
  RedisConnection commands_;
  RedisConnection beats_;
  RedisConnection listener_;
  RedisPublisher publisher_;
  std::thread beat_thread_;
  std::thread listen_thread_;
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  std::atomic<bool> stopping_{false};
  // Since when the store has kept this node's liveness without a gap; zero while it does not.
  std::atomic<std::chrono::steady_clock::rep> present_since_{0};
};

}  // namespace skarvo::server
