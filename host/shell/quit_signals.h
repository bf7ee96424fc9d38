#pragma once

class QObject;

namespace skarvo::host {

// Turns SIGTERM and SIGINT into a normal quit of the event loop, so the web profile is closed
// properly and the page's last local-storage writes reach the disk. Throws std::runtime_error when
// the handlers cannot be installed.
void quit_on_termination_signals(QObject* parent);

}  // namespace skarvo::host
