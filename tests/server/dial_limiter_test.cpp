/*
 * Drives a DialLimiter with time points made by hand, so lock-outs of up to 15 minutes and an hour
 * of silence are tested without waiting. Failures are recorded under a key, blocked answers from
 * them and the time passed in, and prune drops the keys that have been quiet long enough.
 */
#include "core/dial_limiter.h"

#include <gtest/gtest.h>

using namespace skarvo::server;
using namespace std::chrono_literals;

TEST(DialLimiter, FreeFailuresThenDoublingLockoutUpToTheCap) {
  DialLimiter limiter;  // the 5th failure locks for 30 s, doubling up to 15 min
  auto now = DialLimiter::Clock::time_point{} + 1000h;
  for (int i = 0; i < 5; ++i) {
    ASSERT_FALSE(limiter.blocked("t:1", now));
    limiter.record_failure("t:1", now);
  }
  EXPECT_TRUE(limiter.blocked("t:1", now));
  EXPECT_FALSE(limiter.blocked("t:2", now)) << "keys are independent";
  EXPECT_TRUE(limiter.blocked("t:1", now + 29s));
  EXPECT_FALSE(limiter.blocked("t:1", now + 30s));

  // Each further failure doubles the wait: 60 s, 120 s, ... capped at 15 min.
  const std::chrono::seconds expected[] = {60s, 120s, 240s, 480s, 900s, 900s};
  // Moves to the moment the 30 s lock ends, so each round fails just as the former lock runs out.
  // The fifth wait would be 960 s and is cut to 900 s.
  now += 30s;
  for (auto wait : expected) {
    limiter.record_failure("t:1", now);
    EXPECT_TRUE(limiter.blocked("t:1", now + wait - 1s)) << wait.count();
    EXPECT_FALSE(limiter.blocked("t:1", now + wait)) << wait.count();
    now += wait;
  }
}

TEST(DialLimiter, QuietKeysAreForgotten) {
  DialLimiter limiter;
  auto now = DialLimiter::Clock::time_point{} + 1000h;
  for (int i = 0; i < 6; ++i) limiter.record_failure("a:x", now);
  EXPECT_TRUE(limiter.blocked("a:x", now));
  limiter.prune(now + 59min);
  // The record outlives its lock-out: it is still kept 59 minutes after the last failure and goes
  // at exactly one hour.
  EXPECT_EQ(limiter.size(), 1u);
  now += 1h;
  limiter.prune(now);
  EXPECT_EQ(limiter.size(), 0u);
  // A fresh start: the free failures are back.
  for (int i = 0; i < 4; ++i) limiter.record_failure("a:x", now);
  EXPECT_FALSE(limiter.blocked("a:x", now));
  limiter.record_failure("a:x", now);
  EXPECT_TRUE(limiter.blocked("a:x", now));
}
