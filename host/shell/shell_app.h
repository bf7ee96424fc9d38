#pragma once

#include "app_context.h"

namespace skarvo::host {

// Exit status of every fatal start-up path.
inline constexpr int kFatalExitStatus = 101;

// Sets up Qt, opens the main window and runs the event loop until the window closes. Returns the
// process exit status; a failure to set up or run ends the process with "error while running
// Skarvo application: <cause>" and kFatalExitStatus.
int run_application(int argc, char** argv, const AppContext& context);

}  // namespace skarvo::host
