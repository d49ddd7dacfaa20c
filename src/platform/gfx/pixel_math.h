// Integer colour arithmetic of the software device, on packed 0xAARRGGBB
// words: the bilinear blend of four texels, the modulation of two colours and
// the saturating add. Each has a portable form (`...Portable`) and the form
// the rasterizer calls, which uses SSE2 where the compiler offers it; the two
// give identical results for every input (a test holds them to it).
//
// Rounding, per 8-bit channel:
//   bilinear:  weights are 8-bit fractions f (the weight pair is 256 - f, f);
//              the two texel rows are blended first, each result rounded to
//              8 bits, then the two columns: (a * (256 - f) + b * f + 128) >> 8.
//              A fraction of 0 returns the texel unchanged.
//   modulate:  round(a * b / 255), computed exactly as ((x + (x >> 8)) >> 8)
//              with x = a * b + 128; white times c is c, black times c black.
//   addSat:    min(a + b, 255).
//   packChannels (interpolated float channels to a colour): nearest, ties to
//              even, pinned to 0..255; not-a-number and values past the
//              32-bit integer range give 0.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gfx {

inline uint32_t lerpChannel(uint32_t a, uint32_t b, uint32_t f) {
  return (a * (256 - f) + b * f + 128) >> 8;
}

inline uint32_t bilinearPortable(uint32_t t00, uint32_t t01, uint32_t t10, uint32_t t11,
                                 uint32_t fu, uint32_t fv) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t c0 = lerpChannel((t00 >> shift) & 0xFF, (t10 >> shift) & 0xFF, fv);
    const uint32_t c1 = lerpChannel((t01 >> shift) & 0xFF, (t11 >> shift) & 0xFF, fv);
    out |= lerpChannel(c0, c1, fu) << shift;
  }
  return out;
}

inline uint32_t mulChannel(uint32_t a, uint32_t b) {
  const uint32_t x = a * b + 128;
  return (x + (x >> 8)) >> 8;
}

inline uint32_t modulatePortable(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    out |= mulChannel((a >> shift) & 0xFF, (b >> shift) & 0xFF) << shift;
  }
  return out;
}

inline uint32_t addSatPortable(uint32_t a, uint32_t b) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t s = ((a >> shift) & 0xFF) + ((b >> shift) & 0xFF);
    out |= (s > 255 ? 255 : s) << shift;
  }
  return out;
}

inline uint32_t packChannelsPortable(const float* c) {
  uint32_t out = 0;
  for (int k = 0; k < 4; ++k) {
    const float r = std::nearbyint(c[k]);
    // Like the conversion instruction: out of the int range counts as 0.
    const bool inRange = r > -2147483648.0f && r < 2147483648.0f;
    const uint32_t v = !inRange || r <= 0.0f ? 0u : r >= 255.0f ? 255u : static_cast<uint32_t>(r);
    out |= v << (8 * k);
  }
  return out;
}

#if defined(__SSE2__)

// The bilinear blend of two texel pairs, each (left, right) in the low 64
// bits of a register.
inline uint32_t bilinearPairs(__m128i topPair, __m128i bottomPair, uint32_t fu, uint32_t fv) {
  const __m128i zero = _mm_setzero_si128();
  // Lanes 0-3: the left column's channels, lanes 4-7: the right column's.
  const __m128i top = _mm_unpacklo_epi8(topPair, zero);
  const __m128i bottom = _mm_unpacklo_epi8(bottomPair, zero);
  const __m128i round = _mm_set1_epi16(128);
  const __m128i full = _mm_set1_epi16(256);
  // The weights are spread from a register: a 16-bit value stored and read
  // back as a vector would stall on every pixel.
  const __m128i fvs =
      _mm_shuffle_epi32(_mm_shufflelo_epi16(_mm_cvtsi32_si128(static_cast<int>(fv)), 0), 0);
  const __m128i fus =
      _mm_shuffle_epi32(_mm_shufflelo_epi16(_mm_cvtsi32_si128(static_cast<int>(fu)), 0), 0);
  // Every product and sum stays below 65536: 255 * 256 + 128.
  __m128i col =
      _mm_add_epi16(_mm_mullo_epi16(top, _mm_sub_epi16(full, fvs)), _mm_mullo_epi16(bottom, fvs));
  col = _mm_srli_epi16(_mm_add_epi16(col, round), 8);
  // Lanes 0-3 weigh the left column by 256 - fu, lanes 4-7 the right by fu.
  __m128i p = _mm_mullo_epi16(col, _mm_unpacklo_epi64(_mm_sub_epi16(full, fus), fus));
  p = _mm_add_epi16(p, _mm_srli_si128(p, 8));
  p = _mm_srli_epi16(_mm_add_epi16(p, round), 8);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(p, p)));
}

inline uint32_t bilinear(uint32_t t00, uint32_t t01, uint32_t t10, uint32_t t11, uint32_t fu,
                         uint32_t fv) {
  return bilinearPairs(_mm_set_epi32(0, 0, static_cast<int>(t01), static_cast<int>(t00)),
                       _mm_set_epi32(0, 0, static_cast<int>(t11), static_cast<int>(t10)), fu, fv);
}

// Texels i0 and i1 of rows r0 and r1; neighbours in memory load as a pair.
inline uint32_t bilinearRows(const uint32_t* r0, const uint32_t* r1, int32_t i0, int32_t i1,
                             uint32_t fu, uint32_t fv) {
  if (i1 == i0 + 1) {
    return bilinearPairs(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r0 + i0)),
                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r1 + i0)), fu, fv);
  }
  return bilinear(r0[i0], r0[i1], r1[i0], r1[i1], fu, fv);
}

inline uint32_t modulate(uint32_t a, uint32_t b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i va = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(a)), zero);
  const __m128i vb = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(b)), zero);
  __m128i x = _mm_add_epi16(_mm_mullo_epi16(va, vb), _mm_set1_epi16(128));
  x = _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(x, x)));
}

inline uint32_t addSat(uint32_t a, uint32_t b) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_adds_epu8(
      _mm_cvtsi32_si128(static_cast<int>(a)), _mm_cvtsi32_si128(static_cast<int>(b)))));
}

// Four float channels (b, g, r, a order in memory) to a packed colour: each
// rounded to nearest (ties to even), pinned to 0..255; not-a-number gives 0.
inline uint32_t packChannels(const float* c) {
  const __m128i i = _mm_cvtps_epi32(_mm_loadu_ps(c));
  const __m128i w = _mm_packs_epi32(i, i);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
}

#else

inline uint32_t bilinear(uint32_t t00, uint32_t t01, uint32_t t10, uint32_t t11, uint32_t fu,
                         uint32_t fv) {
  return bilinearPortable(t00, t01, t10, t11, fu, fv);
}
inline uint32_t bilinearRows(const uint32_t* r0, const uint32_t* r1, int32_t i0, int32_t i1,
                             uint32_t fu, uint32_t fv) {
  return bilinearPortable(r0[i0], r0[i1], r1[i0], r1[i1], fu, fv);
}
inline uint32_t modulate(uint32_t a, uint32_t b) {
  return modulatePortable(a, b);
}
inline uint32_t addSat(uint32_t a, uint32_t b) {
  return addSatPortable(a, b);
}
inline uint32_t packChannels(const float* c) {
  return packChannelsPortable(c);
}

#endif

}  // namespace gfx
