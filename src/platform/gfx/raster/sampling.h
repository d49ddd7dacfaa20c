// Texture sampling of the software rasterizer: a coordinate's place in a
// turn of the texture, wrapped texel indices, bilinear and point taps of one
// level, the level for rho^2 under each mip filter, and the taps of a chunk
// of pixels at once. Rounding and rules: software_device.h.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "platform/gfx/pixel_math.h"
#include "platform/gfx/raster/records.h"

namespace gfx {

// u's place in one turn of the texture, u - floor(u) in 0..1; 0 where u has
// no fraction left (|u| >= 2^23) or is not a number.
TOZZIMAR_ALWAYS_INLINE float turnFraction(float u) {
  if (!(std::fabs(u) < 8388608.0f)) return 0.0f;
  float whole = static_cast<float>(static_cast<int32_t>(u));
  if (whole > u) whole -= 1.0f;
  return u - whole;
}

// A turn fraction's texel-space position on a side of `size` texels, less
// `offset` (0.5 for bilinear filtering), as fixed point with 16 fraction
// bits, rounded toward zero: -0.5 .. size.
TOZZIMAR_ALWAYS_INLINE int32_t texelFixed(float fraction, float size, float offset) {
  return static_cast<int32_t>((fraction * size - offset) * 65536.0f);
}

// A texel index of -1 .. size, wrapped into 0 .. size - 1.
TOZZIMAR_ALWAYS_INLINE int32_t wrapIndex(int32_t i, int32_t size) {
  return i < 0 ? i + size : i >= size ? i - size : i;
}

// The bilinear blend of texels by 8-bit weights, in the build's fastest
// arithmetic (pixel_math.h bilinear) or, for the reference, in its portable
// form: the same bits.
template <bool kPortable>
struct BilinearOf {
  static TOZZIMAR_ALWAYS_INLINE uint32_t blend(uint32_t t00, uint32_t t01, uint32_t t10,
                                               uint32_t t11, uint32_t fu, uint32_t fv) {
    if constexpr (kPortable) return bilinearPortable(t00, t01, t10, t11, fu, fv);
    return bilinear(t00, t01, t10, t11, fu, fv);
  }
  static TOZZIMAR_ALWAYS_INLINE uint32_t rows(const uint32_t* r0, const uint32_t* r1, int32_t i0,
                                              int32_t i1, uint32_t fu, uint32_t fv) {
    if constexpr (kPortable) return bilinearPortable(r0[i0], r0[i1], r1[i0], r1[i1], fu, fv);
    return bilinearRows(r0, r1, i0, i1, fu, fv);
  }
};
using BuildBilinear = BilinearOf<false>;
using PortableBilinear = BilinearOf<true>;

// Bilinear: texels (i0, j0) to (i0 + 1, j0 + 1), wrapped, weighted by the
// 8-bit fractions.
template <class B = BuildBilinear>
TOZZIMAR_ALWAYS_INLINE uint32_t fetchBilinear(const LevelView& l, int32_t i0, int32_t j0,
                                              uint32_t fu, uint32_t fv) {
  const int32_t i1 = i0 + 1 == l.width ? 0 : i0 + 1;
  const int32_t j1 = j0 + 1 == l.height ? 0 : j0 + 1;
  const uint32_t* r0 = l.pixels + static_cast<size_t>(j0) * static_cast<size_t>(l.width);
  const uint32_t* r1 = l.pixels + static_cast<size_t>(j1) * static_cast<size_t>(l.width);
  return B::rows(r0, r1, i0, i1, fu, fv);
}

// One level at texture coordinates (u, v): bilinear from the texel left of
// and above u size - 0.5, or the texel at u size.
template <class B = BuildBilinear>
TOZZIMAR_ALWAYS_INLINE uint32_t sampleLevel(const LevelView& l, float u, float v, bool linear) {
  const float offset = linear ? 0.5f : 0.0f;
  const int32_t s = texelFixed(turnFraction(u), l.fw, offset);
  const int32_t t = texelFixed(turnFraction(v), l.fh, offset);
  const int32_t i = wrapIndex(s >> 16, l.width);
  const int32_t j = wrapIndex(t >> 16, l.height);
  if (linear) {
    return fetchBilinear<B>(l, i, j, static_cast<uint32_t>(s >> 8) & 0xFF,
                            static_cast<uint32_t>(t >> 8) & 0xFF);
  }
  return l.pixels[static_cast<size_t>(j) * static_cast<size_t>(l.width) + static_cast<size_t>(i)];
}

// One pixel as the rules written for every lane type see it (a build's
// register of pixels has the same operations: RegisterLanes, lanes_tmp.h).
struct PixelLane {
  using F = float;
  using Int = int32_t;
  using Mask = bool;
  static TOZZIMAR_ALWAYS_INLINE F set(float a) { return a; }
  static TOZZIMAR_ALWAYS_INLINE Int setInt(int32_t a) { return a; }
  static TOZZIMAR_ALWAYS_INLINE Mask greater(F a, F b) { return a > b; }
  static TOZZIMAR_ALWAYS_INLINE Int bitsOf(F a) { return std::bit_cast<int32_t>(a); }
  // a - b, wrapping as a register's lanes do.
  static TOZZIMAR_ALWAYS_INLINE Int subInt(Int a, Int b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
  }
  // Arithmetic: the sign is shifted in.
  template <int kBits>
  static TOZZIMAR_ALWAYS_INLINE Int shiftRight(Int a) {
    return a >> kBits;
  }
  static TOZZIMAR_ALWAYS_INLINE Int minInt(Int a, Int b) { return std::min(a, b); }
  // a where m, else 0.
  static TOZZIMAR_ALWAYS_INLINE Int intWhere(Mask m, Int a) { return m ? a : 0; }
};

// The rules written for every lane type, for one pixel. In a namespace of
// their own, for the builds' copies (in their namespaces) to be the only ones
// their calls find.
namespace pixel {
#define TOZZIMAR_MIP_LEVEL_LANES 1
#include "platform/gfx/raster/mip_level_tmp.h"
#undef TOZZIMAR_MIP_LEVEL_LANES
}  // namespace pixel

// pointLevels and levelsFor for one pixel.
TOZZIMAR_ALWAYS_INLINE int pointLevel(float rho2, int levelCount) {
  return pixel::pointLevels<PixelLane>(rho2, levelCount);
}
TOZZIMAR_ALWAYS_INLINE int levelFor(const StateRecord& st, float rho2) {
  return pixel::levelsFor<PixelLane>(st, rho2);
}

TOZZIMAR_ALWAYS_INLINE bool linearFor(const StateRecord& st, float rho2) {
  return rho2 > 1.0f ? st.minLinear : st.magLinear;  // magnification while lambda <= 0
}

// Linear mip filtering between the two levels around lambda (sampling.cpp,
// for both arithmetics).
template <class B>
uint32_t sampleTrilinear(const StateRecord& st, float u, float v, float rho2, bool linear);

// The texel of a pixel at texture coordinates (u, v) with rho^2, by the mip
// filter, the level and the filter they give.
template <class B = BuildBilinear>
TOZZIMAR_ALWAYS_INLINE uint32_t sampleTexture(const StateRecord& st, float u, float v, float rho2) {
  const bool linear = linearFor(st, rho2);
  if (st.state.mipFilter == MipFilter::Linear && rho2 > 1.0f && st.levelCount > 1) {
    return sampleTrilinear<B>(st, u, v, rho2, linear);
  }
  return sampleLevel<B>(st.levels[levelFor(st, rho2)], u, v, linear);
}

// Where the pixels of a chunk find their texels: the level, two row
// offsets, two columns, the weights. Point sampling has both rows and both
// columns the same and weights 0.
struct Taps {
  const uint32_t* base[kChunk];
  int32_t row0[kChunk], row1[kChunk];
  int32_t i0[kChunk], i1[kChunk];
  int32_t fu[kChunk], fv[kChunk];
};

TOZZIMAR_ALWAYS_INLINE void makeTap(const StateRecord& st, float u, float v, float rho2, Taps& taps,
                                    int k) {
  const LevelView& l = st.levels[levelFor(st, rho2)];
  const bool linear = linearFor(st, rho2);
  const float offset = linear ? 0.5f : 0.0f;
  const int32_t s = texelFixed(turnFraction(u), l.fw, offset);
  const int32_t t = texelFixed(turnFraction(v), l.fh, offset);
  const int32_t i0 = wrapIndex(s >> 16, l.width);
  const int32_t j0 = wrapIndex(t >> 16, l.height);
  taps.base[k] = l.pixels;
  taps.i0[k] = i0;
  taps.row0[k] = j0 * l.width;
  if (linear) {
    taps.row1[k] = (j0 + 1 == l.height ? 0 : j0 + 1) * l.width;
    taps.i1[k] = i0 + 1 == l.width ? 0 : i0 + 1;
    taps.fu[k] = (s >> 8) & 0xFF;
    taps.fv[k] = (t >> 8) & 0xFF;
  } else {
    taps.row1[k] = taps.row0[k];
    taps.i1[k] = i0;
    taps.fu[k] = 0;
    taps.fv[k] = 0;
  }
}

// The record of a state, with the views of its texture's levels.
StateRecord makeStateRecord(const RasterState& s);

}  // namespace gfx
