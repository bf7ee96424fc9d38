#include "event_loop.h"

#include <spdlog/spdlog.h>
#include <sys/epoll.h>

#include <array>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>

namespace skarvo::server {
namespace {
int make_poller() {
  const int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("epoll_create1: ") + std::strerror(errno));
  return fd;
}
}  // namespace

EventLoop::EventLoop(boost::asio::io_context& io)
    : io_(io), ticker_(io), poller_(io, make_poller()), scratch_(64 * 1024) {}

void EventLoop::run() {
  current() = this;
  tick();
  wait_for_sockets();
  io_.run();
  current() = nullptr;
}

void EventLoop::tick() {
  wheel_.advance(now_ms());
  ticker_.expires_after(std::chrono::milliseconds(TimerWheel::kTickMs));
  ticker_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) tick();
  });
}

bool EventLoop::watch(int fd, PollHandler& handler, std::uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = &handler;
  return ::epoll_ctl(poller_.native_handle(), EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool EventLoop::rewatch(int fd, PollHandler& handler, std::uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = &handler;
  return ::epoll_ctl(poller_.native_handle(), EPOLL_CTL_MOD, fd, &ev) == 0;
}

// The poller is one descriptor in the io_context's own reactor, so one wake-up there serves every
// socket that became ready meanwhile.
void EventLoop::wait_for_sockets() {
  poller_.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                     [this](const boost::system::error_code& ec) {
                       if (ec) {
                         if (ec != boost::asio::error::operation_aborted)
                           spdlog::error("socket poller failed: {}", ec.message());
                         return;
                       }
                       serve_sockets();
                       wait_for_sockets();
                     });
}

// While sockets keep coming ready, the loop looks again after a short pause of its own instead of
// going back to sleep in the reactor at once. A thread asleep on its sockets is woken by the first
// packet of every burst, and on a busy server those wake-ups cost the sender and the server more
// than the relaying itself; during a timed pause packets only queue, and the next round serves
// them together with fewer reads, writes and wake-ups. An idle loop sleeps as before (the first
// round that finds nothing ends the turn), and the reactor's own work (accepts, HTTP, timers)
// waits at most the rounds' pauses.
void EventLoop::serve_sockets() {
  constexpr timespec kBusyPause{0, 200'000};
  constexpr int kBusyRounds = 10;
  std::array<epoll_event, 256> events;
  int n = 0;
  for (int round = 0; round < kBusyRounds; ++round) {
    // A full batch means more sockets are ready now: no pause then.
    if (round > 0 && n < static_cast<int>(events.size())) ::nanosleep(&kBusyPause, nullptr);
    n = ::epoll_wait(poller_.native_handle(), events.data(), static_cast<int>(events.size()), 0);
    if (n <= 0) break;
    in_turn_ = true;
    // A handler dropped earlier in this turn stays alive until the turn is over (its release is
    // posted), and knows it ended.
    for (int i = 0; i < n; ++i) static_cast<PollHandler*>(events[i].data.ptr)->on_ready(events[i].events);
    in_turn_ = false;
    flush_all();
  }
}

void EventLoop::flush_later(std::shared_ptr<PollHandler> handler) {
  to_flush_.push_back(std::move(handler));
  if (in_turn_ || flush_posted_) return;
  flush_posted_ = true;
  boost::asio::post(io_, [this] {
    flush_posted_ = false;
    flush_all();
  });
}

void EventLoop::flush_all() {
  // A flush may queue more (a failed write ends a session and tells its partner).
  while (!to_flush_.empty()) {
    flushing_.swap(to_flush_);
    for (auto& h : flushing_) h->flush_pending();
    flushing_.clear();
  }
}

}  // namespace skarvo::server
