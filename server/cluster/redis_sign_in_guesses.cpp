/*
 * Applies the shared guess limits to sign-ins by deriving three keys from address and account and
 * sending the limiter's commands for them over one connection. Connection failures and error
 * replies both become ClusterError inside, and the public methods log it instead of passing it on.
 * An outage therefore never blocks a sign-in here.
 */
#include "redis_sign_in_guesses.h"

#include <spdlog/spdlog.h>

#include "redis_guess_limits.h"

namespace skarvo::server {
namespace {

// An address holds no newline.
RedisGuessKeys keys(const std::string& address, const std::string& account) {
  // The newline marks where the address ends, so "a" with "bc" and "ab" with "c" get different
  // pair keys.
  return {"skarvo:signin:a:" + address, "skarvo:signin:p:" + address + "\n" + account,
          "skarvo:signin:t:" + account};
}

}  // namespace

RedisSignInGuesses::RedisSignInGuesses(RedisUrl url, GuessLimiter::Policy policy,
                                       std::chrono::milliseconds timeout)
    : policy_(policy), connection_(std::move(url), timeout) {}

std::vector<RedisReply> RedisSignInGuesses::run(const std::vector<RedisCommand>& commands) {
  // Held for the whole exchange, so that two threads cannot read each other's replies.
  std::lock_guard lock(mutex_);
  auto replies = connection_.pipeline(commands);
  // pipeline() hands error replies back as data. Unchecked, one would carry the integer 0 and
  // admit() would take it for a refusal.
  for (const auto& reply : replies)
    if (reply.kind == RedisReply::Kind::error)
      throw ClusterError("Redis refused a sign-in count: " + reply.text);
  return replies;
}

bool RedisSignInGuesses::admit(const std::string& address, const std::string& account) {
  try {
    return run({guess_admit_command(keys(address, account), policy_)})[0].integer == 1;
  } catch (const ClusterError& e) {
    spdlog::warn("accounts: sign-in guesses counted on this node only: {}", e.what());
    return true;
  }
}

void RedisSignInGuesses::record_failure(const std::string& address, const std::string& account) {
  try {
    // Counts the failure for the address, the pair and the account in one round trip.
    run(guess_failure_commands(keys(address, account), policy_));
  } catch (const ClusterError& e) {
    spdlog::warn("accounts: sign-in guesses counted on this node only: {}", e.what());
  }
}

void RedisSignInGuesses::record_success(const std::string& address, const std::string& account) {
  try {
    run({guess_success_command(keys(address, account))});
  } catch (const ClusterError& e) {
    spdlog::warn("accounts: a sign-in's guess record not cleared in Redis: {}", e.what());
  }
}

}  // namespace skarvo::server
