#include "platform/gfx/rasterizer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/gfx/pixel_math.h"

namespace gfx {

namespace {

// Sub-pixel precision of the snapped corners: 8 bits.
inline constexpr int kSubBits = 8;
inline constexpr double kSubScale = 1 << kSubBits;
// Corners within +-kGuard device pixels are snapped and their edge functions
// are exact, below 2^60 in 64-bit integers; edges reaching further are
// rounded line equations (farEdge).
inline constexpr double kGuard = 1 << 20;
inline constexpr int kMaxLevels = 16;
// Pixels are shaded in chunks: first the depth test for the chunk, then the
// perspective divide and the texture coordinates of all its pixels, then the
// texels and colours. Each pass is a short loop of independent iterations,
// which the processor overlaps far better than one long chain per pixel.
inline constexpr int kChunk = 16;
// A queue longer than this is rasterized before it grows further (a frame of
// the presentation queues some ten thousand triangles; each costs about half
// a kilobyte until the flush).
inline constexpr size_t kMaxQueuedCovers = size_t{1} << 16;

// Where a row enters and leaves an edge's inside, exactly: the first px with
// a px + e >= 0 for a > 0, the last for a < 0, both within x0 - 1 .. x1 + 1
// (further out only the side matters). The quotient is estimated in double
// precision and then settled with the exact integer test, which is cheaper
// than a 64-bit division.
inline int64_t firstInside(int64_t a, int64_t e, int64_t x0, int64_t x1) {
  const double estimate = std::ceil(-static_cast<double>(e) / static_cast<double>(a));
  if (!(estimate >= static_cast<double>(x0 - 1))) return x0 - 1;
  if (!(estimate <= static_cast<double>(x1 + 1))) return x1 + 1;
  int64_t x = static_cast<int64_t>(estimate);
  while (a * x + e < 0) ++x;
  while (a * (x - 1) + e >= 0) --x;
  return x;
}
inline int64_t lastInside(int64_t a, int64_t e, int64_t x0, int64_t x1) {
  const double estimate = std::floor(static_cast<double>(e) / static_cast<double>(-a));
  if (!(estimate >= static_cast<double>(x0 - 1))) return x0 - 1;
  if (!(estimate <= static_cast<double>(x1 + 1))) return x1 + 1;
  int64_t x = static_cast<int64_t>(estimate);
  while (a * x + e < 0) --x;
  while (a * (x + 1) + e >= 0) ++x;
  return x;
}

#define TOZZIMAR_ALWAYS_INLINE inline __attribute__((always_inline))

struct LevelView {
  const uint32_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  // size - 1 for a power of two, else -1: how texel indices wrap.
  int32_t maskU = -1;
  int32_t maskV = -1;
  float fw = 0;
  float fh = 0;
};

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

// Bilinear: texels (i0, j0) to (i0 + 1, j0 + 1), wrapped, weighted by the
// 8-bit fractions.
TOZZIMAR_ALWAYS_INLINE uint32_t fetchBilinear(const LevelView& l, int32_t i0, int32_t j0,
                                              uint32_t fu, uint32_t fv) {
  const int32_t i1 = i0 + 1 == l.width ? 0 : i0 + 1;
  const int32_t j1 = j0 + 1 == l.height ? 0 : j0 + 1;
  const uint32_t* r0 = l.pixels + static_cast<size_t>(j0) * static_cast<size_t>(l.width);
  const uint32_t* r1 = l.pixels + static_cast<size_t>(j1) * static_cast<size_t>(l.width);
  return bilinearRows(r0, r1, i0, i1, fu, fv);
}

// One level at texture coordinates (u, v): bilinear from the texel left of
// and above u size - 0.5, or the texel at u size.
TOZZIMAR_ALWAYS_INLINE uint32_t sampleLevel(const LevelView& l, float u, float v, bool linear) {
  const float offset = linear ? 0.5f : 0.0f;
  const int32_t s = texelFixed(turnFraction(u), l.fw, offset);
  const int32_t t = texelFixed(turnFraction(v), l.fh, offset);
  const int32_t i = wrapIndex(s >> 16, l.width);
  const int32_t j = wrapIndex(t >> 16, l.height);
  if (linear) {
    return fetchBilinear(l, i, j, static_cast<uint32_t>(s >> 8) & 0xFF,
                         static_cast<uint32_t>(t >> 8) & 0xFF);
  }
  return l.pixels[static_cast<size_t>(j) * static_cast<size_t>(l.width) + static_cast<size_t>(i)];
}

enum ZMode { kZOff, kZTest, kZTestWrite };
enum BlendMode { kReplace, kAdd, kKeep, kGeneric };
// How a span finds its texels: none; one level for the whole triangle,
// stepped in fixed point along the row (linear interpolation, point mip
// filtering or none); or level and coordinates computed at every pixel.
enum Sampler { kNoTexture, kSteppedTexture, kPixelTexture };

// A queued draw's state with what the span routines derive from it.
struct StateRecord {
  RasterState state;
  LevelView levels[kMaxLevels];
  int levelCount = 0;
  float texWidth = 0;  // level 0, for rho
  float texHeight = 0;
  bool magLinear = true;
  bool minLinear = true;
  bool trilinear = false;   // linear mip filtering over more than one level
  bool powerOfTwo = false;  // both sides of level 0, hence of every level
};

// The level for rho^2 (level-0 texels per pixel, squared) under point mip
// filtering: 0 while lambda = log2(rho) <= 0.5, else round(lambda), clamped.
// round(lambda) = floor(log2(2 rho^2) / 2), and floor(log2) of a float is its
// exponent.
TOZZIMAR_ALWAYS_INLINE int pointLevel(float rho2, int levelCount) {
  if (!(rho2 > 2.0f)) return 0;
  const uint32_t bits = std::bit_cast<uint32_t>(rho2 * 2.0f);
  const int level = (static_cast<int>(bits >> 23) - 127) >> 1;
  return std::min(level, levelCount - 1);
}

// The level a texture is read from, for the mip filters that read one.
TOZZIMAR_ALWAYS_INLINE int levelFor(const StateRecord& st, float rho2) {
  return st.state.mipFilter == MipFilter::Point ? pointLevel(rho2, st.levelCount) : 0;
}

TOZZIMAR_ALWAYS_INLINE bool linearFor(const StateRecord& st, float rho2) {
  return rho2 > 1.0f ? st.minLinear : st.magLinear;  // magnification while lambda <= 0
}

uint32_t sampleTrilinear(const StateRecord& st, float u, float v, float rho2, bool linear) {
  // Linear mip filtering: the two levels around lambda, blended by its
  // fraction. A lambda past the last level (or not a number) takes the last.
  const float lambda = 0.5f * std::log2(rho2);
  if (!(lambda < static_cast<float>(st.levelCount - 1))) {
    return sampleLevel(st.levels[st.levelCount - 1], u, v, linear);
  }
  const int lo = static_cast<int>(lambda);
  const uint32_t f = static_cast<uint32_t>((lambda - static_cast<float>(lo)) * 256.0f) & 0xFF;
  const uint32_t a = sampleLevel(st.levels[lo], u, v, linear);
  const uint32_t b = sampleLevel(st.levels[lo + 1], u, v, linear);
  return bilinear(a, b, a, b, f, 0);
}

TOZZIMAR_ALWAYS_INLINE uint32_t sampleTexture(const StateRecord& st, float u, float v, float rho2) {
  const bool linear = linearFor(st, rho2);
  if (st.state.mipFilter == MipFilter::Linear && rho2 > 1.0f && st.levelCount > 1) {
    return sampleTrilinear(st, u, v, rho2, linear);
  }
  return sampleLevel(st.levels[levelFor(st, rho2)], u, v, linear);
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
      const __m128 valid = _mm_cmplt_ps(_mm_andnot_ps(sign, u), limit);
      __m128 whole = _mm_cvtepi32_ps(_mm_cvttps_epi32(u));
      whole = _mm_sub_ps(whole, _mm_and_ps(_mm_cmpgt_ps(whole, u), one));
      return _mm_and_ps(_mm_sub_ps(u, whole), valid);
    };
    for (int i = 0; i < n; i += 4) {
      const __m128 rho2 = _mm_loadu_ps(rhov + i);
      __m128i level = _mm_setzero_si128();
      if (pointMip) {
        // pointLevel, four at a time.
        const __m128i bits = _mm_castps_si128(_mm_mul_ps(rho2, two));
        level = _mm_srai_epi32(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127)), 1);
        level = _mm_and_si128(level, _mm_castps_si128(_mm_cmpgt_ps(rho2, two)));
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
      const __m128i s = _mm_cvttps_epi32(_mm_mul_ps(
          _mm_sub_ps(_mm_mul_ps(fraction4(_mm_loadu_ps(uv + i)), _mm_set1_ps(l.fw)), offset),
          fixed));
      const __m128i t = _mm_cvttps_epi32(_mm_mul_ps(
          _mm_sub_ps(_mm_mul_ps(fraction4(_mm_loadu_ps(vv + i)), _mm_set1_ps(l.fh)), offset),
          fixed));
      const __m128i maskU = _mm_set1_epi32(l.maskU);
      const __m128i maskV = _mm_set1_epi32(l.maskV);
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

// An attribute over the screen: its value at the shade's anchor (ox, oy)
// and its steps per device pixel.
struct Plane {
  double a0 = 0;
  double ax = 0;
  double ay = 0;
  double at(int y, int oy) const { return a0 + ay * static_cast<double>(y - oy); }
};

struct SpanArgs;
using SpanFn = void (*)(const SpanArgs&, int xl, int xr);

// What a triangle's pixels are computed from.
struct Shade {
  uint32_t state = 0;
  SpanFn span = nullptr;
  int ox = 0;
  int oy = 0;
  bool perspective = false;
  bool flatDiffuse = true;
  bool whiteDiffuse = false;
  bool specular = false;
  bool flatSpecular = true;
  uint32_t diffuse = 0;
  uint32_t specularColour = 0;
  float rho2 = 0;    // linear interpolation only: constant over the triangle
  Plane z, q, u, v;  // u and v are u q and v q under perspective
  Plane d[4];        // diffuse b, g, r, a in 0..255 (times q under perspective)
  Plane s[4];        // specular b, g, r, 0
  // Per-pixel steps as the span routines use them.
  float zx = 0, qx = 0, qy = 0, ux = 0, vx = 0;
  float dx[4] = {}, sx[4] = {};
  // Derivative terms of rho, in level-0 texels: U x W, V x H, ...
  float uxs = 0, vxs = 0, uys = 0, vys = 0;
  // The stepped sampler: its level and filter, and the steps per pixel in
  // 2^-24 texels of that level, reduced to one turn of the texture.
  int level = 0;
  bool linear = true;
  int64_t stepU = 0;
  int64_t stepV = 0;
};

// Row start values of a shade (at x = ox).
struct RowValues {
  float z = 0, q = 1, u = 0, v = 0;
  float d[4] = {};
  float s[4] = {};
};

struct SpanArgs {
  const Shade* shade;
  const StateRecord* state;
  int y;
  uint32_t* colour;  // the row
  float* depth;
  RowValues row;
};

// Covered pixels: E_i(px, py) = a px + b py + c >= 0 for the three edges
// (the top-left rule is folded into c). Bounds are inclusive, in the frame.
struct Cover {
  int64_t a[3], b[3], c[3];
  int x0, x1, y0, y1;
  uint32_t shade;
};

// Four channels base + step fx, times w, packed (packChannels' rounding).
TOZZIMAR_ALWAYS_INLINE uint32_t interpolateColour(const float* base, const float* step, float fx,
                                                  float w) {
#if defined(__SSE2__)
  // In registers throughout: four scalar stores read back as one vector
  // would stall on every pixel.
  const __m128 c =
      _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(base), _mm_mul_ps(_mm_loadu_ps(step), _mm_set1_ps(fx))),
                 _mm_set1_ps(w));
  const __m128i i = _mm_cvtps_epi32(c);
  const __m128i p = _mm_packs_epi32(i, i);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(p, p)));
