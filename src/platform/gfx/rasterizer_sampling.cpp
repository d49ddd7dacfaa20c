/*
 * Prepares texture state for a draw and works out which texels its pixels read. makeStateRecord
 * runs when a state is queued and flattens the texture's levels into plain views plus a few flags.
 * The two sampling functions later take that record as const: tapPass stores texel positions and
 * blend weights in Taps for a run of pixels, while sampleTrilinear returns one pixel's finished
 * value.
 */
#include "platform/gfx/rasterizer_sampling.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gfx {

uint32_t sampleTrilinear(const StateRecord& st, float u, float v, float rho2, bool linear) {
  // Linear mip filtering: the two levels around lambda, blended by its
  // fraction. A lambda past the last level (or not a number) takes the last.
  const float lambda = 0.5f * std::log2(rho2);
  // Passing this test also keeps lo + 1 in range: with four levels lambda is below 3, so lo is at
  // most 2.
  if (!(lambda < static_cast<float>(st.levelCount - 1))) {
    return sampleLevel(st.levels[st.levelCount - 1], u, v, linear);
  }
  // Needs a lambda that is not negative, so rho2 of at least 1. For rho2 = 8, lambda is 1.5, lo is
  // 1 and f is 128: levels 1 and 2 in equal parts.
  const int lo = static_cast<int>(lambda);
  const uint32_t f = static_cast<uint32_t>((lambda - static_cast<float>(lo)) * 256.0f) & 0xFF;
  const uint32_t a = sampleLevel(st.levels[lo], u, v, linear);
  const uint32_t b = sampleLevel(st.levels[lo + 1], u, v, linear);
  // Both rows get the same pair and the second weight is 0, so f alone decides the mix.
  return bilinear(a, b, a, b, f, 0);
}

// The taps of a chunk. With SSE2 and power-of-two sides, four pixels that
// read the same level with the same filter are done together, by the same
// operations as makeTap (the wrap is a mask there).
void tapPass(const StateRecord& st, const float* uv, const float* vv, const float* rhov, int n,
             Taps& taps) {
#if defined(__SSE2__)
  if (st.powerOfTwo) {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 limit = _mm_set1_ps(8388608.0f);
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 fixed = _mm_set1_ps(65536.0f);
    const __m128i lastLevel = _mm_set1_epi32(st.levelCount - 1);
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i oneI = _mm_set1_epi32(1);
    const bool pointMip = st.state.mipFilter == MipFilter::Point;
    auto fraction4 = [&](__m128 u) {
      // From 2^23 up a float has no fraction bits, so those lanes, and NaN ones, give 0.
      const __m128 valid = _mm_cmplt_ps(_mm_andnot_ps(sign, u), limit);
      __m128 whole = _mm_cvtepi32_ps(_mm_cvttps_epi32(u));
      // Truncation rounds towards zero; taking one off where it landed above u makes it a floor.
      // -0.25 truncates to 0, becomes -1 and leaves 0.75.
      whole = _mm_sub_ps(whole, _mm_and_ps(_mm_cmpgt_ps(whole, u), one));
      return _mm_and_ps(_mm_sub_ps(u, whole), valid);
    };
    // Full groups of four are loaded and stored even at the tail, so the inputs and taps need room
    // up to n rounded up to a multiple of 4.
    for (int i = 0; i < n; i += 4) {
      const __m128 rho2 = _mm_loadu_ps(rhov + i);
      __m128i level = _mm_setzero_si128();
      if (pointMip) {
        // pointLevel, four at a time.
        const __m128i bits = _mm_castps_si128(_mm_mul_ps(rho2, two));
        // Halving the exponent of 2 * rho2 rounds lambda to the nearest level without a logarithm:
        // rho2 = 8 gives 16, exponent 4, level 2.
        level = _mm_srai_epi32(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127)), 1);
        level = _mm_and_si128(level, _mm_castps_si128(_mm_cmpgt_ps(rho2, two)));
        // SSE2 has no signed 32-bit minimum, so the clamp is built from masks.
        const __m128i over = _mm_cmpgt_epi32(level, lastLevel);
        level = _mm_or_si128(_mm_and_si128(over, lastLevel), _mm_andnot_si128(over, level));
      }
      const int first = _mm_cvtsi128_si32(level);
      const int minifying = _mm_movemask_ps(_mm_cmpgt_ps(rho2, one));
      const bool sameFilter = st.minLinear == st.magLinear || minifying == 0 || minifying == 15;
      const bool sameLevel =
          _mm_movemask_epi8(_mm_cmpeq_epi32(level, _mm_set1_epi32(first))) == 0xFFFF;
      if (!sameFilter || !sameLevel) {
        for (int k = i; k < std::min(n, i + 4); ++k) makeTap(st, uv[k], vv[k], rhov[k], taps, k);
        continue;
      }
      const LevelView& l = st.levels[first];
      const bool linear = (minifying & 1) ? st.minLinear : st.magLinear;
      const __m128 offset = _mm_set1_ps(linear ? 0.5f : 0.0f);
      // 16.16 texel coordinates. On a linear level 64 wide, u = 0 gives -0.5: the mask turns
      // column -1 into 63, its neighbour wraps to 0, and the weight is 128.
      const __m128i s = _mm_cvttps_epi32(_mm_mul_ps(
          _mm_sub_ps(_mm_mul_ps(fraction4(_mm_loadu_ps(uv + i)), _mm_set1_ps(l.fw)), offset),
          fixed));
      const __m128i t = _mm_cvttps_epi32(_mm_mul_ps(
          _mm_sub_ps(_mm_mul_ps(fraction4(_mm_loadu_ps(vv + i)), _mm_set1_ps(l.fh)), offset),
          fixed));
      const __m128i maskU = _mm_set1_epi32(l.maskU);
      const __m128i maskV = _mm_set1_epi32(l.maskV);
      // Shifting by log2 of the width replaces a multiplication: at width 64, row 3 starts at
      // texel 192.
      const __m128i shift = _mm_cvtsi32_si128(std::countr_zero(static_cast<uint32_t>(l.width)));
      const __m128i i0 = _mm_and_si128(_mm_srai_epi32(s, 16), maskU);
      const __m128i j0 = _mm_and_si128(_mm_srai_epi32(t, 16), maskV);
      const __m128i row0 = _mm_sll_epi32(j0, shift);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(taps.i0 + i), i0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(taps.row0 + i), row0);
      if (linear) {
        const __m128i j1 = _mm_and_si128(_mm_add_epi32(j0, oneI), maskV);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(taps.i1 + i),
                         _mm_and_si128(_mm_add_epi32(i0, oneI), maskU));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(taps.row1 + i), _mm_sll_epi32(j1, shift));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(taps.fu + i),
                         _mm_and_si128(_mm_srai_epi32(s, 8), byte));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(taps.fv + i),
                         _mm_and_si128(_mm_srai_epi32(t, 8), byte));
      } else {
        // Both columns and rows coincide with zero weights, so a point tap fits the same layout as
        // a linear one.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(taps.i1 + i), i0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(taps.row1 + i), row0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(taps.fu + i), _mm_setzero_si128());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(taps.fv + i), _mm_setzero_si128());
      }
      for (int k = 0; k < 4; ++k) taps.base[i + k] = l.pixels;
    }
    return;
  }
