// The software device's rasterizer: the queue of clears and triangles, and
// its execution into the frame when it is flushed. Its parts live in
// raster/; raster/raster.h is their map (each rule of the device to the
// function that implements it, the builds and how one is chosen).
//
// A draw queues its triangles with copies of their corners and the state
// they are drawn with. `flush` sets every queued triangle up and sorts it
// into horizontal bands, in chunks of the queue on the threads; then runs the
// bands on the threads, each band applying every operation that reaches it,
// chunk by chunk in queue order, to its rows only. A pixel's value depends
// only on the operations and its position, never on the band split, the
// thread count or the build, so every one of them gives the same frame, bit
// for bit.
//
// Behaviour is documented in software_device.h.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/gfx/device.h"
#include "platform/gfx/software_device.h"

namespace gfx {

// The fixed-function state one draw is rasterized with.
struct RasterState {
  const Texture* texture = nullptr;
  bool zEnable = true;
  bool zWriteEnable = true;
  bool alphaBlendEnable = false;
  uint32_t srcBlend = Blend::One;
  uint32_t destBlend = Blend::Zero;
  bool specularEnable = false;
  uint32_t wrap = 0;
  uint32_t minFilter = Filter::Linear;
  uint32_t magFilter = Filter::Linear;
  uint32_t mipFilter = MipFilter::Point;
  uint32_t alphaOp = TextureOp::SelectArg1;

  bool operator==(const RasterState&) const = default;
};

class Rasterizer {
 public:
  // A frame of width x height pixels (within the limits SoftwareContext
  // keeps); `threads` as for SoftwareContext.
  Rasterizer(int width, int height, int threads);
  ~Rasterizer();
  Rasterizer(const Rasterizer&) = delete;
  Rasterizer& operator=(const Rasterizer&) = delete;

  // The frame as of the last flush.
  Frame& frame();

  void clear(uint32_t flags);
  // The state of the triangles queued after it.
  void setState(const RasterState& state);
  // Queues one triangle (x and y in 640 x 480 pixels; mapped onto the
  // frame here).
  void triangle(const TLVertex& a, const TLVertex& b, const TLVertex& c);
  // Executes the queue.
  void flush();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gfx
