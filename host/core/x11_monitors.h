#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <dlfcn.h>

namespace skarvo::host {

// The X server's monitors, asked of libXrandr itself: the app answers the web engine's own
// lookups of XRRGetMonitors (the shell's capture choice) and must not read its own answer.
inline XRRMonitorInfo* server_monitors(Display* display, Window window, Bool get_active, int* count) {
  using GetMonitors = XRRMonitorInfo* (*)(Display*, Window, Bool, int*);
  static const auto system = reinterpret_cast<GetMonitors>(dlsym(RTLD_NEXT, "XRRGetMonitors"));
  if (system == nullptr) {
    *count = 0;
    return nullptr;
  }
  return system(display, window, get_active, count);
}

}  // namespace skarvo::host
