// X11: the Damage extension on the root window, and XInput 2 raw motion for the pointer (moving
// the pointer draws nothing the Damage extension reports, yet the captured picture shows it).
// RandR tells of monitors plugged in, removed or resized.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <tuple>
#include <vector>

#include "screen_changes.h"
#include "x11_monitors.h"

namespace skarvo::host {

struct ScreenChangeWatcher::Impl {
  Display* display = nullptr;
  Damage damage = 0;
  int damage_event_base = 0;
  int xi_opcode = -1;
  int randr_event_base = -1;  // -1: no RandR 1.5 monitors
  int stop_pipe[2] = {-1, -1};
  std::function<void()> on_change;
  std::function<void()> on_displays_changed;
  std::vector<std::tuple<Atom, int, int, int, int, bool>> monitors;
  std::thread thread;

  bool open();
  void run();
  // Reads what the server sent; true when any of it was a change. Sets `displays` when RandR
  // told of a change.
  bool drain(bool& displays);
  void watch_monitors();
  // True when the monitors differ from the last look.
  bool monitors_changed();
};

namespace {

using Clock = std::chrono::steady_clock;

void select_raw_motion(Display* display, int& xi_opcode) {
  int event, error, major = 2, minor = 0;
  if (!XQueryExtension(display, "XInputExtension", &xi_opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success) {
    xi_opcode = -1;
    return;
  }
  unsigned char bits[XIMaskLen(XI_RawMotion)] = {};
  XISetMask(bits, XI_RawMotion);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
}

}  // namespace

void ScreenChangeWatcher::Impl::watch_monitors() {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!on_displays_changed || !XRRQueryExtension(display, &event_base, &error_base) ||
      !XRRQueryVersion(display, &major, &minor) || (major == 1 && minor < 5))
    return;
  randr_event_base = event_base;
  XRRSelectInput(display, DefaultRootWindow(display),
                 RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  monitors_changed();
}

bool ScreenChangeWatcher::Impl::monitors_changed() {
  int count = 0;
  XRRMonitorInfo* info = server_monitors(display, DefaultRootWindow(display), True, &count);
  std::vector<std::tuple<Atom, int, int, int, int, bool>> now;
  for (int i = 0; i < count; ++i)
    now.emplace_back(info[i].name, info[i].x, info[i].y, info[i].width, info[i].height, info[i].primary != 0);
  if (info != nullptr) XRRFreeMonitors(info);
  if (now == monitors) return false;
  monitors = std::move(now);
  return true;
}

bool ScreenChangeWatcher::Impl::open() {
  display = XOpenDisplay(nullptr);  // $DISPLAY
  if (display == nullptr) return false;
  int error_base = 0;
  if (!XDamageQueryExtension(display, &damage_event_base, &error_base)) {
    std::fprintf(stderr,
                 "Skarvo: the X server has no Damage extension; screen changes are judged by the page\n");
    XCloseDisplay(display);
    display = nullptr;
    return false;
  }
  // One report until the next subtract: the server sends no event per drawing operation.
  damage = XDamageCreate(display, DefaultRootWindow(display), XDamageReportNonEmpty);
  select_raw_motion(display, xi_opcode);
  watch_monitors();
  XFlush(display);
  if (pipe2(stop_pipe, O_CLOEXEC) != 0) {
    XDamageDestroy(display, damage);
    XCloseDisplay(display);
    display = nullptr;
    return false;
  }
  return true;
}

bool ScreenChangeWatcher::Impl::drain(bool& displays) {
  bool changed = false;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == damage_event_base + XDamageNotify) {
      changed = true;
    } else if (event.type == GenericEvent && event.xcookie.extension == xi_opcode) {
      changed = true;
    } else if (randr_event_base >= 0 && (event.type == randr_event_base + RRScreenChangeNotify ||
                                         event.type == randr_event_base + RRNotify)) {
      XRRUpdateConfiguration(&event);
      displays = true;
    }
  }
  return changed;
}

// A change is reported at once; later ones within the gap are folded into one report at its
// end. The damage is subtracted only when reporting, so the server sends at most one event per gap
// however much is drawn.
void ScreenChangeWatcher::Impl::run() {
  const int x_fd = ConnectionNumber(display);
  bool muted = false;
  bool pending = false;
  Clock::time_point muted_until{};
  const auto report = [&] {
    XDamageSubtract(display, damage, 0, 0);
    XFlush(display);
    on_change();
    muted = true;
    pending = false;
    muted_until = Clock::now() + std::chrono::milliseconds(kReportGapMs);
  };
  const auto check_gap = std::chrono::milliseconds(kMonitorCheckMs);
  Clock::time_point next_check = Clock::now() + check_gap;
  const auto until = [](Clock::time_point t) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  };
  for (;;) {
    int timeout = randr_event_base >= 0 ? until(next_check) : -1;
    if (muted) timeout = timeout < 0 ? until(muted_until) : std::min(timeout, until(muted_until));
    pollfd fds[2] = {{x_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    // Events already read into Xlib's queue do not wake poll().
    if (XPending(display) == 0 && poll(fds, 2, timeout) < 0) continue;
    if (fds[1].revents != 0) return;
    if (fds[0].revents & (POLLHUP | POLLERR)) return;
    bool displays = false;
    if (drain(displays)) {
      if (muted)
        pending = true;
      else
        report();
    }
    if (randr_event_base >= 0 && (displays || Clock::now() >= next_check)) {
      next_check = Clock::now() + check_gap;
      if (monitors_changed()) on_displays_changed();
    }
    if (muted && Clock::now() >= muted_until) {
      if (pending)
        report();
      else
        muted = false;
    }
  }
}

ScreenChangeWatcher::ScreenChangeWatcher(std::function<void()> on_change,
                                         std::function<void()> on_displays_changed)
    : impl_(std::make_unique<Impl>()) {
  impl_->on_change = std::move(on_change);
  impl_->on_displays_changed = std::move(on_displays_changed);
  if (!impl_->open()) return;
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

ScreenChangeWatcher::~ScreenChangeWatcher() {
  if (impl_->thread.joinable()) {
    const char stop = 1;
    if (write(impl_->stop_pipe[1], &stop, 1) != 1) std::perror("Skarvo: stopping the screen watcher");
    impl_->thread.join();
  }
  if (impl_->display != nullptr) {
    XDamageDestroy(impl_->display, impl_->damage);
    XCloseDisplay(impl_->display);
    close(impl_->stop_pipe[0]);
    close(impl_->stop_pipe[1]);
  }
}

bool ScreenChangeWatcher::watching() const {
  return impl_->thread.joinable();
}

}  // namespace skarvo::host
