#include "changed_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace skarvo::host {
namespace {

// An I420 picture in its own buffers, with strides wider than the picture as encoders use them.
struct Picture {
  int width, height;
  std::vector<std::uint8_t> y, u, v;
  Picture(int w, int h)
      : width(w), height(h), y((w + 8) * h, 16), u(((w + 1) / 2 + 8) * ((h + 1) / 2), 128), v(u) {}
  std::uint8_t& at(int plane, int x, int row) {
    auto& p = plane == 0 ? y : plane == 1 ? u : v;
    const int stride = plane == 0 ? width + 8 : (width + 1) / 2 + 8;
    return p[static_cast<std::size_t>(row) * stride + x];
  }
  PlanarPicture view() const {
    PlanarPicture p;
    p.width = width;
    p.height = height;
    p.planes[0] = y.data();
    p.planes[1] = u.data();
    p.planes[2] = v.data();
    p.strides[0] = width + 8;
    p.strides[1] = p.strides[2] = (width + 1) / 2 + 8;
    return p;
  }
};

std::vector<int> active(const std::vector<std::uint8_t>& map) {
  std::vector<int> out;
  for (std::size_t i = 0; i < map.size(); ++i)
    if (map[i]) out.push_back(static_cast<int>(i));
  return out;
}

TEST(ChangedBlocks, MarksTheBlocksThatChangedAndKeepsThemForTheRefineFrames) {
  // 50x40: 4x3 blocks, the last column and row partial.
  Picture picture(50, 40);
  ChangedBlocks blocks(3);
  EXPECT_EQ(active(blocks.update(picture.view())).size(), 12u) << "the first picture is all new";
  EXPECT_EQ(blocks.rows(), 3);
  EXPECT_EQ(blocks.cols(), 4);
  for (int i = 0; i < 2; ++i) blocks.update(picture.view());
  EXPECT_TRUE(active(blocks.update(picture.view())).empty()) << "still for the refine frames";

  const struct {
    const char* what;
    int plane, x, y;
    int block;
  } cases[] = {
      {"one luma byte", 0, 17, 3, 1},
      {"the partial last column and row", 0, 49, 39, 11},
      {"only colour (the same brightness)", 1, 20, 10, 6},
      {"the other chroma plane", 2, 0, 19, 8},
  };
  for (const auto& c : cases) {
    picture.at(c.plane, c.x, c.y) ^= 0x40;
    EXPECT_EQ(active(blocks.update(picture.view())), std::vector{c.block}) << c.what;
    EXPECT_EQ(active(blocks.update(picture.view())), std::vector{c.block}) << c.what << ": kept to sharpen";
    blocks.update(picture.view());
    EXPECT_TRUE(active(blocks.update(picture.view())).empty()) << c.what << ": then left as coded";
  }
}

TEST(ChangedBlocks, ANewSizeOrAWholeFrameMakesEveryBlockActive) {
  Picture small(32, 32);
  ChangedBlocks blocks(2);
  blocks.update(small.view());
  blocks.update(small.view());
  EXPECT_TRUE(active(blocks.update(small.view())).empty());
  blocks.touch_all();
  EXPECT_EQ(active(blocks.update(small.view())).size(), 4u) << "after a key frame";
  Picture large(64, 32);
  EXPECT_EQ(active(blocks.update(large.view())).size(), 8u) << "a new size";
}

}  // namespace
}  // namespace skarvo::host