#else
  float c[4];
  for (int k = 0; k < 4; ++k) c[k] = (base[k] + step[k] * fx) * w;
  return packChannels(c);
#endif
}

// A texel-space position of the stepped sampler: x texels wrapped into one
// turn of a texture side of `size`, in 2^-24 texels.
int64_t wrapFixed24(double x, int32_t size) {
  if (!std::isfinite(x)) return 0;
  const double turn = static_cast<double>(size);
  x -= turn * std::floor(x / turn);
  const int64_t full = static_cast<int64_t>(size) << 24;
  int64_t r = static_cast<int64_t>(x * 16777216.0);
  if (r >= full) r -= full;
  return r < 0 ? 0 : r;
}

// The perspective divide, the texture coordinates and rho^2 (level-0
// texels per pixel, squared) of a chunk of pixels. d(u)/dx = (dU/dx - u
// dq/dx) / q, and likewise for v and for y.
TOZZIMAR_ALWAYS_INLINE void perspectiveOne(const Shade& sh, const StateRecord& st,
                                           const RowValues& r, float fx, float& w, float& u,
                                           float& v, float& rho2) {
  w = 1.0f / (r.q + sh.qx * fx);
  u = (r.u + sh.ux * fx) * w;
  v = (r.v + sh.vx * fx) * w;
  const float us = u * st.texWidth;
  const float vs = v * st.texHeight;
  const float dudx = sh.uxs - us * sh.qx;
  const float dvdx = sh.vxs - vs * sh.qx;
  const float dudy = sh.uys - us * sh.qy;
  const float dvdy = sh.vys - vs * sh.qy;
  rho2 = std::max(dudx * dudx + dvdx * dvdx, dudy * dudy + dvdy * dvdy) * (w * w);
}

