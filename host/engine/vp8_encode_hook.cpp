// Loaded into the web engine's processes (see engine_process.c): the engine encodes the screen
// with the system's libvpx, and this stands between the two. Before each VP8 frame it tells the
// encoder which 16x16 blocks changed (libvpx's active map), so a small change costs the encoder
// and the wire in proportion to its size, not the whole screen's. Everything else passes through.
#include <dlfcn.h>
#include <stdarg.h>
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
// A screen in motion is coded at the encoder's fastest setting: on one core the engine's own
// setting for a 1080p screen takes ~26 ms a frame and a scrolling page drops to ~36 FPS. Still
// parts are refined afterwards at the engine's setting.
constexpr int kMotionSpeed = -16;
// What the engine sets for a screen when it never said (its default for desktop sizes).
constexpr int kEngineDefaultSpeed = -6;

struct EncoderState {
  std::unique_ptr<ChangedBlocks> blocks;
  int engine_speed = kEngineDefaultSpeed;
  bool in_motion = false;
};

std::mutex g_mutex;
std::map<const vpx_codec_ctx_t*, EncoderState> g_encoders;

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

using ControlFn = vpx_codec_err_t (*)(vpx_codec_ctx_t*, int, ...);

ControlFn real_control() {
  static const auto control = real<ControlFn>("vpx_codec_control_");
  return control;
}

void set_speed(vpx_codec_ctx_t* ctx, int speed) {
  if (const auto control = real_control()) control(ctx, VP8E_SET_CPUUSED, speed);
}

void set_active_map(vpx_codec_ctx_t* ctx, const vpx_image_t* img, vpx_enc_frame_flags_t flags) {
  std::lock_guard lock(g_mutex);
  auto& state = g_encoders[ctx];
  if (!state.blocks) state.blocks = std::make_unique<ChangedBlocks>(kRefineFrames);
  auto& blocks = state.blocks;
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
  if (mostly_active != state.in_motion) {
    state.in_motion = mostly_active;
    set_speed(ctx, mostly_active ? kMotionSpeed : state.engine_speed);
  }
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

// Every control the engine sends passes through; its speed is noted so that it comes back after
// motion. All controls take one int or one pointer, passed on as one word.
__attribute__((visibility("default"))) vpx_codec_err_t vpx_codec_control_(vpx_codec_ctx_t* ctx, int ctrl_id,
                                                                          ...) {
  const auto control = real_control();
  if (control == nullptr) return VPX_CODEC_ERROR;
  va_list args;
  va_start(args, ctrl_id);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (ctrl_id == VP8E_SET_CPUUSED && ctx != nullptr && ctx->iface == vpx_codec_vp8_cx()) {
    const int speed = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    std::lock_guard lock(g_mutex);
    auto& state = g_encoders[ctx];
    state.engine_speed = speed;
    if (state.in_motion) return VPX_CODEC_OK;
  }
  return control(ctx, ctrl_id, arg);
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
