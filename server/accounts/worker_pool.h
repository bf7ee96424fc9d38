// A few threads that run the account API's blocking work (Argon2id, SQLite) away from the
// network thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace skarvo::server::accounts {

class WorkerPool {
 public:
  // At most `max_queued` jobs wait for a thread; 0: no bound.
  explicit WorkerPool(std::size_t threads, std::size_t max_queued = 0);
  // Finishes the queued jobs, then joins.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> job);
  // False, and the job dropped, when the queue is full.
  bool try_post(std::function<void()> job);

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::size_t max_queued_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace skarvo::server::accounts