void perspectivePass(const Shade& sh, const StateRecord& st, const RowValues& r, float f0, int n,
                     float* wv, float* uv, float* vv, float* rhov) {
#if defined(__SSE2__)
  // Four pixels at a time, the same operations in the same order as
  // perspectiveOne; lanes past n are computed and never used.
  static_assert(kChunk % 4 == 0);
  const __m128 iota = _mm_set_ps(3, 2, 1, 0);
  const __m128 qx = _mm_set1_ps(sh.qx), qy = _mm_set1_ps(sh.qy);
  const __m128 ux = _mm_set1_ps(sh.ux), vx = _mm_set1_ps(sh.vx);
  const __m128 rq = _mm_set1_ps(r.q), ru = _mm_set1_ps(r.u), rv = _mm_set1_ps(r.v);
  const __m128 tw = _mm_set1_ps(st.texWidth), th = _mm_set1_ps(st.texHeight);
  const __m128 uxs = _mm_set1_ps(sh.uxs), vxs = _mm_set1_ps(sh.vxs);
  const __m128 uys = _mm_set1_ps(sh.uys), vys = _mm_set1_ps(sh.vys);
  for (int i = 0; i < n; i += 4) {
    const __m128 fx = _mm_add_ps(_mm_set1_ps(f0 + static_cast<float>(i)), iota);
    const __m128 w = _mm_div_ps(_mm_set1_ps(1.0f), _mm_add_ps(rq, _mm_mul_ps(qx, fx)));
    const __m128 u = _mm_mul_ps(_mm_add_ps(ru, _mm_mul_ps(ux, fx)), w);
    const __m128 v = _mm_mul_ps(_mm_add_ps(rv, _mm_mul_ps(vx, fx)), w);
    const __m128 us = _mm_mul_ps(u, tw);
    const __m128 vs = _mm_mul_ps(v, th);
    const __m128 dudx = _mm_sub_ps(uxs, _mm_mul_ps(us, qx));
    const __m128 dvdx = _mm_sub_ps(vxs, _mm_mul_ps(vs, qx));
    const __m128 dudy = _mm_sub_ps(uys, _mm_mul_ps(us, qy));
    const __m128 dvdy = _mm_sub_ps(vys, _mm_mul_ps(vs, qy));
    const __m128 alongX = _mm_add_ps(_mm_mul_ps(dudx, dudx), _mm_mul_ps(dvdx, dvdx));
    const __m128 alongY = _mm_add_ps(_mm_mul_ps(dudy, dudy), _mm_mul_ps(dvdy, dvdy));
    // std::max(a, b) is b only when a < b; _mm_max_ps(b, a) likewise.
    const __m128 rho2 = _mm_mul_ps(_mm_max_ps(alongY, alongX), _mm_mul_ps(w, w));
    _mm_storeu_ps(wv + i, w);
    _mm_storeu_ps(uv + i, u);
    _mm_storeu_ps(vv + i, v);
    _mm_storeu_ps(rhov + i, rho2);
  }
#else
  for (int i = 0; i < n; ++i) {
    perspectiveOne(sh, st, r, f0 + static_cast<float>(i), wv[i], uv[i], vv[i], rhov[i]);
  }
#endif
}

