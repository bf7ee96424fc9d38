// Loaded into the web engine's processes (see engine_process.c): the engine encodes the screen
// with the system's libvpx, and this stands between the two. Before each VP8 frame it tells the
// encoder which 16x16 blocks changed (libvpx's active map), so a small change costs the encoder
// and the wire in proportion to its size, not the whole screen's. Everything else passes through.
#include <dlfcn.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "changed_blocks.h"

namespace {

using skarvo::host::ChangedBlocks;
using skarvo::host::PlanarPicture;

// Frames a block stays active after its last change: half a second at 60 FPS, long enough for the
// encoder to sharpen what changed before the block is left as coded.
constexpr int kRefineFrames = 30;
// Above this share of active blocks the map is switched off: a screen in motion is coded as the
// encoder would code it without the hook.
constexpr double kMostlyActive = 0.5;

std::mutex g_mutex;
std::map<const vpx_codec_ctx_t*, std::unique_ptr<ChangedBlocks>> g_encoders;

template <typename F>
F real(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  if (f == nullptr) std::fprintf(stderr, "Skarvo: %s not found behind the encoder hook\n", name);
  return reinterpret_cast<F>(f);
}

bool is_screen_picture(const vpx_image_t* img) {
  return img != nullptr && img->fmt == VPX_IMG_FMT_I420 && img->x_chroma_shift == 1 &&
         img->y_chroma_shift == 1;
}

void set_active_map(vpx_codec_ctx_t* ctx, const vpx_image_t* img, vpx_enc_frame_flags_t flags) {
  std::lock_guard lock(g_mutex);
  auto& blocks = g_encoders[ctx];
  if (!blocks) blocks = std::make_unique<ChangedBlocks>(kRefineFrames);
  PlanarPicture picture;
  picture.width = static_cast<int>(img->d_w);
  picture.height = static_cast<int>(img->d_h);
  for (int p = 0; p < 3; ++p) {
    picture.planes[p] = img->planes[p];
    picture.strides[p] = img->stride[p];
  }
  if (flags & VPX_EFLAG_FORCE_KF) blocks->touch_all();
  const auto& map = blocks->update(picture);
  const auto active_blocks = std::count(map.begin(), map.end(), 1);
  const bool mostly_active =
      static_cast<double>(active_blocks) > kMostlyActive * static_cast<double>(map.size());
  vpx_active_map_t active{mostly_active ? nullptr : const_cast<unsigned char*>(map.data()),
                          static_cast<unsigned int>(blocks->rows()),
                          static_cast<unsigned int>(blocks->cols())};
  // A refusal leaves the encoder coding whole frames, as without this hook.
  vpx_codec_control(ctx, VP8E_SET_ACTIVEMAP, &active);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) vpx_codec_err_t vpx_codec_encode(
    vpx_codec_ctx_t* ctx, const vpx_image_t* img, vpx_codec_pts_t pts, unsigned long duration,
    vpx_enc_frame_flags_t flags, unsigned long deadline) {
  static const auto encode = real<decltype(&vpx_codec_encode)>("vpx_codec_encode");
  if (encode == nullptr) return VPX_CODEC_ERROR;
  if (ctx != nullptr && ctx->iface == vpx_codec_vp8_cx() && is_screen_picture(img))
    set_active_map(ctx, img, flags);
  return encode(ctx, img, pts, duration, flags, deadline);
}

__attribute__((visibility("default"))) vpx_codec_err_t vpx_codec_destroy(vpx_codec_ctx_t* ctx) {
  static const auto destroy = real<decltype(&vpx_codec_destroy)>("vpx_codec_destroy");
  {
    std::lock_guard lock(g_mutex);
    g_encoders.erase(ctx);
  }
  return destroy != nullptr ? destroy(ctx) : VPX_CODEC_ERROR;
}

}  // extern "C"
