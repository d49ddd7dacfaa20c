// Triangle set-up of the software rasterizer: corners mapped onto the frame
// and snapped to 1/256 pixel, exact integer edge functions with the top-left
// rule folded in (rounded line equations for edges reaching past the guard
// band), the wrap rule, and the attribute planes (double precision) with the
// span routine for the triangle's state.
#pragma once

#include <cstdint>

#include "platform/gfx/raster/records.h"

namespace gfx {

// The frame a triangle is set up for: its size, and device pixels per 640 x
// 480 pixel across and down.
struct FrameMapping {
  int width = 0;
  int height = 0;
  double scaleX = 1;
  double scaleY = 1;
  // Whether a coordinate times scaleX (scaleY) is exactly coordinate times
  // width / 640 (height / 480), for coordinates of float precision.
  bool exactScaleX = false;
  bool exactScaleY = false;
};

// The mapping for a frame of width x height.
FrameMapping frameMapping(int width, int height);

// Fills in the span routines of a state record (st.spans), once per state:
// set-up takes a triangle's routine from them.
void chooseSpans(StateRecord& st);

// Sets up one triangle (corners in 640 x 480 pixels) drawn with `st`, the
// state record at `stateIndex`. False when it covers no pixel centre of the
// frame box or is not drawn at all (not finite, degenerate); `sh` and `cover`
// are then not to be used. The same corners give the same result in any
// order and winding.
bool setUpTriangle(const TLVertex* const in[3], const StateRecord& st, uint32_t stateIndex,
                   const FrameMapping& frame, Shade& sh, Cover& cover);

}  // namespace gfx