template <int kSampler, bool kPersp, int kZ, int kBlend>
void drawSpan(const SpanArgs& args, int xl, int xr) {
  const Shade& sh = *args.shade;
  const StateRecord& st = *args.state;
  uint32_t* const colour = args.colour;
  float* const depth = args.depth;
  const RowValues r = args.row;
  // The stepped sampler's position at xl.
  [[maybe_unused]] const LevelView* level = nullptr;
  [[maybe_unused]] int64_t s = 0, t = 0, sEnd = 0, tEnd = 0;
  if constexpr (kSampler == kSteppedTexture) {
    level = &st.levels[sh.level];
    const double offset = sh.linear ? 0.5 : 0.0;
    const double dx = static_cast<double>(xl - sh.ox);
    s = wrapFixed24((sh.u.at(args.y, sh.oy) + sh.u.ax * dx) * level->width - offset, level->width);
    t = wrapFixed24((sh.v.at(args.y, sh.oy) + sh.v.ax * dx) * level->height - offset,
                    level->height);
    sEnd = static_cast<int64_t>(level->width) << 24;
    tEnd = static_cast<int64_t>(level->height) << 24;
  }
  // Zeroed so that the lanes past a short chunk's end hold numbers.
  [[maybe_unused]] float wv[kChunk] = {}, uv[kChunk] = {}, vv[kChunk] = {}, rhov[kChunk] = {};
  [[maybe_unused]] Taps taps;
  [[maybe_unused]] uint32_t texels[kChunk];
  for (int x0 = xl; x0 <= xr; x0 += kChunk) {
    const int n = std::min(kChunk, xr - x0 + 1);
    const float f0 = static_cast<float>(x0 - sh.ox);
    uint32_t drawn = (uint32_t{1} << n) - 1;
    if constexpr (kZ != kZOff) {
      drawn = 0;
      for (int i = 0; i < n; ++i) {
        const float z = r.z + sh.zx * (f0 + static_cast<float>(i));
        const bool pass = z <= depth[x0 + i];
        if constexpr (kZ == kZTestWrite) {
          if (pass) depth[x0 + i] = z;
        }
        drawn |= static_cast<uint32_t>(pass) << i;
      }
    }
    if constexpr (kBlend == kKeep) continue;
    if constexpr (kSampler == kSteppedTexture) {
      // Stepped for every pixel, drawn or not.
      for (int i = 0; i < n; ++i) {
        const int32_t ii = static_cast<int32_t>(s >> 24);
        const int32_t jj = static_cast<int32_t>(t >> 24);
        texels[i] = sh.linear ? fetchBilinear(*level, ii, jj, static_cast<uint32_t>(s >> 16) & 0xFF,
                                              static_cast<uint32_t>(t >> 16) & 0xFF)
                              : level->pixels[static_cast<size_t>(jj) * level->width + ii];
        s += sh.stepU;
        if (s >= sEnd) s -= sEnd;
        t += sh.stepV;
        if (t >= tEnd) t -= tEnd;
      }
    }
    if (drawn == 0) continue;
    if constexpr (kPersp && kSampler == kPixelTexture) {
      perspectivePass(sh, st, r, f0, n, wv, uv, vv, rhov);
    } else if constexpr (kPersp) {
      for (int i = 0; i < n; ++i) wv[i] = 1.0f / (r.q + sh.qx * (f0 + static_cast<float>(i)));
    }
    if constexpr (kSampler == kPixelTexture) {
      if constexpr (!kPersp) {
        for (int i = 0; i < n; ++i) {
          const float fx = f0 + static_cast<float>(i);
          uv[i] = r.u + sh.ux * fx;
          vv[i] = r.v + sh.vx * fx;
          rhov[i] = sh.rho2;
        }
      }
      if (st.trilinear) {
        for (int i = 0; i < n; ++i) texels[i] = sampleTexture(st, uv[i], vv[i], rhov[i]);
      } else {
        tapPass(st, uv, vv, rhov, n, taps);
        for (int i = 0; i < n; ++i) {
          const uint32_t* base = taps.base[i];
          texels[i] =
              bilinearRows(base + taps.row0[i], base + taps.row1[i], taps.i0[i], taps.i1[i],
                           static_cast<uint32_t>(taps.fu[i]), static_cast<uint32_t>(taps.fv[i]));
        }
      }
    }
    for (int i = 0; i < n; ++i) {
      if (!(drawn >> i & 1)) continue;
      const int x = x0 + i;
      const float fx = f0 + static_cast<float>(i);
      float w = 1.0f;
      if constexpr (kPersp) w = wv[i];
      const uint32_t diffuse = sh.flatDiffuse ? sh.diffuse : interpolateColour(r.d, sh.dx, fx, w);
      uint32_t c = diffuse;
      [[maybe_unused]] uint32_t alpha = diffuse >> 24;
      if constexpr (kSampler != kNoTexture) {
        const uint32_t texel = texels[i];
        c = sh.whiteDiffuse ? texel : modulate(texel, diffuse);
        if constexpr (kBlend == kGeneric) {
          const uint32_t op = st.state.alphaOp;
          alpha = op == TextureOp::Modulate     ? c >> 24
                  : op == TextureOp::SelectArg1 ? texel >> 24
                                                : alpha;
        }
      }
      if (sh.specular) {
        c = addSat(c, sh.flatSpecular ? sh.specularColour : interpolateColour(r.s, sh.sx, fx, w));
      }
      if constexpr (kBlend == kReplace) {
        colour[x] = c & 0xFFFFFF;
      } else if constexpr (kBlend == kAdd) {
        colour[x] = addSat(colour[x], c & 0xFFFFFF);
      } else if constexpr (kBlend == kGeneric) {
        colour[x] = blendGeneric(st.state, c, alpha, colour[x]);
      }
    }
  }
}

template <int kSampler, bool kPersp>
SpanFn pickSpan(ZMode z, BlendMode blend) {
  // Keeping the frame's colour needs no colour at all.
  if (blend == kKeep) {
    return z == kZTestWrite ? drawSpan<kNoTexture, false, kZTestWrite, kKeep>
                            : drawSpan<kNoTexture, false, kZTest, kKeep>;
  }
  switch (z * 4 + blend) {
    case kZOff * 4 + kReplace:
      return drawSpan<kSampler, kPersp, kZOff, kReplace>;
    case kZOff * 4 + kAdd:
      return drawSpan<kSampler, kPersp, kZOff, kAdd>;
    case kZOff * 4 + kGeneric:
      return drawSpan<kSampler, kPersp, kZOff, kGeneric>;
    case kZTest * 4 + kReplace:
      return drawSpan<kSampler, kPersp, kZTest, kReplace>;
    case kZTest * 4 + kAdd:
      return drawSpan<kSampler, kPersp, kZTest, kAdd>;
    case kZTest * 4 + kGeneric:
      return drawSpan<kSampler, kPersp, kZTest, kGeneric>;
    case kZTestWrite * 4 + kReplace:
      return drawSpan<kSampler, kPersp, kZTestWrite, kReplace>;
    case kZTestWrite * 4 + kAdd:
      return drawSpan<kSampler, kPersp, kZTestWrite, kAdd>;
    default:
      return drawSpan<kSampler, kPersp, kZTestWrite, kGeneric>;
  }
}

