// One event loop per network thread: its io_context (run only by that thread, so it needs no
// locks and a connection no strand), a timer wheel for its connections' deadlines, and one read
// buffer that every connection on it reads into.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <vector>

#include "core/timer_wheel.h"

namespace skarvo::server {

class EventLoop {
 public:
  explicit EventLoop(boost::asio::io_context& io) : io_(io), ticker_(io), scratch_(64 * 1024) {}
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs the loop on the calling thread until it is stopped.
  void run() {
    current() = this;
    tick();
    io_.run();
    current() = nullptr;
  }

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

 private:
  using Clock = std::chrono::steady_clock;

  void tick() {
    wheel_.advance(now_ms());
    ticker_.expires_after(std::chrono::milliseconds(TimerWheel::kTickMs));
    ticker_.async_wait([this](const boost::system::error_code& ec) {
      if (!ec) tick();
    });
  }

  boost::asio::io_context& io_;
  boost::asio::steady_timer ticker_;
  std::vector<char> scratch_;
  TimerWheel wheel_;
  Clock::time_point started_ = Clock::now();
};

}  // namespace skarvo::server
