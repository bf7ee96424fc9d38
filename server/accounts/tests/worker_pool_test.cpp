/*
 * Checks how WorkerPool and AccountService behave when their queue is full. Each test holds the
 * only worker inside a callback until a promise is released, which makes the queue's content
 * certain without sleeping. The promises must be declared before the pool and outlive the jobs
 * that refer to them.
 */
#include "worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "api_fixture.h"

namespace skarvo::server::accounts::testing {
namespace {

TEST(WorkerPoolTest, RefusesJobsBeyondTheQueueBound) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> started;
  std::atomic<int> ran{0};
  {
    // One thread and room for two waiting jobs: the blocker runs, two more wait and the fourth is
    // refused.
    WorkerPool pool(1, 2);
    ASSERT_TRUE(pool.try_post([&] {
      started.set_value();
      released.wait();
      ++ran;
    }));
    started.get_future().wait();  // the thread is busy; the queue is empty
    EXPECT_TRUE(pool.try_post([&] { ++ran; }));
    EXPECT_TRUE(pool.try_post([&] { ++ran; }));
    EXPECT_FALSE(pool.try_post([&] { ++ran; }));
    release.set_value();
  }
  // Read after the pool's scope has closed, so its destructor must have let the waiting jobs
  // finish: the blocker and two queued ones make 3.
  EXPECT_EQ(ran, 3);
}

TEST(AccountServiceTest, AnswersBusyWhenFullAndDropsRequestsWhoseClientLeft) {
  TempDir dir;
  AccountsConfig config;
  config.data_dir = dir.path();
  config.api.hash_cost = HashCost::minimum();
  config.workers = 1;
  config.max_queued = 1;
  AccountService service(config, nullptr);

  // The one worker waits inside the first request's still_wanted check.
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> started;
  std::promise<int> first;
  ApiRequest blocker{"GET",
                     "/api/auth/me",
                     "",
                     "",
                     "127.0.0.1",
                     [&] {
                       started.set_value();
                       released.wait();
                       return true;
                     },
                     ""};
  service.handle_async(blocker, [&](ApiResponse r) { first.set_value(r.status); });
  // Waits until the worker has taken the blocker off the queue; otherwise the blocker could still
  // fill the single place meant for the next request.
  started.get_future().wait();

  std::atomic<bool> gone_answered{false};
  std::promise<void> gone_checked;
  ApiRequest gone{"GET",
                  "/api/auth/me",
                  "",
                  "",
                  "127.0.0.1",
                  [&] {
                    gone_checked.set_value();
                    return false;
                  },
                  ""};
  // Takes the only place in the queue, so the request after it must be answered as busy while the
  // worker is still held.
  service.handle_async(gone, [&](ApiResponse) { gone_answered = true; });
  std::promise<ApiResponse> busy;
  service.handle_async({"GET", "/api/auth/me", "", "", "127.0.0.1", {}, ""},
                       [&](ApiResponse r) { busy.set_value(std::move(r)); });
  auto answer = busy.get_future().get();
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, busy_response().body);

  // Must come after the busy answer, because a freed worker could empty the queue and let the
  // third request in.
  release.set_value();
  // A 401 shows that the request really reached the API, since a full queue would have given 503.
  EXPECT_EQ(first.get_future().get(), 401);
  // Until the worker has taken the dropped request off the queue, the queue is still full.
  ASSERT_EQ(gone_checked.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // A request queued after the dropped one still runs, so the dropped one has been passed.
  EXPECT_EQ(service.handle_future({"GET", "/api/auth/me", "", "", "127.0.0.1", {}, ""}).get().status, 401);
  // With a single worker, the request answered just above ran after the dropped one, so a late
  // callback can no longer set this flag.
  EXPECT_FALSE(gone_answered);
}

}  // namespace
}  // namespace skarvo::server::accounts::testing