BlendMode blendModeOf(const RasterState& s) {
  if (!s.alphaBlendEnable) return kReplace;
  if (s.srcBlend == Blend::One && s.destBlend == Blend::Zero) return kReplace;
  if (s.srcBlend == Blend::One && s.destBlend == Blend::One) return kAdd;
  if (s.srcBlend == Blend::Zero && s.destBlend == Blend::One) return kKeep;
  return kGeneric;
}

ZMode zModeOf(const RasterState& s) {
  if (!s.zEnable) return kZOff;
  return s.zWriteEnable ? kZTestWrite : kZTest;
}

struct Op {
  enum Kind : uint32_t { kClear, kTriangle };
  Kind kind;
  uint32_t value;  // clear flags or cover index
};

// One edge function E(px, py) = a px + b py + c over pixel centres, positive
// inside, with the top-left rule folded into c: a pixel exactly on the edge
// counts when the edge is a top edge (horizontal, inside below) or a left
// edge (going up). Two triangles sharing an edge get exactly opposite
// functions, so every pixel on it goes to exactly one of them.
struct EdgeFunction {
  int64_t a, b, c;
};

inline void applyTopLeft(EdgeFunction& e) {
  // The edge's direction is (b, -a): left edges go up (a > 0), top edges
  // go right (a == 0, b > 0).
  if (!(e.a > 0 || (e.a == 0 && e.b > 0))) e.c -= 1;
}

// The edge from (X0, Y0) to (X1, Y1), snapped corners in 1/256 pixel: exact.
// Corners within the guard band keep every term below 2^60.
EdgeFunction snappedEdge(int64_t X0, int64_t Y0, int64_t X1, int64_t Y1) {
  const int64_t dx = X1 - X0;
  const int64_t dy = Y1 - Y0;
  // dx (PY - Y0) - dy (PX - X0) with P = 256 (px, py).
  EdgeFunction e{-dy * (1 << kSubBits), dx * (1 << kSubBits), dy * X0 - dx * Y0};
  applyTopLeft(e);
  return e;
}

// An edge with a corner beyond the guard band: its line equation in double
// precision from the unscaled corners (the cross term is a difference of two
// exact products of floats), scaled by a power of two to 30-bit coefficients
// and rounded. Every step is odd-symmetric, so the reversed edge gets the
// negated function. A line further than 2^31 pixels from the frame keeps only
// its side.
EdgeFunction farEdge(double x0, double y0, double x1, double y1, double scaleX, double scaleY) {
  const double a = -(y1 - y0) * scaleY;
  const double b = (x1 - x0) * scaleX;
  const double c = (x0 * y1 - y0 * x1) * (scaleX * scaleY);
  int exponent = 0;
  std::frexp(std::max(std::fabs(a), std::fabs(b)), &exponent);
  const double k = std::ldexp(1.0, 30 - exponent);
  constexpr double kFar = 2305843009213693952.0;  // 2^61
  EdgeFunction e{static_cast<int64_t>(std::nearbyint(a * k)),
                 static_cast<int64_t>(std::nearbyint(b * k)),
                 static_cast<int64_t>(std::nearbyint(std::clamp(c * k, -kFar, kFar)))};
  applyTopLeft(e);
  return e;
}

// The wrap rule for one coordinate of a triangle: along each edge in turn,
// an end more than 0.5 below the other gets 1 added.
void wrapCoordinates(float* t) {
  for (int i = 0; i < 3; ++i) {
    float& a = t[i];
    float& b = t[(i + 1) % 3];
    if (std::fabs(a - b) > 0.5f) {
      if (a < b) {
        a += 1.0f;
      } else {
        b += 1.0f;
      }
    }
  }
}

// Gradients of a plane through three values at three positions, anchored at
// (ox, oy).
Plane makePlane(const double* px, const double* py, double inverseArea, const double* value, int ox,
                int oy) {
  const double dx1 = px[1] - px[0];
  const double dy1 = py[1] - py[0];
  const double dx2 = px[2] - px[0];
  const double dy2 = py[2] - py[0];
  const double da1 = value[1] - value[0];
  const double da2 = value[2] - value[0];
  Plane p;
  p.ax = (da1 * dy2 - da2 * dy1) * inverseArea;
  p.ay = (da2 * dx1 - da1 * dx2) * inverseArea;
  p.a0 = value[0] + p.ax * (ox - px[0]) + p.ay * (oy - py[0]);
  return p;
}

// Runs the bands of one flush on a few threads. Bands are handed out under
// the mutex (a flush has a few dozen), and a worker only takes bands of the
// run it was woken for.
class BandPool {
 public:
  explicit BandPool(int threads) {
    for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { workerLoop(); });
  }
  ~BandPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }
  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  // Runs job(band) for every band in 0..bands-1, on the pool and the caller.
  template <typename Job>
  void run(int bands, const Job& job) {
    if (workers_.empty() || bands <= 1) {
      for (int b = 0; b < bands; ++b) job(b);
      return;
    }
    const std::function<void(int)> fn = job;
    uint64_t generation;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = &fn;
      bands_ = bands;
      next_ = 0;
      pending_ = bands;
      generation = ++generation_;
    }
    wake_.notify_all();
    work(generation);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
  }

 private:
  void work(uint64_t generation) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (generation_ == generation && next_ < bands_) {
      const int band = next_++;
      const std::function<void(int)>* job = job_;
      lock.unlock();
      (*job)(band);
      lock.lock();
      if (--pending_ == 0) done_.notify_all();
    }
  }
  void workerLoop() {
    uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
      }
      work(seen);
    }
  }

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(int)>* job_ = nullptr;
  int bands_ = 0;
  int next_ = 0;
  int pending_ = 0;
  uint64_t generation_ = 0;
  bool stopping_ = false;
};

}  // namespace

struct Rasterizer::Impl {
  int width;
  int height;
  // Device pixels per 640 x 480 pixel, across and down.
  double scaleX;
  double scaleY;
  Frame frame;
  std::vector<StateRecord> states;
  std::vector<Shade> shades;
  std::vector<Cover> covers;
  std::vector<Op> ops;
  // Pixels the queue touches at most, to decide whether bands pay off.
  int64_t queuedPixels = 0;
  bool stateSet = false;
  BandPool pool;

