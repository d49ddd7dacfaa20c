// The reference build of the software rasterizer: every pixel of a set-up
// triangle computed on its own, one rule after another in the order
// software_device.h lists them, in plain scalar code. It is what the fast
// builds are checked against (they must give the same bits) and what the
// golden frames are recorded from; it is not meant to be fast.
#pragma once

#include "platform/gfx/raster/records.h"

namespace gfx {

// Rows yBegin..yEnd (inclusive, within the cover's rows) of a triangle set
// up by setUpTriangle, drawn into the frame pixel by pixel.
void referenceRows(const Cover& cv, const Shade& sh, const StateRecord& st, Frame& frame,
                   int yBegin, int yEnd);

}  // namespace gfx
