// The span routines of the software rasterizer: one row of a triangle from
// its first to its last covered pixel, shaded in chunks (depth test, then
// perspective divide and texture coordinates, then texels, colours and the
// blend), one routine specialized for each sampler, interpolation, depth mode
// and blend mode.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "platform/gfx/raster/records.h"

namespace gfx {

// The routine for a triangle's sampler, interpolation and modes.
SpanFn pickSpan(Sampler sampler, bool perspective, ZMode z, BlendMode blend);

// A texel-space position of the stepped sampler: x texels wrapped into one
// turn of a texture side of `size`, in 2^-24 texels.
inline int64_t wrapFixed24(double x, int32_t size) {
  if (!std::isfinite(x)) return 0;
  const double turn = static_cast<double>(size);
  // Dividing by a power of two is multiplying by its reciprocal, exactly
  // (both round the same real number once), and much the shorter wait.
  const double turns =
      std::has_single_bit(static_cast<uint32_t>(size))
          ? x * std::bit_cast<double>(uint64_t{1023 - static_cast<uint64_t>(std::countr_zero(
                                                          static_cast<uint32_t>(size)))}
                                      << 52)
          : x / turn;
  x -= turn * std::floor(turns);
  const int64_t full = static_cast<int64_t>(size) << 24;
  int64_t r = static_cast<int64_t>(x * 16777216.0);
  if (r >= full) r -= full;
  return r < 0 ? 0 : r;
}

// A stepped sampler's step (within one turn of a side of `size`) taken
// k = 0 .. 8 times, each wrapped into one turn as the pixel-by-pixel
// stepping wraps it.
inline void stepLanes(int64_t step, int32_t size, int64_t* lanes) {
  const int64_t end = static_cast<int64_t>(size) << 24;
  lanes[0] = 0;
  for (int k = 1; k < 9; ++k) {
    const int64_t at = lanes[k - 1] + step;
    lanes[k] = at >= end ? at - end : at;
  }
}

}  // namespace gfx