  Impl(int w, int h, int threads)
      : width(w),
        height(h),
        scaleX(static_cast<double>(w) / kBaseWidth),
        scaleY(static_cast<double>(h) / kBaseHeight),
        pool(threads) {
    frame.colour.width = width;
    frame.colour.height = height;
    frame.colour.pixels.assign(static_cast<size_t>(width) * height, 0);
    frame.depth.assign(static_cast<size_t>(width) * height, 1.0f);
  }

  void setState(const RasterState& s) {
    if (stateSet && states.back().state == s) return;
    StateRecord rec;
    rec.state = s;
    if (s.texture && s.texture->levelCount() > 0) {
      rec.levelCount = std::min(s.texture->levelCount(), kMaxLevels);
      for (int i = 0; i < rec.levelCount; ++i) {
        const Texture::Level& l = s.texture->level(i);
        LevelView& view = rec.levels[i];
        view.pixels = l.pixels.data();
        view.width = l.width;
        view.height = l.height;
        view.maskU = std::has_single_bit(static_cast<uint32_t>(l.width)) ? l.width - 1 : -1;
        view.maskV = std::has_single_bit(static_cast<uint32_t>(l.height)) ? l.height - 1 : -1;
        view.fw = static_cast<float>(l.width);
        view.fh = static_cast<float>(l.height);
      }
      rec.texWidth = static_cast<float>(rec.levels[0].width);
      rec.texHeight = static_cast<float>(rec.levels[0].height);
    }
    rec.trilinear = s.mipFilter == MipFilter::Linear && rec.levelCount > 1;
    rec.powerOfTwo = rec.levelCount > 0 && rec.levels[0].maskU >= 0 && rec.levels[0].maskV >= 0;
    rec.magLinear = s.magFilter != Filter::Point;
    rec.minLinear = s.minFilter != Filter::Point;
    states.push_back(rec);
    stateSet = true;
  }

  void clear(uint32_t flags) {
    if (!(flags & (ClearFlags::Target | ClearFlags::Depth))) return;
    ops.push_back({Op::kClear, flags});
    queuedPixels += static_cast<int64_t>(width) * height;
  }

