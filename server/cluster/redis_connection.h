// One synchronous connection to Redis (hiredis), reconnected on demand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cluster.h"
#include "redis_url.h"

struct redisContext;

namespace skarvo::server {

struct RedisReply {
  enum class Kind { nil, integer, text, array, status, error } kind = Kind::nil;
  std::int64_t integer = 0;
  std::string text;  // bulk string, status text
  std::vector<RedisReply> elements;
};

using RedisCommand = std::vector<std::string>;

class RedisConnection {
 public:
  // `timeout` bounds connecting and each command; zero leaves reads unbounded (subscriptions).
  RedisConnection(RedisUrl url, std::chrono::milliseconds timeout);
  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Connects first when needed. Throws ClusterError on any failure, including an error reply;
  // after a transport failure the next call connects afresh.
  RedisReply run(const RedisCommand& command);
  // Sends all commands, then reads all replies (error replies come back as replies of kind error).
  std::vector<RedisReply> pipeline(const std::vector<RedisCommand>& commands);

  // Subscribes to `channel` and hands every message to `on_message` until the connection fails
  // or interrupt() is called; always ends by throwing ClusterError.
  [[noreturn]] void listen(const std::string& channel,
                           const std::function<void(std::string_view)>& on_message);
  // Makes a blocked listen() return; callable from any thread.
  void interrupt();

 private:
  redisContext* context();
  void drop();

  RedisUrl url_;
  std::chrono::milliseconds timeout_;
  redisContext* ctx_ = nullptr;
  std::atomic<int> fd_{-1};
};

}  // namespace skarvo::server
