#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>

#include "dial_limiter.h"

namespace skarvo::server {

// Limits password guesses (dials at a partner ID, sign-ins to an account) so that a stranger can
// neither guess freely nor lock the owner out:
// - a source (client address key) that keeps failing is locked out, across targets;
// - a source that keeps failing at one target is locked out of that target;
// - a target's failures are capped per day; past the cap the target is not refused outright
//   but slowed: a source with no failure against it gets one check per `over_cap_spacing`,
//   sources that have failed against it wait until their record is forgotten.
// Not thread-safe; the caller serialises access.
class GuessLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  struct Policy {
    DialLimiter::Policy per_source{};
    DialLimiter::Policy per_pair{3, std::chrono::seconds(60), std::chrono::hours(1), std::chrono::hours(24)};
    int target_failures_per_day = 100;
    std::chrono::seconds over_cap_spacing{60};
  };

  GuessLimiter() : GuessLimiter(Policy{}) {}
  explicit GuessLimiter(Policy policy);

  // Whether a guess from `source` at `target` may be checked now. A true answer past the
  // target's cap takes that target's slot.
  bool admit(const std::string& source, const std::string& target, Clock::time_point now);
  void record_failure(const std::string& source, const std::string& target, Clock::time_point now);
  // A source that is locked out is refused before any target is looked at; failures that name
  // no guessable target (an unknown or offline ID) count against the source alone.
  bool source_blocked(const std::string& source, Clock::time_point now) {
    return per_source_.blocked(source, now);
  }
  void record_source_failure(const std::string& source, Clock::time_point now) {
    per_source_.record_failure(source, now);
  }
  // How long a refused guess from `source` at `target` (empty: any target) must wait before it is
  // checked again; zero when no lock-out holds it (a target past its daily cap only slows it).
  Clock::duration wait_left(const std::string& source, const std::string& target,
                            Clock::time_point now) const;
  // The right secret clears the pair's record; the source's record stays.
  void record_success(const std::string& source, const std::string& target);

  // Drops records that have been quiet long enough; call now and then.
  void prune(Clock::time_point now);
  std::size_t size() const { return per_source_.size() + per_pair_.size() + targets_.size(); }

 private:
  struct TargetDay {
    Clock::time_point window_start{};
    int failures = 0;
    std::optional<Clock::time_point> last_over_cap_check;
  };
  static std::string pair_key(const std::string& source, const std::string& target);
  TargetDay* current_day(const std::string& target, Clock::time_point now);

  Policy policy_;
  DialLimiter per_source_;
  DialLimiter per_pair_;
  std::unordered_map<std::string, TargetDay> targets_;
};

}  // namespace skarvo::server
