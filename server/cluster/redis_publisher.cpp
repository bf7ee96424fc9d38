/*
 * Sends messages to other nodes from a thread of its own, so callers do not wait for Redis.
 * publish() appends to a queue under the lock; the thread takes the whole queue and writes it
 * without the lock, so what arrives meanwhile forms the next batch. Messages that reached nobody
 * go to the callback given to start().
 */
#include "redis_publisher.h"

#include <unordered_map>

namespace skarvo::server {

RedisPublisher::RedisPublisher(RedisUrl url, std::chrono::milliseconds timeout, std::string channel_prefix)
    : connection_(std::move(url), timeout), channel_prefix_(std::move(channel_prefix)) {}

RedisPublisher::~RedisPublisher() {
  stop();
}

void RedisPublisher::start(Lost on_lost) {
  on_lost_ = std::move(on_lost);
  thread_ = std::thread([this] { run(); });
}

void RedisPublisher::stop() {
  {
    // Under the lock, so the flag cannot change between the thread's check and its wait, where the
    // wake-up would be missed.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void RedisPublisher::publish(std::string node, std::string envelope) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::move(node), std::move(envelope)});
    wake = idle_;
    idle_ = false;
  }
  // While a write is on its way the thread looks at the queue again by itself.
  if (wake) wake_.notify_one();
}

void RedisPublisher::run() {
  std::vector<NodeMessage> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      idle_ = true;
      wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      idle_ = false;
      // An empty queue here means stopping; what was queued before stop() is still written first.
      if (queue_.empty()) return;
      batch.swap(queue_);
    }
    write(batch);
    batch.clear();
  }
}

void RedisPublisher::write(std::vector<NodeMessage>& batch) {
  // One payload per node keeps each node's messages in order and costs Redis one command.
  std::vector<std::string> nodes;
  std::unordered_map<std::string, std::size_t> index;
  std::vector<RedisCommand> commands;
  for (const auto& m : batch) {
    // Messages for A, B, A give two commands, with both of A's envelopes joined in the first.
    auto [it, fresh] = index.try_emplace(m.node, commands.size());
    if (fresh) {
      nodes.push_back(m.node);
      commands.push_back({"PUBLISH", channel_prefix_ + m.node, m.envelope});
    } else {
      commands[it->second][2].append(1, kEnvelopeSeparator).append(m.envelope);
    }
  }
  std::vector<bool> delivered(nodes.size(), false);
  std::string cause;
  try {
    const auto replies = connection_.pipeline(commands);
    for (std::size_t i = 0; i < replies.size(); ++i) {
      // PUBLISH answers with the number of subscribers reached, so zero means the payload is lost.
      if (replies[i].kind == RedisReply::Kind::integer && replies[i].integer > 0)
        delivered[i] = true;
      else if (replies[i].kind == RedisReply::Kind::error)
        cause = "Redis refused to publish: " + replies[i].text;
    }
    if (cause.empty()) cause = "nobody listens there";
  } catch (const ClusterError& e) {
    // All messages of the batch now count as lost, even if Redis had already passed some on.
    cause = e.what();
  }
  std::vector<NodeMessage> lost;
  for (auto& m : batch)
    if (!delivered[index.at(m.node)]) lost.push_back(std::move(m));
  if (!lost.empty() && on_lost_) on_lost_(std::move(lost), cause);
}

}  // namespace skarvo::server
