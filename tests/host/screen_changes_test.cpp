// The X11 screen-change watcher against an Xvfb of the test's own: drawing and pointer moves are
// reported, a still screen is not.
#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool, ...) clash with its templates.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "screen_changes.h"
#include "xvfb_process.h"

namespace skarvo::host {
namespace {

using namespace std::chrono_literals;

class ScreenChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start (is the xvfb package installed?)";
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    x_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_NE(x_, nullptr);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(x_, DefaultScreen(x_));
    window_ = XCreateWindow(x_, DefaultRootWindow(x_), 100, 100, 200, 200, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(x_, window_);
    XSync(x_, False);
  }
  void TearDown() override {
    if (x_ != nullptr) XCloseDisplay(x_);
  }

  // Reports counted until `count` is reached or a few seconds pass.
  static bool wait_for(const std::atomic<int>& reports, int count) {
    for (int i = 0; i < 500 && reports.load() < count; ++i) std::this_thread::sleep_for(10ms);
    return reports.load() >= count;
  }

  void draw_square(unsigned long pixel) {
    const GC gc = XCreateGC(x_, window_, 0, nullptr);
    XSetForeground(x_, gc, pixel);
    XFillRectangle(x_, window_, gc, 20, 20, 40, 40);
    XFreeGC(x_, gc);
    XSync(x_, False);
  }

  Xvfb xvfb_;
  Display* x_ = nullptr;
  Window window_ = 0;
};

TEST_F(ScreenChanges, ReportsDrawingInAnyWindowAndPointerMovesButNotAStillScreen) {
  std::atomic<int> reports{0};
  ScreenChangeWatcher watcher([&] { reports++; });
  ASSERT_TRUE(watcher.watching());
  // Mapping the window drew it; once that report is in, the screen is still.
  wait_for(reports, 1);
  std::this_thread::sleep_for(100ms);
  const int settled = reports.load();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(reports.load(), settled) << "a still screen was reported as changing";

  draw_square(WhitePixel(x_, DefaultScreen(x_)));
  EXPECT_TRUE(wait_for(reports, settled + 1)) << "drawing in a window was not reported";

  std::this_thread::sleep_for(100ms);
  const int drawn = reports.load();
  XTestFakeMotionEvent(x_, -1, 700, 500, CurrentTime);
  XSync(x_, False);
  EXPECT_TRUE(wait_for(reports, drawn + 1)) << "a pointer move was not reported";
}

TEST_F(ScreenChanges, FoldsAStormOfDrawingIntoFewReports) {
  std::atomic<int> reports{0};
  ScreenChangeWatcher watcher([&] { reports++; });
  ASSERT_TRUE(watcher.watching());
  wait_for(reports, 1);
  std::this_thread::sleep_for(100ms);
  const int before = reports.load();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 2000; ++i) draw_square(i % 2 ? WhitePixel(x_, 0) : BlackPixel(x_, 0));
  const auto took = std::chrono::steady_clock::now() - start;
  std::this_thread::sleep_for(50ms);
  const int reported = reports.load() - before;
  // One report per gap at the most, plus the one at each end.
  const auto gaps =
      std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / ScreenChangeWatcher::kReportGapMs;
  EXPECT_GE(reported, 1);
  EXPECT_LE(reported, gaps + 3) << "2000 drawings in " << took.count() << " ns";
}

TEST_F(ScreenChanges, ReportsMonitorsAddedRemovedAndResizedButNotAStillLayout) {
  std::atomic<int> displays{0};
  ScreenChangeWatcher watcher([] {}, [&] { displays++; });
  ASSERT_TRUE(watcher.watching());
  const auto xrandr = [](const char* args) {
    const std::string command = std::string("xrandr ") + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  };
  // Monitors defined by hand send no event: they are found at the next look.
  const auto within_a_look = [&](int count) {
    for (int i = 0; i < 3 * ScreenChangeWatcher::kMonitorCheckMs / 10 && displays.load() < count; ++i)
      std::this_thread::sleep_for(10ms);
    return displays.load() >= count;
  };
  xrandr("--setmonitor L 960/250x1080/300+0+0 screen");
  xrandr("--setmonitor R 960/250x1080/300+960+0 none");
  EXPECT_TRUE(within_a_look(1)) << "added";
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * ScreenChangeWatcher::kMonitorCheckMs));
  const int settled = displays.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * ScreenChangeWatcher::kMonitorCheckMs));
  EXPECT_EQ(displays.load(), settled) << "an unchanged layout was reported";
  // Xvfb redefines a monitor only by removing it first.
  xrandr("--delmonitor R");
  xrandr("--setmonitor R 800/250x600/300+960+0 none");
  EXPECT_TRUE(within_a_look(settled + 1)) << "resized";
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * ScreenChangeWatcher::kMonitorCheckMs));
  const int resized = displays.load();
  xrandr("--delmonitor R");
  EXPECT_TRUE(within_a_look(resized + 1)) << "removed";
}

}  // namespace
}  // namespace skarvo::host
