#include "core/guess_limiter.h"

#include <gtest/gtest.h>

using namespace skarvo::server;
using namespace std::chrono_literals;

namespace {

GuessLimiter::Policy small_cap() {
  GuessLimiter::Policy p;
  p.target_failures_per_day = 4;
  return p;
}

}  // namespace

TEST(GuessLimiter, AGuessingSourceHoldsBackOnlyItself) {
  GuessLimiter limiter;  // a pair locks on its 3rd failure for 60 s; a source on its 5th
  auto now = GuessLimiter::Clock::time_point{} + 1000h;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(limiter.admit("10.0.0.1", "111111111", now));
    limiter.record_failure("10.0.0.1", "111111111", now);
  }
  EXPECT_FALSE(limiter.admit("10.0.0.1", "111111111", now));
  EXPECT_TRUE(limiter.admit("10.0.0.2", "111111111", now)) << "the owner elsewhere";
  EXPECT_TRUE(limiter.admit("10.0.0.1", "222222222", now)) << "another target";
  EXPECT_TRUE(limiter.admit("10.0.0.1", "111111111", now + 60s));

  // Two more failures elsewhere use up the source's free ones: it is held back everywhere.
  limiter.record_failure("10.0.0.1", "222222222", now);
  limiter.record_failure("10.0.0.1", "333333333", now);
  EXPECT_TRUE(limiter.source_blocked("10.0.0.1", now));
  EXPECT_FALSE(limiter.admit("10.0.0.1", "444444444", now));
  EXPECT_FALSE(limiter.source_blocked("10.0.0.2", now));
}

TEST(GuessLimiter, TheRightSecretClearsThePairButNotTheSource) {
  GuessLimiter limiter;
  auto now = GuessLimiter::Clock::time_point{} + 1000h;
  for (int i = 0; i < 2; ++i) limiter.record_failure("a", "t", now);
  limiter.record_success("a", "t");
  for (int i = 0; i < 2; ++i) limiter.record_failure("a", "t", now);
  EXPECT_TRUE(limiter.admit("a", "t", now)) << "two failures since the success";
  limiter.record_failure("a", "t", now);
  EXPECT_TRUE(limiter.source_blocked("a", now)) << "five failures from the source in all";
}

TEST(GuessLimiter, PastTheDailyCapCleanSourcesGetOneCheckAMinute) {
  GuessLimiter limiter(small_cap());
  auto now = GuessLimiter::Clock::time_point{} + 1000h;
  for (int i = 0; i < 4; ++i) limiter.record_failure("bot" + std::to_string(i), "t", now);

  const struct {
    const char* source;
    std::chrono::seconds after;
    bool admitted;
  } steps[] = {
      {"bot0", 0s, false},     // failed at this target today
      {"owner", 0s, true},     // clean: takes this minute's check
      {"other", 30s, false},   // clean, but the minute's check is taken
      {"other", 60s, true},    // the next minute
      {"bot1", 3600s, false},  // the pair's record lasts a day
  };
  for (const auto& s : steps)
    EXPECT_EQ(limiter.admit(s.source, "t", now + s.after), s.admitted) << s.source << " +" << s.after.count();
  EXPECT_TRUE(limiter.admit("owner", "u", now)) << "other targets are untouched";
  EXPECT_TRUE(limiter.admit("bot1", "t", now + 24h)) << "a new day";
}

TEST(GuessLimiter, QuietRecordsArePruned) {
  GuessLimiter limiter;
  auto now = GuessLimiter::Clock::time_point{} + 1000h;
  limiter.record_failure("a", "t", now);
  EXPECT_GT(limiter.size(), 0u);
  limiter.prune(now + 25h);
  EXPECT_EQ(limiter.size(), 0u);
}
