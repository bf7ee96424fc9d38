#pragma once

#include <boost/asio/execution_context.hpp>

namespace skarvo::server {

// Which event loop the calling thread runs, so that a connection can hand a frame straight to a
// partner on its own loop instead of posting it.
inline const boost::asio::execution_context*& current_loop() {
  thread_local const boost::asio::execution_context* loop = nullptr;
  return loop;
}

inline void mark_current_loop(const boost::asio::execution_context& loop) {
  current_loop() = &loop;
}

inline bool on_current_loop(const boost::asio::execution_context* loop) {
  return loop != nullptr && current_loop() == loop;
}

}  // namespace skarvo::server
