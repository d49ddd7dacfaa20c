// Blending of the software rasterizer: the blend modes the span routines are
// specialized for, and the general blend of any source and destination
// factors, per channel (what each factor means: blendTerms, device_rules.h).
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/gfx/device_rules.h"
#include "platform/gfx/pixel_math.h"
#include "platform/gfx/raster/records.h"

namespace gfx {

// What a blend term multiplies a channel by, 0 .. 255.
inline uint32_t blendTermChannel(BlendTerm term, uint32_t src, uint32_t srcAlpha, uint32_t dst) {
  switch (term) {
    case BlendTerm::Zero:
      return 0;
    case BlendTerm::One:
      return 255;
    case BlendTerm::SrcColor:
      return src;
    case BlendTerm::InvSrcColor:
      return 255 - src;
    case BlendTerm::SrcAlpha:
      return srcAlpha;
    case BlendTerm::InvSrcAlpha:
      return 255 - srcAlpha;
    case BlendTerm::DestColor:
      return dst;
    case BlendTerm::InvDestColor:
      return 255 - dst;
  }
  return 0;
}

inline uint32_t blendGeneric(const RasterState& st, uint32_t src, uint32_t srcAlpha, uint32_t dst) {
  const BlendTerms terms = blendTerms(st.srcBlend, st.destBlend);
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t s = (src >> shift) & 0xFF;
    const uint32_t d = (dst >> shift) & 0xFF;
    const uint32_t v = mulChannel(s, blendTermChannel(terms.source, s, srcAlpha, d)) +
                       mulChannel(d, blendTermChannel(terms.destination, s, srcAlpha, d));
    out |= std::min(v, 255u) << shift;
  }
  return out;
}

inline BlendMode blendModeOf(const RasterState& s) {
  if (!s.alphaBlendEnable) return kReplace;
  if (s.srcBlend == Blend::One && s.destBlend == Blend::Zero) return kReplace;
  if (s.srcBlend == Blend::One && s.destBlend == Blend::One) return kAdd;
  if (s.srcBlend == Blend::Zero && s.destBlend == Blend::One) return kKeep;
  return kGeneric;
}

inline ZMode zModeOf(const RasterState& s) {
  if (!s.zEnable) return kZOff;
  return s.zWriteEnable ? kZTestWrite : kZTest;
}

}  // namespace gfx
