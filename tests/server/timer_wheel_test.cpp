/*
 * Drives a TimerWheel with made-up times, so the tests need no real clock. An Entry holds its own
 * deadline, which the wheel asks for through next_due, and records the time of each firing. The
 * tests check that firings come neither early nor much late, that moved deadlines are followed,
 * that callbacks may change the wheel, and that one large jump in time loses nothing.
 */
#include "core/timer_wheel.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace skarvo::server {
namespace {

struct Entry final : WheelEntry {
  std::uint64_t due = kNever;
  std::vector<std::uint64_t> fired;
  std::function<void()> also;
  std::uint64_t next_due() const override { return due; }
  void on_due(std::uint64_t now) override {
    fired.push_back(now);
    // Cleared before `also` runs, because `also` may set a new deadline and file the entry again,
    // as c does below.
    due = kNever;
    if (also) also();
  }
};

constexpr std::uint64_t tick = TimerWheel::kTickMs;

// Runs the wheel in steps of `step` ms up to `until`.
void run(TimerWheel& wheel, std::uint64_t from, std::uint64_t until, std::uint64_t step = 10) {
  for (std::uint64_t t = from; t <= until; t += step) wheel.advance(t);
}

TEST(TimerWheel, FiresNeverEarlyAndWithinATick) {
  for (std::uint64_t due : std::vector<std::uint64_t>{1, tick, tick + 1, 10000, 63999, 200000}) {
    TimerWheel wheel;
    Entry e;
    e.due = due;
    wheel.schedule(e);
    run(wheel, 0, due + 2 * tick);
    ASSERT_EQ(e.fired.size(), 1u) << due;
    EXPECT_GE(e.fired[0], due);
    // Allowed lateness is one tick of the wheel plus the 10 ms step in which run() advances it.
    EXPECT_LT(e.fired[0], due + tick + 10);
    EXPECT_EQ(wheel.size(), 0u);
  }
}

TEST(TimerWheel, FollowsDeadlinesThatMoveLaterOrEarlier) {
  TimerWheel wheel;
  Entry later, earlier;
  later.due = 1000;
  earlier.due = 50'000;
  wheel.schedule(later);
  wheel.schedule(earlier);
  run(wheel, 0, 900);
  later.due = 5000;  // activity pushes the deadline back without telling the wheel
  earlier.due = 2000;
  wheel.schedule(earlier);
  run(wheel, 910, 6000);
  ASSERT_EQ(later.fired.size(), 1u);
  EXPECT_GE(later.fired[0], 5000u);
  ASSERT_EQ(earlier.fired.size(), 1u);
  EXPECT_GE(earlier.fired[0], 2000u);
  EXPECT_LT(earlier.fired[0], 2000 + tick + 10);
}

TEST(TimerWheel, AnEntryMayRemoveOrRefileOthersWhenItFires) {
  TimerWheel wheel;
  Entry a, b, c;
  a.due = b.due = c.due = 1000;
  a.also = [&] { wheel.remove(b); };
  c.also = [&] {
    if (c.fired.size() > 1) return;
    c.due = 3000;
    wheel.schedule(c);
  };
  for (Entry* e : {&a, &b, &c}) wheel.schedule(*e);
  run(wheel, 0, 4000);
  // Whichever of a and b came first, b fired at most once and nothing fired twice at one time.
  EXPECT_EQ(a.fired.size(), 1u);
  EXPECT_LE(b.fired.size(), 1u);
  ASSERT_EQ(c.fired.size(), 2u);
  EXPECT_GE(c.fired[1], 3000u);
  EXPECT_EQ(wheel.size(), 0u);
}

TEST(TimerWheel, CatchesUpAfterAStallLongerThanTheWheel) {
  TimerWheel wheel;
  std::vector<Entry> entries(10);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Deadlines run from 17000 to 170000 ms, and the single advance to 1000000 must fire each
    // entry once, with that late time.
    entries[i].due = 1000 * (i + 1) * 17;
    wheel.schedule(entries[i]);
  }
  wheel.advance(1'000'000);
  for (const auto& e : entries) EXPECT_EQ(e.fired, std::vector<std::uint64_t>{1'000'000});
}

}  // namespace
}  // namespace skarvo::server
