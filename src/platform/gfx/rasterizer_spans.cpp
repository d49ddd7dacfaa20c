#include "platform/gfx/rasterizer_spans.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/pixel_math.h"
#include "platform/gfx/rasterizer_blend.h"
#include "platform/gfx/rasterizer_sampling.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gfx {

int64_t wrapFixed24(double x, int32_t size) {
  if (!std::isfinite(x)) return 0;
  const double turn = static_cast<double>(size);
  x -= turn * std::floor(x / turn);
  const int64_t full = static_cast<int64_t>(size) << 24;
  int64_t r = static_cast<int64_t>(x * 16777216.0);
  if (r >= full) r -= full;
  return r < 0 ? 0 : r;
}

namespace {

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

#if defined(__SSE2__)

// interpolateColour for four pixels at fx .. fx + 3, with their w: the same
// operations channel by channel, the packing transposed (channel-major
// bytes, saturated as one pixel's are, then interleaved per pixel).
TOZZIMAR_ALWAYS_INLINE __m128i interpolateColour4(const float* base, const float* step, __m128 fx,
                                                  __m128 w) {
  auto channel = [&](int k) {
    return _mm_cvtps_epi32(
        _mm_mul_ps(_mm_add_ps(_mm_set1_ps(base[k]), _mm_mul_ps(_mm_set1_ps(step[k]), fx)), w));
  };
  // Bytes b0..b3 r0..r3 g0..g3 a0..a3.
  const __m128i brga = _mm_packus_epi16(_mm_packs_epi32(channel(0), channel(2)),
                                        _mm_packs_epi32(channel(1), channel(3)));
  // b0 g0 b1 g1 .. b3 g3 r0 a0 .. r3 a3, then b0 g0 r0 a0 b1 g1 r1 a1 ...
  const __m128i mixed = _mm_unpacklo_epi8(brga, _mm_srli_si128(brga, 8));
  return _mm_unpacklo_epi16(mixed, _mm_srli_si128(mixed, 8));
}

// modulate for four pixel pairs.
TOZZIMAR_ALWAYS_INLINE __m128i modulate4(__m128i a, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi16(128);
  auto half = [&](__m128i x, __m128i y) {
    __m128i m = _mm_add_epi16(_mm_mullo_epi16(x, y), round);
    return _mm_srli_epi16(_mm_add_epi16(m, _mm_srli_epi16(m, 8)), 8);
  };
  return _mm_packus_epi16(half(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                          half(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)));
}

// Lanes whose bit is set in the low four bits of `bits`.
TOZZIMAR_ALWAYS_INLINE __m128i laneMask(uint32_t bits) {
  const __m128i lanes = _mm_set_epi32(8, 4, 2, 1);
  return _mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(bits)), lanes), lanes);
}

#endif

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
      int i = 0;
#if defined(__SSE2__)
      // Four at a time, the same operations (f0 + i is an exact integer).
      for (; i + 4 <= n; i += 4) {
        const __m128 fx =
            _mm_add_ps(_mm_set1_ps(f0 + static_cast<float>(i)), _mm_set_ps(3, 2, 1, 0));
        const __m128 z = _mm_add_ps(_mm_set1_ps(r.z), _mm_mul_ps(_mm_set1_ps(sh.zx), fx));
        const __m128 d = _mm_loadu_ps(depth + x0 + i);
        const __m128 pass = _mm_cmple_ps(z, d);
        if constexpr (kZ == kZTestWrite) {
          _mm_storeu_ps(depth + x0 + i, _mm_or_ps(_mm_and_ps(pass, z), _mm_andnot_ps(pass, d)));
        }
        drawn |= static_cast<uint32_t>(_mm_movemask_ps(pass)) << i;
      }
#endif
      for (; i < n; ++i) {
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
    int i = 0;
#if defined(__SSE2__)
    if constexpr (kBlend == kReplace || kBlend == kAdd) {
      // Four pixels at a time, each by the same operations as below.
      const __m128i rgb = _mm_set1_epi32(0xFFFFFF);
      for (; i + 4 <= n; i += 4) {
        const uint32_t bits = (drawn >> i) & 0xF;
        if (bits == 0) continue;
        const __m128 fx =
            _mm_add_ps(_mm_set1_ps(f0 + static_cast<float>(i)), _mm_set_ps(3, 2, 1, 0));
        __m128 w = _mm_set1_ps(1.0f);
        if constexpr (kPersp) w = _mm_loadu_ps(wv + i);
        const __m128i diffuse = sh.flatDiffuse ? _mm_set1_epi32(static_cast<int>(sh.diffuse))
                                               : interpolateColour4(r.d, sh.dx, fx, w);
        __m128i c = diffuse;
        if constexpr (kSampler != kNoTexture) {
          const __m128i texel = _mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + i));
          c = sh.whiteDiffuse ? texel : modulate4(texel, diffuse);
        }
        if (sh.specular) {
          c = _mm_adds_epu8(c, sh.flatSpecular ? _mm_set1_epi32(static_cast<int>(sh.specularColour))
                                               : interpolateColour4(r.s, sh.sx, fx, w));
        }
        c = _mm_and_si128(c, rgb);
        __m128i* dst = reinterpret_cast<__m128i*>(colour + x0 + i);
        const __m128i old = _mm_loadu_si128(dst);
        if constexpr (kBlend == kAdd) c = _mm_adds_epu8(old, c);
        const __m128i mask = laneMask(bits);
        _mm_storeu_si128(dst, _mm_or_si128(_mm_and_si128(mask, c), _mm_andnot_si128(mask, old)));
      }
    }
#endif
    for (; i < n; ++i) {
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
SpanFn pickSpanOf(ZMode z, BlendMode blend) {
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

}  // namespace

SpanFn pickSpan(Sampler sampler, bool perspective, ZMode z, BlendMode blend) {
  switch (sampler) {
    case kSteppedTexture:
      return pickSpanOf<kSteppedTexture, false>(z, blend);
    case kPixelTexture:
      return perspective ? pickSpanOf<kPixelTexture, true>(z, blend)
                         : pickSpanOf<kPixelTexture, false>(z, blend);
    default:
      return perspective ? pickSpanOf<kNoTexture, true>(z, blend)
                         : pickSpanOf<kNoTexture, false>(z, blend);
  }
}

}  // namespace gfx