#endif
  for (int k = 0; k < n; ++k) makeTap(st, uv[k], vv[k], rhov[k], taps, k);
}

StateRecord makeStateRecord(const RasterState& s) {
  StateRecord rec;
  rec.state = s;
  if (s.texture && s.texture->levelCount() > 0) {
    rec.levelCount = std::min(s.texture->levelCount(), kMaxLevels);
    for (int i = 0; i < rec.levelCount; ++i) {
      const Texture::Level& l = s.texture->level(i);
      LevelView& view = rec.levels[i];
      // Borrowed from the texture, not copied: its pixels must stay in place until the triangles
      // using this record are flushed.
      view.pixels = l.pixels.data();
      view.width = l.width;
      view.height = l.height;
      // -1 marks a side that is not a power of two: 64 gives 63, 48 gives -1.
      view.maskU = std::has_single_bit(static_cast<uint32_t>(l.width)) ? l.width - 1 : -1;
      view.maskV = std::has_single_bit(static_cast<uint32_t>(l.height)) ? l.height - 1 : -1;
      view.fw = static_cast<float>(l.width);
      view.fh = static_cast<float>(l.height);
    }
    rec.texWidth = static_cast<float>(rec.levels[0].width);
    rec.texHeight = static_cast<float>(rec.levels[0].height);
  }
  rec.trilinear = s.mipFilter == MipFilter::Linear && rec.levelCount > 1;
  // Looks at level 0 alone, yet tapPass masks with whichever level it picks, so the smaller levels
  // must have power-of-two sides too.
  rec.powerOfTwo = rec.levelCount > 0 && rec.levels[0].maskU >= 0 && rec.levels[0].maskV >= 0;
  rec.magLinear = s.magFilter != Filter::Point;
  rec.minLinear = s.minFilter != Filter::Point;
  return rec;
}

}  // namespace gfx
