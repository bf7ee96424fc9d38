/*
 * Runs commands over one blocking hiredis connection. run() goes through pipeline(), and both
 * pipeline() and listen() get their connection from context(), which opens it and sends AUTH and
 * SELECT when needed. A transport error drops the connection, because replies still unread would
 * otherwise be taken for those of later commands. There is no lock here: apart from interrupt(),
 * calls must come from one thread at a time.
 */
#include "redis_connection.h"

#include <hiredis/hiredis.h>
#include <sys/socket.h>

#include <memory>

namespace skarvo::server {
namespace {

// 1500 ms become 1 s and 500000 µs.
timeval to_timeval(std::chrono::milliseconds ms) {
  return timeval{static_cast<time_t>(ms.count() / 1000),
                 static_cast<suseconds_t>((ms.count() % 1000) * 1000)};
}

// Copies the texts, so the hiredis reply can be freed afterwards. Types without a case, nil among
// them, keep the default kind nil.
RedisReply convert(const redisReply* r) {
  RedisReply out;
  switch (r->type) {
    case REDIS_REPLY_INTEGER:
      out.kind = RedisReply::Kind::integer;
      out.integer = r->integer;
      break;
    case REDIS_REPLY_STRING:
      out.kind = RedisReply::Kind::text;
      out.text.assign(r->str, r->len);
      break;
    case REDIS_REPLY_STATUS:
      out.kind = RedisReply::Kind::status;
      out.text.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ERROR:
      out.kind = RedisReply::Kind::error;
      out.text.assign(r->str, r->len);
      break;
    case REDIS_REPLY_ARRAY:
      out.kind = RedisReply::Kind::array;
      for (std::size_t i = 0; i < r->elements; ++i) out.elements.push_back(convert(r->element[i]));
      break;
    default:
      break;
  }
  return out;
}

struct ReplyDeleter {
  void operator()(void* r) const { freeReplyObject(r); }
};
using ReplyPtr = std::unique_ptr<redisReply, ReplyDeleter>;

}  // namespace

RedisConnection::RedisConnection(RedisUrl url, std::chrono::milliseconds timeout)
    : url_(std::move(url)), timeout_(timeout) {}

RedisConnection::~RedisConnection() {
  drop();
}

void RedisConnection::drop() {
  if (ctx_) redisFree(ctx_);
  ctx_ = nullptr;
  fd_ = -1;
}

namespace {
// A server that restarted while the connection sat idle has closed it; a write would seem to
// succeed and only the reply would fail, losing what was sent.
bool closed_by_server(int fd) {
  char byte;
  // Peeking neither waits nor consumes. Zero means the peer has closed; -1, as when nothing has
  // arrived, leaves the connection in use.
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}
}  // namespace

redisContext* RedisConnection::context() {
  if (ctx_ && closed_by_server(ctx_->fd)) drop();
  if (ctx_) return ctx_;
  // A timeout of zero still limits connecting, to 2000 ms; only the reads stay unbounded.
  const auto tv = to_timeval(timeout_.count() ? timeout_ : std::chrono::milliseconds(2000));
  redisContext* c = redisConnectWithTimeout(url_.host.c_str(), url_.port, tv);
  if (!c || c->err) {
    std::string cause = c ? c->errstr : "out of memory";
    if (c) redisFree(c);
    throw ClusterError("cannot connect to Redis at " + url_.host + ":" + std::to_string(url_.port) + ": " +
                       cause);
  }
  if (timeout_.count()) redisSetTimeout(c, tv);
  // Set before AUTH and SELECT, because run() comes back through context() and must find this
  // connection there instead of opening another.
  ctx_ = c;
  fd_ = c->fd;
  try {
    if (!url_.password.empty()) {
      RedisCommand auth{"AUTH"};
      if (!url_.user.empty()) auth.push_back(url_.user);
      auth.push_back(url_.password);
      run(auth);
    }
    if (url_.db != 0) run({"SELECT", std::to_string(url_.db)});
  } catch (...) {
    // A connection left half set up would be reused by the next call without its login or
    // database.
    drop();
    throw;
  }
  return ctx_;
}

RedisReply RedisConnection::run(const RedisCommand& command) {
  auto replies = pipeline({command});
  if (replies[0].kind == RedisReply::Kind::error)
    throw ClusterError("Redis " + command[0] + ": " + replies[0].text);
  return std::move(replies[0]);
}

std::vector<RedisReply> RedisConnection::pipeline(const std::vector<RedisCommand>& commands) {
  redisContext* c = context();
  for (const auto& command : commands) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    // Arguments are sent with their lengths, so they may hold spaces, line breaks or zero bytes.
    for (const auto& a : command) {
      argv.push_back(a.data());
      lengths.push_back(a.size());
    }
    if (redisAppendCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data()) != REDIS_OK) {
      // The text belongs to the context that drop() frees, so it is copied first.
      std::string cause = c->errstr;
      drop();
      throw ClusterError("Redis: " + cause);
    }
  }
  std::vector<RedisReply> out;
  out.reserve(commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    void* raw = nullptr;
    // Appending only filled a buffer; the first call here sends it. If a read fails midway, the
    // replies so far are discarded, and the caller cannot tell which commands took effect.
    if (redisGetReply(c, &raw) != REDIS_OK || !raw) {
      std::string cause = c->err ? c->errstr : "no reply";
      drop();
      throw ClusterError("Redis: " + cause);
    }
    ReplyPtr reply(static_cast<redisReply*>(raw));
    out.push_back(convert(reply.get()));
  }
  return out;
}

void RedisConnection::listen(const std::string& channel,
                             const std::function<void(std::string_view)>& on_message) {
  redisContext* c = context();
  if (redisAppendCommandArgv(c, 2, std::vector<const char*>{"SUBSCRIBE", channel.c_str()}.data(),
                             std::vector<std::size_t>{9, channel.size()}.data()) != REDIS_OK) {
    std::string cause = c->errstr;
    drop();
    throw ClusterError("Redis SUBSCRIBE: " + cause);
  }
  for (;;) {
    void* raw = nullptr;
    if (redisGetReply(c, &raw) != REDIS_OK || !raw) {
      std::string cause = c->err ? c->errstr : "no reply";
      drop();
      throw ClusterError("Redis subscription ended: " + cause);
    }
    ReplyPtr reply(static_cast<redisReply*>(raw));
    // A published message arrives as three elements: the word message, the channel and the
    // payload. The confirmation of SUBSCRIBE also has three, but starts with another word and is
    // passed over.
    if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 3 &&
        reply->element[0]->type == REDIS_REPLY_STRING &&
        std::string_view(reply->element[0]->str, reply->element[0]->len) == "message" &&
        reply->element[2]->type == REDIS_REPLY_STRING) {
      on_message(std::string_view(reply->element[2]->str, reply->element[2]->len));
    }
  }
}

void RedisConnection::interrupt() {
  const int fd = fd_.load();
  // shutdown() makes the blocked read fail but leaves the descriptor open, so the listening thread
  // still frees its own context.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace skarvo::server
