// Edge walking of the software rasterizer: the exact first and last covered
// pixel of every row of a triangle, stepped from row to row, each row handed
// to the triangle's span routine.
#pragma once

#include "platform/gfx/raster/records.h"

namespace gfx {

// Rasterizes rows yBegin..yEnd (inclusive, within the cover's rows) of a
// queued triangle into the frame.
void rasterizeRows(const Cover& cv, const Shade& sh, const StateRecord& st, Frame& frame,
                   int yBegin, int yEnd);

}  // namespace gfx
