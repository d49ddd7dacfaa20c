// The span routines of the software rasterizer: one row of a triangle from
// its first to its last covered pixel, shaded in chunks (depth test, then
// perspective divide and texture coordinates, then texels, colours and the
// blend), one routine specialized for each sampler, interpolation, depth mode
// and blend mode.
#pragma once

#include <cstdint>

#include "platform/gfx/rasterizer_records.h"

namespace gfx {

// The routine for a triangle's sampler, interpolation and modes.
SpanFn pickSpan(Sampler sampler, bool perspective, ZMode z, BlendMode blend);

// A texel-space position of the stepped sampler: x texels wrapped into one
// turn of a texture side of `size`, in 2^-24 texels.
int64_t wrapFixed24(double x, int32_t size);

}  // namespace gfx
