// The monitors of an Xvfb screen split by hand, as get_displays answers them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "dispatch_command.h"
#include "display_list.h"
#include "xvfb_process.h"

namespace skarvo::host {
namespace {

struct Monitor {
  std::string name;  // a leading '*' makes it the primary
  int width, height, x, y;
};

class X11Displays : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start (is the xvfb package installed?)";
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
  }

  // Replaces whatever monitors the screen has with these.
  void split(const std::vector<Monitor>& monitors) {
    for (const DisplayInfo& d : list_displays().displays) {
      if (d.name != "screen") xrandr("--delmonitor " + d.name);  // the server's own cannot go
    }
    // The first takes the screen's one output, which replaces the server's own monitor.
    bool first = true;
    for (const Monitor& m : monitors) {
      xrandr("--setmonitor '" + m.name + "' " + std::to_string(m.width) + "/500x" + std::to_string(m.height) +
             "/300+" + std::to_string(m.x) + "+" + std::to_string(m.y) + (first ? " screen" : " none"));
      first = false;
    }
  }

  static void xrandr(const std::string& args) {
    const std::string command = "xrandr " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  Xvfb xvfb_{"3840x1200x24"};
};

TEST_F(X11Displays, AnswerTheWholeScreenBeforeItIsSplit) {
  const DisplayListing listing = list_displays();
  ASSERT_EQ(listing.error, "");
  ASSERT_EQ(listing.displays.size(), 1u);
  const DisplayInfo& d = listing.displays[0];
  EXPECT_EQ(d.width, 3840u);
  EXPECT_EQ(d.height, 1200u);
  EXPECT_TRUE(d.is_primary);
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.y, 0);
}

TEST_F(X11Displays, AnswerEachMonitorOfTheLayout) {
  const struct {
    const char* what;
    std::vector<Monitor> monitors;
    std::string primary;
  } layouts[] = {
      {"side by side, different heights", {{"*L", 1920, 1200, 0, 0}, {"R", 1920, 1080, 1920, 0}}, "L"},
      {"stacked", {{"*TOP", 1920, 600, 0, 0}, {"BOTTOM", 1280, 600, 0, 600}}, "TOP"},
      {"three", {{"*A", 1280, 1024, 0, 0}, {"B", 1280, 1200, 1280, 0}, {"C", 1280, 720, 2560, 480}}, "A"},
      {"primary not leftmost", {{"LEFT", 1920, 1080, 0, 120}, {"*MAIN", 1920, 1200, 1920, 0}}, "MAIN"},
      {"none named primary: the first listed", {{"P", 1920, 1200, 0, 0}, {"Q", 1920, 1200, 1920, 0}}, ""},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.what);
    split(layout.monitors);
    const DisplayListing listing = list_displays();
    ASSERT_EQ(listing.error, "");
    ASSERT_EQ(listing.displays.size(), layout.monitors.size());
    int primaries = 0;
    for (const Monitor& m : layout.monitors) {
      const std::string name = m.name[0] == '*' ? m.name.substr(1) : m.name;
      const auto found = std::find_if(listing.displays.begin(), listing.displays.end(),
                                      [&](const DisplayInfo& d) { return d.name == name; });
      ASSERT_NE(found, listing.displays.end()) << name;
      EXPECT_EQ(found->width, static_cast<std::uint64_t>(m.width)) << name;
      EXPECT_EQ(found->height, static_cast<std::uint64_t>(m.height)) << name;
      EXPECT_EQ(found->x, m.x) << name;
      EXPECT_EQ(found->y, m.y) << name;
      EXPECT_NE(found->id, 0u) << name;
      if (!layout.primary.empty()) {
        EXPECT_EQ(found->is_primary, name == layout.primary) << name;
      }
      primaries += found->is_primary;
    }
    EXPECT_EQ(primaries, 1);
  }
}

TEST_F(X11Displays, KeepAMonitorsIdWhileOthersComeAndGo) {
  split({{"*L", 1920, 1200, 0, 0}, {"R", 1920, 1200, 1920, 0}});
  const auto id_of = [](const std::string& name) {
    for (const DisplayInfo& d : list_displays().displays)
      if (d.name == name) return d.id;
    return 0u;
  };
  const std::uint32_t right = id_of("R");
  xrandr("--delmonitor L");
  xrandr("--setmonitor X 1000/300x1000/300+0+0 none");
  EXPECT_EQ(id_of("R"), right);
  EXPECT_NE(id_of("X"), right);
}

TEST_F(X11Displays, GetDisplaysAnswersThemAsJson) {
  split({{"*L", 1920, 1200, 0, 0}, {"R", 1920, 1080, 1920, 0}});
  const auto reply = dispatch_command("get_displays", "{}");
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(reply->ok) << reply->text;
  EXPECT_EQ(reply->text, displays_json(list_displays().displays));
  EXPECT_NE(reply->text.find(R"("width":1920,"height":1080,"is_primary":false,"x":1920,"y":0,"name":"R")"),
            std::string::npos)
      << reply->text;
}

TEST(X11DisplaysWithoutServer, IsAClearRejection) {
  setenv("DISPLAY", ":65000", 1);
  const auto reply = dispatch_command("get_displays", "{}");
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->text, "cannot list the displays: cannot open the X display");
}

}  // namespace
}  // namespace skarvo::host
