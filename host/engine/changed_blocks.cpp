#include "changed_blocks.h"

#include <algorithm>
#include <cstring>

namespace skarvo::host {
namespace {

// Plane p's rectangle for a block: luma at full size, chroma at half.
struct Span {
  int x, y, w, h;
};

Span span(int plane, int row, int col, int width, int height) {
  const int shift = plane == 0 ? 0 : 1;
  const int size = ChangedBlocks::kBlock >> shift;
  const int plane_w = (width + shift) >> shift;
  const int plane_h = (height + shift) >> shift;
  const int x = col * size;
  const int y = row * size;
  return {x, y, std::min(size, plane_w - x), std::min(size, plane_h - y)};
}

int plane_width(int plane, int width) {
  return plane == 0 ? width : (width + 1) / 2;
}

}  // namespace

void ChangedBlocks::resize(const PlanarPicture& picture) {
  width_ = picture.width;
  height_ = picture.height;
  rows_ = (height_ + kBlock - 1) / kBlock;
  cols_ = (width_ + kBlock - 1) / kBlock;
  for (int p = 0; p < 3; ++p) {
    const int h = p == 0 ? height_ : (height_ + 1) / 2;
    last_[p].assign(static_cast<std::size_t>(plane_width(p, width_)) * h, 0);
  }
  age_.assign(static_cast<std::size_t>(rows_) * cols_, 0);
  map_.assign(age_.size(), 1);
  // Nothing is known of the picture before: every block counts as changed.
  for (int row = 0; row < rows_; ++row)
    for (int col = 0; col < cols_; ++col) keep(picture, row, col);
}

bool ChangedBlocks::block_changed(const PlanarPicture& picture, int row, int col) const {
  for (int p = 0; p < 3; ++p) {
    const Span s = span(p, row, col, width_, height_);
    const int last_stride = plane_width(p, width_);
    for (int y = 0; y < s.h; ++y) {
      const std::uint8_t* now =
          picture.planes[p] + static_cast<std::ptrdiff_t>(s.y + y) * picture.strides[p] + s.x;
      const std::uint8_t* before = last_[p].data() + static_cast<std::size_t>(s.y + y) * last_stride + s.x;
      if (std::memcmp(now, before, static_cast<std::size_t>(s.w)) != 0) return true;
    }
  }
  return false;
}

void ChangedBlocks::keep(const PlanarPicture& picture, int row, int col) {
  for (int p = 0; p < 3; ++p) {
    const Span s = span(p, row, col, width_, height_);
    const int last_stride = plane_width(p, width_);
    for (int y = 0; y < s.h; ++y) {
      std::memcpy(last_[p].data() + static_cast<std::size_t>(s.y + y) * last_stride + s.x,
                  picture.planes[p] + static_cast<std::ptrdiff_t>(s.y + y) * picture.strides[p] + s.x,
                  static_cast<std::size_t>(s.w));
    }
  }
}

const std::vector<std::uint8_t>& ChangedBlocks::update(const PlanarPicture& picture) {
  if (picture.width != width_ || picture.height != height_) {
    resize(picture);
    return map_;
  }
  for (int row = 0; row < rows_; ++row) {
    for (int col = 0; col < cols_; ++col) {
      const std::size_t i = static_cast<std::size_t>(row) * cols_ + col;
      if (block_changed(picture, row, col)) {
        keep(picture, row, col);
        age_[i] = 0;
      } else if (age_[i] < refine_frames_) {
        ++age_[i];
      }
      map_[i] = age_[i] < refine_frames_ ? 1 : 0;
    }
  }
  return map_;
}

void ChangedBlocks::touch_all() {
  std::fill(age_.begin(), age_.end(), 0);
}

}  // namespace skarvo::host
