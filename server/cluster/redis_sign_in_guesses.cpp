#include "redis_sign_in_guesses.h"

#include <spdlog/spdlog.h>

#include "redis_lockout.h"

namespace skarvo::server {
namespace {

std::string address_key(const std::string& address) {
  return "skarvo:signin:a:" + address;
}
// An address holds no newline.
std::string pair_key(const std::string& address, const std::string& account) {
  return "skarvo:signin:p:" + address + "\n" + account;
}

}  // namespace

RedisSignInGuesses::RedisSignInGuesses(RedisUrl url, GuessLimiter::Policy policy,
                                       std::chrono::milliseconds timeout)
    : policy_(policy), connection_(std::move(url), timeout) {}

std::vector<RedisReply> RedisSignInGuesses::run(const std::vector<RedisCommand>& commands) {
  std::lock_guard lock(mutex_);
  auto replies = connection_.pipeline(commands);
  for (const auto& reply : replies)
    if (reply.kind == RedisReply::Kind::error)
      throw ClusterError("Redis refused a sign-in count: " + reply.text);
  return replies;
}

bool RedisSignInGuesses::blocked(const std::string& address, const std::string& account) {
  try {
    const auto replies = run(
        {lockout_blocked_command(address_key(address)), lockout_blocked_command(pair_key(address, account))});
    return replies[0].integer == 1 || replies[1].integer == 1;
  } catch (const ClusterError& e) {
    spdlog::warn("accounts: sign-in guesses counted on this node only: {}", e.what());
    return false;
  }
}

void RedisSignInGuesses::record_failure(const std::string& address, const std::string& account) {
  try {
    run({lockout_failure_command(address_key(address), policy_.per_source),
         lockout_failure_command(pair_key(address, account), policy_.per_pair)});
  } catch (const ClusterError& e) {
    spdlog::warn("accounts: sign-in guesses counted on this node only: {}", e.what());
  }
}

void RedisSignInGuesses::record_success(const std::string& address, const std::string& account) {
  try {
    run({lockout_forget_command(pair_key(address, account))});
  } catch (const ClusterError& e) {
    spdlog::warn("accounts: a sign-in's guess record not cleared in Redis: {}", e.what());
  }
}

}  // namespace skarvo::server
