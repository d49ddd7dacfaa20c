// How each build of the span routines (spans_baseline.cpp,
// spans_avx2.cpp, spans_avx512.cpp, each made by spans_build_tmp.h) hands
// out its routine for a sampler, interpolation and modes. Each build is a
// translation unit of its own, so that the three compile side by side.
#pragma once

#include "platform/gfx/raster/spans.h"

namespace gfx {

// Build::pick<kSampler, kPersp>(z, blend) is that build's routine.
template <class Build>
SpanFn pickSpanIn(Sampler sampler, bool perspective, ZMode z, BlendMode blend) {
  switch (sampler) {
    case kSteppedTexture:
      return Build::template pick<kSteppedTexture, false>(z, blend);
    case kPixelTexture:
      return perspective ? Build::template pick<kPixelTexture, true>(z, blend)
                         : Build::template pick<kPixelTexture, false>(z, blend);
    default:
      return perspective ? Build::template pick<kNoTexture, true>(z, blend)
                         : Build::template pick<kNoTexture, false>(z, blend);
  }
}

// Each build's routine (spans_build_tmp.h makes them): the baseline's on
// every processor, the AVX2 and AVX-512 builds' on x86 only (the
// dispatcher calls them only where the processor has the instructions).
SpanFn pickSpanBaseline(Sampler sampler, bool perspective, ZMode z, BlendMode blend);
SpanFn pickSpanAvx2(Sampler sampler, bool perspective, ZMode z, BlendMode blend);
SpanFn pickSpanAvx512(Sampler sampler, bool perspective, ZMode z, BlendMode blend);

}  // namespace gfx
