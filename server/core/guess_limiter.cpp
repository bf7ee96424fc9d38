/*
 * Decides whether a password guess may be checked, using two DialLimiters and a daily failure
 * count per target. admit counts no failure itself, so the outcome has to be reported afterwards
 * through record_failure or record_success. A failure goes into all three records; a success
 * clears the pair's alone, so the target's daily count stands until its window ends.
 */
#include "guess_limiter.h"

#include <algorithm>

namespace skarvo::server {

namespace {
constexpr auto kDay = std::chrono::hours(24);
}

GuessLimiter::GuessLimiter(Policy policy)
    : policy_(policy), per_source_(policy.per_source), per_pair_(policy.per_pair) {}

std::string GuessLimiter::pair_key(const std::string& source, const std::string& target) {
  std::string key;
  key.reserve(source.size() + target.size() + 1);
  key.append(source).push_back('\n');  // neither part can hold a newline
  key.append(target);
  return key;
}

GuessLimiter::TargetDay* GuessLimiter::current_day(const std::string& target, Clock::time_point now) {
  auto it = targets_.find(target);
  if (it == targets_.end()) return nullptr;
  if (now - it->second.window_start >= kDay) {
    targets_.erase(it);
    return nullptr;
  }
  return &it->second;
}

bool GuessLimiter::admit(const std::string& source, const std::string& target, Clock::time_point now) {
  // Lock-outs are tested first, so a guess they refuse does not use up the target's slot past the
  // cap.
  if (per_source_.blocked(source, now)) return false;
  const std::string pair = pair_key(source, target);
  if (per_pair_.blocked(pair, now)) return false;
  TargetDay* day = current_day(target, now);
  // With the default cap of 100, the 100th failure in the window is the one that ends free
  // admission.
  if (!day || day->failures < policy_.target_failures_per_day) return true;
  if (per_pair_.has_record(pair, now)) return false;
  if (day->last_over_cap_check && now - *day->last_over_cap_check < policy_.over_cap_spacing) return false;
  // The slot is taken before the outcome is known, so right or wrong, the next guess past the cap
  // waits out over_cap_spacing.
  day->last_over_cap_check = now;
  return true;
}

void GuessLimiter::record_failure(const std::string& source, const std::string& target,
                                  Clock::time_point now) {
  per_source_.record_failure(source, now);
  per_pair_.record_failure(pair_key(source, target), now);
  TargetDay* day = current_day(target, now);
  // The window opens at the first failure and lasts 24 hours from there; later failures do not
  // extend it.
  if (!day) day = &(targets_[target] = TargetDay{now, 0, {}});
  ++day->failures;
}

GuessLimiter::Clock::duration GuessLimiter::wait_left(const std::string& source, const std::string& target,
                                                      Clock::time_point now) const {
  auto wait = per_source_.wait_left(source, now);
  if (!target.empty()) wait = std::max(wait, per_pair_.wait_left(pair_key(source, target), now));
  return wait;
}

void GuessLimiter::record_success(const std::string& source, const std::string& target) {
  per_pair_.forget(pair_key(source, target));
}

void GuessLimiter::prune(Clock::time_point now) {
  per_source_.prune(now);
  per_pair_.prune(now);
  std::erase_if(targets_, [&](const auto& kv) { return now - kv.second.window_start >= kDay; });
}

}  // namespace skarvo::server
