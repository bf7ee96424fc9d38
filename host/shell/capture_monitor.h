#pragma once

#include "command_table.h"

namespace skarvo::host {

// Which monitor the web engine's next screen capture shows. The engine captures the first
// monitor the X server lists and has no way to ask for another, so the app answers the engine's
// question for the monitor list itself (it defines XRRGetMonitors, which the engine looks up at
// run time) with the chosen monitor first (capture_order.h).
//
// Adds `capture_monitor`: {"id": <a monitor's id from get_displays>} or {"id": null} for the
// whole desktop, before the page asks for a capture. Answers the desktop that pointer positions
// span: {"x","y","width","height"}.
void add_capture_commands(CommandTable& table);

}  // namespace skarvo::host
