#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace skarvo::host {

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

// Runs `work` on a new thread with the given stack size and joins it. Returns false when the thread
// cannot be created; an exception thrown by `work` is rethrown on the calling thread.
bool run_on_own_thread(std::size_t stack_bytes, const std::function<void()>& work);

// The page's V8 keeps its young generation small: a received file arrives as many short-lived
// buffers, which a small young generation frees as they die instead of letting tens of MB of
// them pile up between collections.
inline constexpr std::string_view kPageJsFlags = "--js-flags=--max-semi-space-size=1";

// Chromium switches (as in QTWEBENGINE_CHROMIUM_FLAGS) with kPageJsFlags added, unless they
// already set V8 flags of their own, which then win.
std::string with_page_js_flags(std::string_view switches);

}  // namespace skarvo::host
