#include "startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace skarvo::host {
namespace {

TEST(RunOnOwnThread, RunsOnAnotherThreadWithTheRequestedStackAndJoinsIt) {
  const pthread_t caller = pthread_self();
  bool other_thread = false;
  std::size_t stack_size = 0;
  const bool ran = run_on_own_thread(kContextThreadStackBytes, [&] {
    other_thread = !pthread_equal(pthread_self(), caller);
    pthread_attr_t attr;
    // A failed ASSERT leaves only the lambda; `stack_size` then stays 0 and the size check after
    // the join fails.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack_size);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(ran);
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(kContextThreadStackBytes, 8u * 1024 * 1024);
  // The system may round a stack up, so a larger one passes.
  EXPECT_GE(stack_size, kContextThreadStackBytes);
}

TEST(RunOnOwnThread, RethrowsWhatTheWorkThrew) {
  try {
    run_on_own_thread(kContextThreadStackBytes, [] { throw std::runtime_error("no icon"); });
    FAIL() << "expected the exception to reach the caller";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "no icon");
  }
}

TEST(RunOnOwnThread, ReportsAThreadThatCannotBeCreated) {
  // No system gives a thread a stack larger than the address space.
  bool ran_work = false;
  // Clearing the low 16 bits keeps the huge size a multiple of 64 KiB, so it is refused for its
  // size and not for its alignment.
  EXPECT_FALSE(
      run_on_own_thread(static_cast<std::size_t>(-1) & ~std::size_t{0xFFFF}, [&] { ran_work = true; }));
  EXPECT_FALSE(ran_work);
}

TEST(EngineSwitches, AreAddedToTheSwitchesUnlessTheUserSetThemAlready) {
  const std::string js(kPageJsFlags), lang(kEngineLanguage);
  const struct {
    std::string_view switches;
    std::string expected;
  } cases[] = {
      {"", js + " " + lang},
      {"--disable-features=WebRtcHideLocalIpsWithMdns",
       "--disable-features=WebRtcHideLocalIpsWithMdns " + js + " " + lang},
      {"--no-sandbox ", "--no-sandbox " + js + " " + lang},
      {"--js-flags=--max-old-space-size=512", "--js-flags=--max-old-space-size=512 " + lang},
      {"--lang=en-US --js-flags=--expose-gc", "--lang=en-US --js-flags=--expose-gc"},
      // A switch that merely starts with the same letters is another switch.
      {"--language-detection", "--language-detection " + js + " " + lang},
  };
  for (const auto& c : cases) EXPECT_EQ(with_engine_switches(c.switches), c.expected) << c.switches;
}

}  // namespace
}  // namespace skarvo::host
