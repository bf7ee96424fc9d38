// The monitor list as the engine is given it for each capture choice.
#include <gtest/gtest.h>

#include <vector>

#include "capture_order.h"

namespace skarvo::host {
namespace {

std::vector<XRRMonitorInfo> monitors() {
  std::vector<XRRMonitorInfo> list(3);
  const int geometry[3][4] = {{0, 0, 1920, 1200}, {1920, 0, 1920, 1080}, {3840, 100, 1280, 1024}};
  for (int i = 0; i < 3; ++i) {
    list[i] = {};
    list[i].name = static_cast<Atom>(100 + i);
    list[i].primary = i == 0;
    list[i].x = geometry[i][0];
    list[i].y = geometry[i][1];
    list[i].width = geometry[i][2];
    list[i].height = geometry[i][3];
    list[i].noutput = 1;
  }
  return list;
}

std::vector<long> names(const std::vector<XRRMonitorInfo>& list, int count) {
  std::vector<long> out;
  for (int i = 0; i < count; ++i) out.push_back(static_cast<long>(list[i].name));
  return out;
}

TEST(CaptureOrder, PutsTheChosenMonitorFirstAndKeepsTheRestInOrder) {
  const struct {
    long choice;
    std::vector<long> wanted;
  } cases[] = {
      {kEngineDefault, {100, 101, 102}},
      {101, {101, 100, 102}},
      {102, {102, 100, 101}},
      {100, {100, 101, 102}},
      {999, {100, 101, 102}},  // gone since it was chosen: the server's own order
  };
  for (const auto& c : cases) {
    auto list = monitors();
    const int count = arrange_for_capture(list.data(), 3, c.choice, 77, 5120, 1200);
    EXPECT_EQ(names(list, count), c.wanted) << c.choice;
  }
  const auto list = [] {
    auto l = monitors();
    arrange_for_capture(l.data(), 3, 102, 77, 5120, 1200);
    return l;
  }();
  EXPECT_EQ(list[0].x, 3840);
  EXPECT_EQ(list[0].height, 1024);
}

TEST(CaptureOrder, TheWholeDesktopIsOneMonitorOverTheScreen) {
  auto list = monitors();
  ASSERT_EQ(arrange_for_capture(list.data(), 3, kWholeDesktop, 77, 5120, 1200), 1);
  EXPECT_EQ(list[0].name, 77u);
  EXPECT_EQ(list[0].x, 0);
  EXPECT_EQ(list[0].y, 0);
  EXPECT_EQ(list[0].width, 5120);
  EXPECT_EQ(list[0].height, 1200);
  EXPECT_EQ(list[0].noutput, 0);
  EXPECT_EQ(arrange_for_capture(nullptr, 0, kWholeDesktop, 77, 1, 1), 0) << "a server without monitors";
}

}  // namespace
}  // namespace skarvo::host
