#pragma once

#include <cstddef>
#include <functional>

namespace skarvo::host {

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

// Runs `work` on a new thread with the given stack size and joins it. Returns false when the thread
// cannot be created; an exception thrown by `work` is rethrown on the calling thread.
bool run_on_own_thread(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace skarvo::host
