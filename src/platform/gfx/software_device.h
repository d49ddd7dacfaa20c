// The software context and device: the fixed-function device rasterized on
// the CPU into a `Frame` of any size from 1 x 1 to kMaxWidth x kMaxHeight.
//
// SoftwareContext(width, height, threads) owns a frame of width x height
// device pixels (each pinned into 1..kMaxWidth, 1..kMaxHeight) and its device.
// The 640 x 480 screen the vertices are given in is mapped onto the whole
// frame: a vertex at (x, y) lands on device pixel (x W / 640, y H / 480),
// and nothing else is scaled; texture level selection sees the device's
// pixels. SoftwareContext(scale, threads) is the frame of 640 x 480 times a
// whole render scale (1 to kMaxScale; other values are pinned into that
// range). `threads` is the number of threads that rasterize (0: chosen from
// the machine; 1: the calling thread only). Every thread count gives the same
// frame, bit for bit.
//
// Draws and clears are queued in call order and rasterized in horizontal
// bands when the frame is needed: `updateFrame`, `readBack`, `frame` and
// `flush` all finish the queued work first. A draw copies its vertices and
// the device state at call time, so buffers may be rewritten right after a
// draw; a texture is read when the queue runs, so it must live until the
// next flush. Nothing here reports errors: a draw the device cannot make (an unknown
// primitive or vertex format, indices or ranges past the buffer) draws what is
// valid of it and drops the rest.
//
// What the device does with a triangle (device pixels, after the mapping):
// - Pixel centres lie at integer coordinates. Positions are snapped to 1/256
//   pixel; a pixel is covered when its centre is inside the triangle or on a
//   top or left edge (top-left rule), so triangles sharing an edge cover each
//   pixel once. Both windings are drawn; degenerate triangles draw nothing.
// - A triangle whose x, y, z or rhw is not finite draws nothing. A texture
//   coordinate that is not finite counts as 0. Only pixels of the frame are
//   ever written. Corners within +-2^20 pixels have exact edges; an edge
//   reaching further (a vertex next to the eye projects that far) gets a
//   rounded line equation, the same, reversed, for the triangle on its other
//   side, so such triangles lose nothing and still share edges exactly.
// - z is interpolated linearly in screen space; ZEnable tests less-or-equal
//   against the depth buffer, ZWriteEnable (only with ZEnable) writes it.
// - Texture coordinates and colours are interpolated perspective-correctly
//   with rhw (a triangle whose rhw are all equal, or not all positive, is
//   interpolated linearly); a colour channel is rounded to nearest.
// - Stage 0: texel x diffuse, each channel round(a b / 255) (pixel_math.h);
//   without a texture the diffuse colour. SpecularEnable then adds the
//   specular colour, saturating at 255.
// - AlphaBlendEnable off: the colour replaces the frame's. On: source times
//   SrcBlend plus frame times DestBlend, saturating; ONE/ONE is a saturating
//   add. The colour factors, the source-alpha factors (alpha as AlphaOp
//   selects it) and the destination-alpha factors (the frame is opaque) are
//   all honoured.
// - Textures wrap. Bilinear filtering takes the texel left of and above the
//   sample at floor(u size - 0.5), weighted by the 8-bit fraction (sample
//   positions carry 16 or more fraction bits); point filtering takes
//   floor(u size). The level: rho is the larger of the
//   lengths of (du/dx, dv/dx) and (du/dy, dv/dy), in level-0 texels per device
//   pixel (so a larger frame picks sharper levels, as hardware at a higher
//   resolution would), computed exactly at every pixel from the
//   interpolation planes (constant over a linearly interpolated triangle);
//   lambda = log2 rho; point mip filtering takes level 0 while lambda <= 0.5,
//   else round(lambda) clamped to the last level; linear mip filtering blends
//   levels floor(lambda) and floor(lambda) + 1; no mip filter takes level 0.
//   The magnification filter applies while lambda <= 0, the minification
//   filter above.
// - Wrap0 (bit 0 u, bit 1 v): before interpolation, for the edges (0,1),
//   (1,2), (2,0) of the triangle in turn, when the two ends' coordinate
//   differs by more than 0.5 the smaller end gets 1 added.
// - Dithering, clipping, lighting, culling and texture perspective states are
//   accepted and change nothing.
// The state a new device starts with, the finiteness checks, the texture
// coordinates' sanitising, the wrap rule, the blend factors' meaning and the
// largest sides are the rules every device shares: device_rules.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/device_rules.h"

namespace gfx {

// kBaseWidth, kBaseHeight, kMaxWidth and kMaxHeight: device_rules.h.
inline constexpr int kMaxScale = 8;

// The colour target (0x00RRGGBB; the top byte is always 0) and the depth
// buffer, one float per pixel, both width x height row by row from the top.
struct Frame {
  Image colour;
  std::vector<float> depth;
  int width() const { return colour.width; }
  int height() const { return colour.height; }
};

class Rasterizer;
class SoftwareDevice;

class SoftwareContext : public Context {
 public:
  explicit SoftwareContext(int scale = 1, int threads = 0);
  SoftwareContext(int width, int height, int threads);
  ~SoftwareContext() override;
  SoftwareContext(const SoftwareContext&) = delete;
  SoftwareContext& operator=(const SoftwareContext&) = delete;

  // Queued: the colour target to black, the depth buffer to 1.0.
  void clear(uint32_t flags) override;
  // Finishes the queued work, then hands the frame to the presenter, if set.
  void updateFrame(uint32_t flags) override;
  Device& device() override;
  Image readBack() const override;

  // Called by updateFrame with the finished frame (colour only).
  void setPresenter(std::function<void(const Image&)> presenter);
  // Rasterizes everything queued so far.
  void flush();
  // The frame after `flush`.
  const Frame& frame();
  // Back to what a new context of this size and thread count is: the queued
  // work finished (as by `flush`: textures still alive), the device's states
  // its defaults and no texture set, its vertex buffers freed (pointers to
  // them are no longer valid), the frame black with depth 1.0. Keeps the
  // memory and threads a new context would make again.
  void reset();

  // The whole render scale of a frame of 640 x 480 times s; 0 for a frame
  // of any other size.
  int scale() const;
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_;
  int height_;
  std::unique_ptr<Rasterizer> rasterizer_;
  std::unique_ptr<SoftwareDevice> device_;
  std::function<void(const Image&)> presenter_;
};

}  // namespace gfx
