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

// The page is Norwegian, so the engine is too: its own messages (form validation), dates, times
// and numbers, and navigator.language, whatever the system's locale.
inline constexpr std::string_view kEngineLanguage = "--lang=nb-NO";

// The switches the app gives the engine, each with the name a user's own switch would carry.
struct EngineSwitch {
  std::string_view name;
  std::string_view value;
};
inline constexpr EngineSwitch kEngineSwitches[] = {{"--js-flags", kPageJsFlags}, {"--lang", kEngineLanguage}};

// Whether `argument` sets the switch `name` ("--lang=en" sets "--lang").
bool sets_switch(std::string_view argument, std::string_view name);

// Chromium switches (as in QTWEBENGINE_CHROMIUM_FLAGS) with kEngineSwitches added, except those
// the user set already: theirs win.
std::string with_engine_switches(std::string_view switches);

}  // namespace skarvo::host
