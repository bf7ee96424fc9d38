// X11: the RandR 1.5 monitors, which also cover a screen split by hand (xrandr --setmonitor).
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "display_list.h"
#include "x11_monitors.h"

namespace skarvo::host {
namespace {

std::string atom_name(Display* d, Atom atom) {
  char* text = atom != 0 ? XGetAtomName(d, atom) : nullptr;
  if (text == nullptr) return {};
  std::string name(text);
  XFree(text);
  return name;
}

// A server without monitors (RandR before 1.5) has one screen: the root window.
DisplayInfo whole_screen(Display* d) {
  const int screen = DefaultScreen(d);
  DisplayInfo info;
  info.id = 1;
  info.width = static_cast<std::uint64_t>(DisplayWidth(d, screen));
  info.height = static_cast<std::uint64_t>(DisplayHeight(d, screen));
  info.is_primary = true;
  info.name = "screen";
  return info;
}

}  // namespace

DisplayListing list_displays() {
  DisplayListing listing;
  // A connection of its own per call: the page asks rarely, and Xlib connections are not shared
  // between threads.
  Display* d = XOpenDisplay(nullptr);  // $DISPLAY
  if (d == nullptr) {
    listing.error = "cannot open the X display";
    return listing;
  }
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  const bool monitors = XRRQueryExtension(d, &event_base, &error_base) &&
                        XRRQueryVersion(d, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
  int count = 0;
  XRRMonitorInfo* info = monitors ? server_monitors(d, DefaultRootWindow(d), True, &count) : nullptr;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = info[i];
    if (m.width <= 0 || m.height <= 0) continue;
    DisplayInfo display;
    // The name's atom stays the monitor's while others come and go; an index would not.
    display.id = static_cast<std::uint32_t>(m.name);
    display.width = static_cast<std::uint64_t>(m.width);
    display.height = static_cast<std::uint64_t>(m.height);
    display.is_primary = m.primary != 0;
    display.x = m.x;
    display.y = m.y;
    display.name = atom_name(d, m.name);
    listing.displays.push_back(std::move(display));
  }
  if (info != nullptr) XRRFreeMonitors(info);
  if (listing.displays.empty()) listing.displays.push_back(whole_screen(d));
  listing.desktop_width = static_cast<std::uint64_t>(DisplayWidth(d, DefaultScreen(d)));
  listing.desktop_height = static_cast<std::uint64_t>(DisplayHeight(d, DefaultScreen(d)));
  XCloseDisplay(d);
  ensure_one_primary(listing.displays);
  return listing;
}

}  // namespace skarvo::host
