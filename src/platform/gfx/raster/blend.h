// Blending of the software rasterizer: the blend modes the span routines are
// specialized for, and the general blend of any source and destination
// factors, per channel.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/gfx/pixel_math.h"
#include "platform/gfx/raster/records.h"

namespace gfx {

inline uint32_t blendFactorChannel(uint32_t factor, bool isSource, uint32_t src, uint32_t srcAlpha,
                                   uint32_t dst) {
  switch (factor) {
    case Blend::Zero:
      return 0;
    case Blend::One:
      return 255;
    case BlendFactor::SrcColor:
      return src;
    case BlendFactor::InvSrcColor:
      return 255 - src;
    case BlendFactor::SrcAlpha:
      return srcAlpha;
    case BlendFactor::InvSrcAlpha:
      return 255 - srcAlpha;
    case BlendFactor::DestAlpha:  // the frame is opaque
      return 255;
    case BlendFactor::InvDestAlpha:
      return 0;
    case BlendFactor::DestColor:
      return dst;
    case BlendFactor::InvDestColor:
      return 255 - dst;
    case BlendFactor::SrcAlphaSat:  // min(source alpha, 1 - destination alpha)
      return 0;
    case BlendFactor::BothSrcAlpha:
      return isSource ? srcAlpha : 255 - srcAlpha;
    case BlendFactor::BothInvSrcAlpha:
      return isSource ? 255 - srcAlpha : srcAlpha;
    default:  // unknown factors: the source passes, the frame does not
      return isSource ? 255 : 0;
  }
}

inline uint32_t blendGeneric(const RasterState& st, uint32_t src, uint32_t srcAlpha, uint32_t dst) {
  uint32_t srcFactor = st.srcBlend;
  uint32_t dstFactor = st.destBlend;
  // The "both" factors set the destination factor as well.
  if (srcFactor == BlendFactor::BothSrcAlpha || srcFactor == BlendFactor::BothInvSrcAlpha) {
    dstFactor = srcFactor;
  }
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t s = (src >> shift) & 0xFF;
    const uint32_t d = (dst >> shift) & 0xFF;
    const uint32_t v = mulChannel(s, blendFactorChannel(srcFactor, true, s, srcAlpha, d)) +
                       mulChannel(d, blendFactorChannel(dstFactor, false, s, srcAlpha, d));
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
