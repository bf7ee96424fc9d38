#pragma once

#include <cstdint>
#include <vector>

namespace skarvo::host {

// One I420 picture as the encoder gets it.
struct PlanarPicture {
  int width = 0;
  int height = 0;
  const std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {0, 0, 0};
};

// Which 16x16 blocks of a screen picture the encoder must look at. A block is active while it
// changed within the last `refine_frames` pictures: the encoder then codes the change and sharpens
// it over the next frames, and skips the rest of the screen, which stays as last coded.
class ChangedBlocks {
 public:
  static constexpr int kBlock = 16;

  explicit ChangedBlocks(int refine_frames) : refine_frames_(refine_frames) {}

  // Compares `picture` with the one before (a new size counts as all changed) and returns the map,
  // one byte per block, rows top to bottom: 1 active, 0 skipped.
  const std::vector<std::uint8_t>& update(const PlanarPicture& picture);
  // The next picture is coded whole (a key frame): every block is active for a while after it.
  void touch_all();

  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  void resize(const PlanarPicture& picture);
  bool block_changed(const PlanarPicture& picture, int row, int col) const;
  void keep(const PlanarPicture& picture, int row, int col);

  int refine_frames_;
  int width_ = 0;
  int height_ = 0;
  int rows_ = 0;
  int cols_ = 0;
  std::vector<std::uint8_t> last_[3];
  // Pictures since each block last changed, capped at refine_frames_.
  std::vector<std::uint8_t> age_;
  std::vector<std::uint8_t> map_;
};

}  // namespace skarvo::host
