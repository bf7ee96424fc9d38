// The displays' answer as the page reads it, and the one-primary rule.
#include "display_list.h"

#include <gtest/gtest.h>

namespace skarvo::host {
namespace {

TEST(DisplaysJson, KeepsTheFirstMembersInPlaceAndAddsPositionAndName) {
  const std::vector<DisplayInfo> displays = {
      {7, 1920, 1080, true, 0, 0, "DP-1"},
      {9, 1280, 1024, false, -1280, -200, "HDMI \"left\"\\"},
  };
  EXPECT_EQ(displays_json(displays),
            R"([{"id":7,"width":1920,"height":1080,"is_primary":true,"x":0,"y":0,"name":"DP-1"},)"
            R"({"id":9,"width":1280,"height":1024,"is_primary":false,"x":-1280,"y":-200,)"
            R"("name":"HDMI \"left\"\\"}])");
  EXPECT_EQ(displays_json({}), "[]");
}

TEST(OnePrimary, IsTheSystemsOrTheFirst) {
  const struct {
    const char* what;
    std::vector<bool> given;
    std::vector<bool> wanted;
  } cases[] = {
      {"none named", {false, false, false}, {true, false, false}},
      {"the second named", {false, true, false}, {false, true, false}},
      {"two named: the first of them", {false, true, true}, {false, true, false}},
      {"one display", {false}, {true}},
      {"no display", {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<DisplayInfo> displays;
    for (bool primary : c.given) displays.push_back({1, 10, 10, primary, 0, 0, ""});
    ensure_one_primary(displays);
    std::vector<bool> primaries;
    for (const auto& d : displays) primaries.push_back(d.is_primary);
    EXPECT_EQ(primaries, c.wanted) << c.what;
  }
}

}  // namespace
}  // namespace skarvo::host