  void addCover(const EdgeFunction* edges, int64_t x0, int64_t x1, int64_t y0, int64_t y1,
                uint32_t shade) {
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, width - 1);
    y0 = std::max<int64_t>(y0, 0);
    y1 = std::min<int64_t>(y1, height - 1);
    if (x0 > x1 || y0 > y1) return;
    Cover cv;
    for (int i = 0; i < 3; ++i) {
      cv.a[i] = edges[i].a;
      cv.b[i] = edges[i].b;
      cv.c[i] = edges[i].c;
    }
    cv.x0 = static_cast<int>(x0);
    cv.x1 = static_cast<int>(x1);
    cv.y0 = static_cast<int>(y0);
    cv.y1 = static_cast<int>(y1);
    cv.shade = shade;
    ops.push_back({Op::kTriangle, static_cast<uint32_t>(covers.size())});
    covers.push_back(cv);
    queuedPixels += (x1 - x0 + 1) * (y1 - y0 + 1);
  }

  void triangle(const TLVertex* const in[3]) {
    // A queue that is never flushed must not grow without bound.
    if (covers.size() >= kMaxQueuedCovers) flush();
    if (!stateSet) setState(RasterState{});
    const StateRecord& st = states.back();
    double x[3], y[3];
    for (int i = 0; i < 3; ++i) {
      const TLVertex& v = *in[i];
      if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z) ||
          !std::isfinite(v.rhw)) {
        return;
      }
      // x W / 640: the product is exact, so the quotient is rounded once
      // (and is the exact multiple at whole scales).
      x[i] = static_cast<double>(v.x) * width / kBaseWidth;
      y[i] = static_cast<double>(v.y) * height / kBaseHeight;
    }
    // Wholly off the frame (a pixel of margin for the snapping).
    if (std::max({x[0], x[1], x[2]}) < -1.0 || std::min({x[0], x[1], x[2]}) > width ||
        std::max({y[0], y[1], y[2]}) < -1.0 || std::min({y[0], y[1], y[2]}) > height) {
      return;
    }

    // Texture coordinates: not-a-number and infinities count as 0; then the
    // wrap rule, in the order the corners came.
    float tu[3], tv[3];
    for (int i = 0; i < 3; ++i) {
      tu[i] = std::isfinite(in[i]->tu) ? in[i]->tu : 0.0f;
      tv[i] = std::isfinite(in[i]->tv) ? in[i]->tv : 0.0f;
    }
    if (st.state.wrap & kWrapU) wrapCoordinates(tu);
    if (st.state.wrap & kWrapV) wrapCoordinates(tv);

    // Corners within the guard band are snapped to 1/256 pixel and their
    // edges are exact; an edge reaching beyond it gets a rounded line
    // equation of its own (farEdge).
    bool inBand[3];
    int64_t X[3] = {}, Y[3] = {};
    double px[3], py[3];
    for (int i = 0; i < 3; ++i) {
      inBand[i] = std::fabs(x[i]) <= kGuard && std::fabs(y[i]) <= kGuard;
      if (inBand[i]) {
        X[i] = static_cast<int64_t>(std::nearbyint(x[i] * kSubScale));
        Y[i] = static_cast<int64_t>(std::nearbyint(y[i] * kSubScale));
        px[i] = static_cast<double>(X[i]) / kSubScale;
        py[i] = static_cast<double>(Y[i]) / kSubScale;
      } else {
        px[i] = x[i];
        py[i] = y[i];
      }
    }
    double area = (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
    if (inBand[0] && inBand[1] && inBand[2]) {
      // The sign decides which side is inside: exact for snapped corners.
      const int64_t exact = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
      if (exact == 0) return;
      if ((exact > 0) != (area > 0)) area = -area;
    }
    if (!(area != 0.0) || !std::isfinite(area)) return;
    // One order for the corners whatever order or winding they came in, so
    // that the same triangle always gets the same planes: counter-clockwise
    // on screen, starting from the top (then left) corner.
    int order[3] = {0, 1, 2};
    if (area < 0) std::swap(order[1], order[2]);
    int first = 0;
    for (int k = 1; k < 3; ++k) {
      const int a = order[k];
      const int b = order[first];
      if (py[a] < py[b] || (py[a] == py[b] && px[a] < px[b])) first = k;
    }
    int o[3];
    for (int k = 0; k < 3; ++k) o[k] = order[(first + k) % 3];

    double cx[3], cy[3];
    for (int k = 0; k < 3; ++k) {
      cx[k] = px[o[k]];
      cy[k] = py[o[k]];
    }
    // The planes' own determinant, from the corners they are built from.
    const double det = (cx[1] - cx[0]) * (cy[2] - cy[0]) - (cx[2] - cx[0]) * (cy[1] - cy[0]);
    const double inverseArea = det != 0.0 && std::isfinite(1.0 / det) ? 1.0 / det : 0.0;
    // The anchor: the top-left of the triangle's box in the frame.
    const int ox = static_cast<int>(std::clamp(std::floor(std::min({cx[0], cx[1], cx[2]})), 0.0,
                                               static_cast<double>(width - 1)));
    const int oy = static_cast<int>(std::clamp(std::floor(std::min({cy[0], cy[1], cy[2]})), 0.0,
                                               static_cast<double>(height - 1)));

    Shade sh;
    sh.state = static_cast<uint32_t>(states.size() - 1);
    sh.ox = ox;
    sh.oy = oy;
    const TLVertex* v[3] = {in[o[0]], in[o[1]], in[o[2]]};
    const double rhw[3] = {v[0]->rhw, v[1]->rhw, v[2]->rhw};
    sh.perspective =
        !(rhw[0] == rhw[1] && rhw[1] == rhw[2]) && rhw[0] > 0 && rhw[1] > 0 && rhw[2] > 0;
    // Perspective interpolation divides by q; a common scale of the three
    // rhw changes nothing, so q is taken relative to the largest.
    double q[3] = {1, 1, 1};
    if (sh.perspective) {
      const double qMax = std::max({rhw[0], rhw[1], rhw[2]});
      for (int k = 0; k < 3; ++k) q[k] = rhw[k] / qMax;
    }
    auto plane = [&](const double* values) {
      return makePlane(cx, cy, inverseArea, values, ox, oy);
    };
    {
      const double zs[3] = {v[0]->z, v[1]->z, v[2]->z};
      sh.z = plane(zs);
      const double qs[3] = {q[0], q[1], q[2]};
      sh.q = plane(qs);
      double us[3], vs[3];
      for (int k = 0; k < 3; ++k) {
        us[k] = static_cast<double>(tu[o[k]]) * q[k];
        vs[k] = static_cast<double>(tv[o[k]]) * q[k];
      }
      sh.u = plane(us);
      sh.v = plane(vs);
    }
    sh.diffuse = v[0]->diffuse;
    sh.flatDiffuse = v[0]->diffuse == v[1]->diffuse && v[1]->diffuse == v[2]->diffuse;
    sh.whiteDiffuse =
        sh.flatDiffuse && (sh.diffuse & 0xFFFFFF) == 0xFFFFFF && blendModeOf(st.state) != kGeneric;
    if (!sh.flatDiffuse) {
      for (int ch = 0; ch < 4; ++ch) {
        double cs[3];
        for (int k = 0; k < 3; ++k) cs[k] = ((v[k]->diffuse >> (8 * ch)) & 0xFF) * q[k];
        sh.d[ch] = plane(cs);
        sh.dx[ch] = static_cast<float>(sh.d[ch].ax);
      }
    }
    const uint32_t spec0 = v[0]->specular & 0xFFFFFF;
    const uint32_t spec1 = v[1]->specular & 0xFFFFFF;
    const uint32_t spec2 = v[2]->specular & 0xFFFFFF;
    sh.flatSpecular = spec0 == spec1 && spec1 == spec2;
    sh.specularColour = spec0;
    sh.specular = st.state.specularEnable && !(sh.flatSpecular && spec0 == 0);
    if (sh.specular && !sh.flatSpecular) {
      for (int ch = 0; ch < 3; ++ch) {
        double cs[3];
        for (int k = 0; k < 3; ++k) cs[k] = ((v[k]->specular >> (8 * ch)) & 0xFF) * q[k];
        sh.s[ch] = plane(cs);
        sh.sx[ch] = static_cast<float>(sh.s[ch].ax);
      }
    }
    sh.zx = static_cast<float>(sh.z.ax);
    sh.qx = static_cast<float>(sh.q.ax);
    sh.qy = static_cast<float>(sh.q.ay);
    sh.ux = static_cast<float>(sh.u.ax);
    sh.vx = static_cast<float>(sh.v.ax);
    const bool textured = st.levelCount > 0;
    if (textured) {
      const double w0 = st.texWidth;
      const double h0 = st.texHeight;
      sh.uxs = static_cast<float>(sh.u.ax * w0);
      sh.vxs = static_cast<float>(sh.v.ax * h0);
      sh.uys = static_cast<float>(sh.u.ay * w0);
      sh.vys = static_cast<float>(sh.v.ay * h0);
      if (!sh.perspective) {
        const double ax = sh.u.ax * w0, bx = sh.v.ax * h0;
        const double ay = sh.u.ay * w0, by = sh.v.ay * h0;
        sh.rho2 = static_cast<float>(std::max(ax * ax + bx * bx, ay * ay + by * by));
      }
    }
    const ZMode zMode = zModeOf(st.state);
    const BlendMode blend = blendModeOf(st.state);
    // Without perspective the level is the same at every pixel; unless two
    // levels are blended, the texels can be stepped along the row.
    const bool stepped =
        textured && !sh.perspective &&
        !(st.state.mipFilter == MipFilter::Linear && sh.rho2 > 1.0f && st.levelCount > 1);
    if (stepped) {
      sh.level = levelFor(st, sh.rho2);
      sh.linear = linearFor(st, sh.rho2);
      const LevelView& l = st.levels[sh.level];
      sh.stepU = wrapFixed24(sh.u.ax * l.width, l.width);
      sh.stepV = wrapFixed24(sh.v.ax * l.height, l.height);
      sh.span = pickSpan<kSteppedTexture, false>(zMode, blend);
    } else if (textured) {
      sh.span = sh.perspective ? pickSpan<kPixelTexture, true>(zMode, blend)
                               : pickSpan<kPixelTexture, false>(zMode, blend);
    } else {
      sh.span = sh.perspective ? pickSpan<kNoTexture, true>(zMode, blend)
                               : pickSpan<kNoTexture, false>(zMode, blend);
    }
    const uint32_t shadeIndex = static_cast<uint32_t>(shades.size());
    shades.push_back(sh);

    EdgeFunction edges[3];
    for (int k = 0; k < 3; ++k) {
      const int i = o[k];
      const int j = o[(k + 1) % 3];
      edges[k] = inBand[i] && inBand[j]
                     ? snappedEdge(X[i], Y[i], X[j], Y[j])
                     : farEdge(in[i]->x, in[i]->y, in[j]->x, in[j]->y, scaleX, scaleY);
    }
    // The box of pixel centres the corners enclose, within the frame.
    auto pixelBound = [](double v, double hi, bool up) {
      const double r = up ? std::ceil(v) : std::floor(v);
      return static_cast<int64_t>(std::clamp(r, -1.0, hi));
    };
    addCover(edges, pixelBound(std::min({px[0], px[1], px[2]}), width, true),
             pixelBound(std::max({px[0], px[1], px[2]}), width, false),
             pixelBound(std::min({py[0], py[1], py[2]}), height, true),
             pixelBound(std::max({py[0], py[1], py[2]}), height, false), shadeIndex);
  }

  void rasterizeRows(const Cover& cv, int yBegin, int yEnd) {
    const Shade& sh = shades[cv.shade];
    SpanArgs args;
    args.shade = &sh;
    args.state = &states[sh.state];
    args.y = 0;
    const bool textured = args.state->levelCount > 0;
    for (int y = yBegin; y <= yEnd; ++y) {
      int64_t left = cv.x0;
      int64_t right = cv.x1;
      bool empty = false;
      for (int i = 0; i < 3; ++i) {
        const int64_t e = cv.b[i] * y + cv.c[i];
        const int64_t a = cv.a[i];
        if (a > 0) {
          left = std::max(left, firstInside(a, e, cv.x0, cv.x1));
        } else if (a < 0) {
          right = std::min(right, lastInside(a, e, cv.x0, cv.x1));
        } else if (e < 0) {
          empty = true;
        }
      }
      if (empty || left > right) continue;
      args.y = y;
      const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
      args.colour = frame.colour.pixels.data() + row;
      args.depth = frame.depth.data() + row;
      RowValues& r = args.row;
      r.z = static_cast<float>(sh.z.at(y, sh.oy));
      if (sh.perspective) r.q = static_cast<float>(sh.q.at(y, sh.oy));
      if (textured) {
        r.u = static_cast<float>(sh.u.at(y, sh.oy));
        r.v = static_cast<float>(sh.v.at(y, sh.oy));
      }
      if (!sh.flatDiffuse) {
        for (int k = 0; k < 4; ++k) r.d[k] = static_cast<float>(sh.d[k].at(y, sh.oy));
      }
      if (sh.specular && !sh.flatSpecular) {
        for (int k = 0; k < 3; ++k) r.s[k] = static_cast<float>(sh.s[k].at(y, sh.oy));
      }
      sh.span(args, static_cast<int>(left), static_cast<int>(right));
    }
  }

  void clearRows(uint32_t flags, int yBegin, int yEnd) {
    const size_t from = static_cast<size_t>(yBegin) * static_cast<size_t>(width);
    const size_t to = static_cast<size_t>(yEnd + 1) * static_cast<size_t>(width);
    if (flags & ClearFlags::Target) {
      std::fill(frame.colour.pixels.begin() + static_cast<std::ptrdiff_t>(from),
                frame.colour.pixels.begin() + static_cast<std::ptrdiff_t>(to), 0u);
    }
    if (flags & ClearFlags::Depth) {
      std::fill(frame.depth.begin() + static_cast<std::ptrdiff_t>(from),
                frame.depth.begin() + static_cast<std::ptrdiff_t>(to), 1.0f);
    }
  }

  void runBand(int yBegin, int yEnd) {
    for (const Op& op : ops) {
      if (op.kind == Op::kClear) {
        clearRows(op.value, yBegin, yEnd);
        continue;
      }
      const Cover& cv = covers[op.value];
      const int from = std::max(cv.y0, yBegin);
      const int to = std::min(cv.y1, yEnd);
      if (from <= to) rasterizeRows(cv, from, to);
    }
  }

  void flush() {
    if (!ops.empty()) {
      // Small queues are not worth waking the pool for.
      const int threads = queuedPixels < 200000 ? 1 : pool.threads();
      const int bands = threads == 1 ? 1 : std::clamp(height / 8, 1, threads * 4);
      const int rows = (height + bands - 1) / bands;
      pool.run(bands, [&](int band) {
        const int from = band * rows;
        const int to = std::min(height, from + rows) - 1;
        if (from <= to) runBand(from, to);
      });
    }
    ops.clear();
    covers.clear();
    shades.clear();
    queuedPixels = 0;
    // The current state stays in force for the draws to come.
    if (stateSet) {
      StateRecord keep = states.back();
      states.clear();
      states.push_back(keep);
    }
  }
};

Rasterizer::Rasterizer(int width, int height, int threads) {
  if (threads <= 0) {
    const unsigned hw = std::thread::hardware_concurrency();
    threads = static_cast<int>(std::clamp(hw, 1u, 8u));
  }
  impl_ = std::make_unique<Impl>(width, height, threads);
}

Rasterizer::~Rasterizer() = default;

Frame& Rasterizer::frame() {
  return impl_->frame;
}

void Rasterizer::clear(uint32_t flags) {
  impl_->clear(flags);
}

void Rasterizer::setState(const RasterState& state) {
  impl_->setState(state);
}

void Rasterizer::triangle(const TLVertex& a, const TLVertex& b, const TLVertex& c) {
  const TLVertex* corners[3] = {&a, &b, &c};
  impl_->triangle(corners);
}

void Rasterizer::flush() {
  impl_->flush();
}

}  // namespace gfx
