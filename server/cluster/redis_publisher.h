// Messages for other nodes' hubs, published from a thread of its own so that no network thread
// waits for Redis. Whatever piles up while one write is on its way goes out in the next, one
// PUBLISH per node with its messages in the order they were handed over.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/cluster.h"
#include "redis_connection.h"

namespace skarvo::server {

// Envelopes of one batch are joined with this; the JSON they are written in never holds it raw.
inline constexpr char kEnvelopeSeparator = '\n';

class RedisPublisher {
 public:
  // Called on the publisher's thread with messages that reached no listener, and why.
  using Lost = std::function<void(std::vector<NodeMessage> lost, const std::string& cause)>;

  RedisPublisher(RedisUrl url, std::chrono::milliseconds timeout, std::string channel_prefix);
  ~RedisPublisher();
  RedisPublisher(const RedisPublisher&) = delete;
  RedisPublisher& operator=(const RedisPublisher&) = delete;

  void start(Lost on_lost);
  // Publishes what is queued, then ends the thread.
  void stop();
  // Never blocks on Redis.
  void publish(std::string node, std::string envelope);

 private:
  void run();
  void write(std::vector<NodeMessage>& batch);

  RedisConnection connection_;
  std::string channel_prefix_;
  Lost on_lost_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<NodeMessage> queue_;
  bool idle_ = false;  // the thread waits for work: a publish must wake it
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace skarvo::server
