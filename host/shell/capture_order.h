#pragma once

// After Qt's headers, if any: Xlib's macros clash with them.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace skarvo::host {

inline constexpr long kEngineDefault = 0;  // the list as the server gives it
inline constexpr long kWholeDesktop = -1;  // one monitor covering the whole screen

// Rearranges the server's monitor list (`count` entries, in place) for a capture of `choice`: a
// monitor's name atom goes first; kWholeDesktop leaves one entry, `desktop` (a name of its own)
// covering the root's `width` x `height`. Returns the entries left. A choice the list lacks
// leaves it as it was.
int arrange_for_capture(XRRMonitorInfo* list, int count, long choice, Atom desktop, int width, int height);

}  // namespace skarvo::host
