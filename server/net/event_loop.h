// One event loop per network thread: its io_context (run only by that thread, so it needs no
// locks and a connection no strand), a timer wheel for its connections' deadlines, one read
// buffer that every connection on it reads into, and a poller of its own for the sockets that
// carry most of the traffic.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/timer_wheel.h"

namespace skarvo::server {

// A socket watched by the loop's poller.
class PollHandler {
 public:
  // `events` are epoll bits.
  virtual void on_ready(std::uint32_t events) = 0;
  // Writes what was queued during the loop's current turn.
  virtual void flush_pending() = 0;

 protected:
  ~PollHandler() = default;
};

class EventLoop {
 public:
  explicit EventLoop(boost::asio::io_context& io);
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs the loop on the calling thread until it is stopped.
  void run();

  // The loop the calling thread runs, or null off the network threads.
  static EventLoop*& current() {
    thread_local EventLoop* loop = nullptr;
    return loop;
  }
  bool is_current() const { return current() == this; }

  boost::asio::io_context& io() { return io_; }
  TimerWheel& wheel() { return wheel_; }
  std::vector<char>& scratch() { return scratch_; }
  std::uint64_t now_ms() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count());
  }

  // Level-triggered: a handler is called while its socket stays ready for `events`. Closing the
  // socket ends the watch. Return false when the kernel refused.
  bool watch(int fd, PollHandler& handler, std::uint32_t events);
  bool rewatch(int fd, PollHandler& handler, std::uint32_t events);

  // Frames queued for a socket during one turn go out in one write at the turn's end; the loop
  // keeps the handler alive until then.
  void flush_later(std::shared_ptr<PollHandler> handler);

 private:
  using Clock = std::chrono::steady_clock;

  void tick();
  void wait_for_sockets();
  void serve_sockets();
  void flush_all();

  boost::asio::io_context& io_;
  boost::asio::steady_timer ticker_;
  boost::asio::posix::stream_descriptor poller_;
  std::vector<char> scratch_;
  TimerWheel wheel_;
  Clock::time_point started_ = Clock::now();
  std::vector<std::shared_ptr<PollHandler>> to_flush_;
  std::vector<std::shared_ptr<PollHandler>> flushing_;
  bool in_turn_ = false;
  bool flush_posted_ = false;
};

}  // namespace skarvo::server
