#pragma once

#include <functional>
#include <memory>

namespace skarvo::host {

// Tells when the desktop's picture changes: drawing anywhere on the screen, or the pointer moving.
// The host sends its screen at the full rate only while this reports, so a change of any size is
// seen at the rate it happens and a still screen costs nothing to send.
class ScreenChangeWatcher {
 public:
  // While the screen keeps changing, reports come at most once per this many milliseconds: a
  // frame's worth is all the sender needs to know.
  static constexpr int kReportGapMs = 8;

  // How often the monitors are compared with the last look: a monitor defined by hand
  // (xrandr --setmonitor) comes and goes without any event.
  static constexpr int kMonitorCheckMs = 1000;

  // `on_change` runs on the watcher's own thread, with its own display connection, so reports
  // never wait behind the window's drawing. `on_displays_changed`, on the same thread, when a
  // monitor was added, removed, moved or resized.
  explicit ScreenChangeWatcher(std::function<void()> on_change,
                               std::function<void()> on_displays_changed = {});
  ~ScreenChangeWatcher();
  ScreenChangeWatcher(const ScreenChangeWatcher&) = delete;
  ScreenChangeWatcher& operator=(const ScreenChangeWatcher&) = delete;

  // False where the display server cannot report changes (no X server, no Damage extension);
  // the page then judges changes from what it sends.
  bool watching() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace skarvo::host
