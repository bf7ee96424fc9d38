/*
 * Runs posted jobs on threads that share one first-in, first-out queue guarded by mutex_. Jobs run
 * with the mutex released, so they may post more work and don't hold up other threads.
 */
#include "worker_pool.h"

#include <spdlog/spdlog.h>

#include <exception>

namespace skarvo::server::accounts {

WorkerPool::WorkerPool(std::size_t threads, std::size_t max_queued) : max_queued_(max_queued) {
  if (threads == 0) threads = 1;
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    // Setting the flag under the mutex keeps a worker from checking it, missing the notification
    // and then sleeping for good.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool WorkerPool::try_post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    // Counts waiting jobs only; one already taken by a thread no longer fills a place.
    if (max_queued_ != 0 && jobs_.size() >= max_queued_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // An empty queue here means stopping_ is set, so queued jobs are finished before the thread
      // ends.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& e) {
      spdlog::error("accounts worker: job failed: {}", e.what());
    }
  }
}

}  // namespace skarvo::server::accounts
