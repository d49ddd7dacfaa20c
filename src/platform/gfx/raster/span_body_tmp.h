// The chunked span routine (drawSpan) and its passes, included once for
// each of the three builds inside a namespace of that build's own
// (spans_build_tmp.h): with TOZZIMAR_SPAN_AVX2 set to 1 they are compiled
// for AVX2 (and with TOZZIMAR_SPAN_AVX512 also 1, for AVX-512) and take
// eight pixels at a time where they can, else SSE2 and four. All give the
// same pixels, bit for bit: each lane does the same operations in the same
// order as one pixel at a time does (reference.cpp). The rules of a pixel
// are the stages (stages_tmp.h); a pass says over which pixels of a chunk
// and from which of its arrays, and drawSpan the order of the passes.
//
// A template, not a header: it has no include guard and includes nothing.
#if !defined(TOZZIMAR_SPAN_AVX2) || !defined(TOZZIMAR_SPAN_AVX512)
#error "span_body_tmp.h is a template: include it inside a build's namespace (spans_build_tmp.h)"
#endif

// The perspective divide, the texture coordinates and rho^2 of a chunk of
// pixels (texCoordStage), a register at a time where there are registers;
// lanes past n are computed and never used.
void perspectivePass(const Shade& sh, const StateRecord& st, const RowValues& r, float f0, int n,
                     float* wv, float* uv, float* vv, float* rhov) {
#if defined(__SSE2__)
  using L = RegisterLanes;
  for (int i = 0; i < n; i += kLanes) {
    const VF fx = fadd(fset(f0 + static_cast<float>(i)), fiota());
    VF w, u, v, rho2;
    texCoordStage<L, true>(sh, st, r, fx, w, u, v, rho2);
    fstore(wv + i, w);
    fstore(uv + i, u);
    fstore(vv + i, v);
    fstore(rhov + i, rho2);
  }
#else
  for (int i = 0; i < n; ++i) {
    texCoordStage<OneLane, true>(sh, st, r, f0 + static_cast<float>(i), wv[i], uv[i], vv[i],
                                 rhov[i]);
  }
#endif
}

#if TOZZIMAR_SPAN_AVX2
#include "platform/gfx/raster/span_registers_tmp.h"
#endif

// The columns (less the anchor's) of L's pixels from the one at f: f, or
// f, f + 1, .. in a register's lanes.
TOZZIMAR_ALWAYS_INLINE float columnsFrom(OneLane, float f) {
  return f;
}
#if defined(__SSE2__)
TOZZIMAR_ALWAYS_INLINE VF columnsFrom(RegisterLanes, float f) {
  return fadd(fset(f), fiota());
}
#endif

// f(lane, i, fx) over a chunk's n pixels i from column f0 (f0 + i is an
// exact integer): a register of them at a time where kRegisters and a whole
// register is left (lane a RegisterLanes), then a pixel at a time (lane a
// OneLane).
template <bool kRegisters, class Fn>
TOZZIMAR_ALWAYS_INLINE void eachLanes(int n, float f0, Fn&& f) {
  int i = 0;
#if defined(__SSE2__)
  if constexpr (kRegisters) {
    for (; i + kLanes <= n; i += kLanes) {
      f(RegisterLanes{}, i, columnsFrom(RegisterLanes{}, f0 + static_cast<float>(i)));
    }
  }
#endif
  for (; i < n; ++i) f(OneLane{}, i, f0 + static_cast<float>(i));
}

// The depth test of a chunk's n pixels from `depth` (f0 the first one's
// column less the anchor's): the drawn ones' bits.
template <int kZ>
TOZZIMAR_ALWAYS_INLINE uint64_t depthPass(const Shade& sh, const RowValues& r, float f0, int n,
                                          float* depth) {
  if constexpr (kZ == kZOff) return (uint64_t{1} << n) - 1;
  uint64_t drawn = 0;
  eachLanes<true>(
      n, f0, [&](auto lane, int i, auto fx) __attribute__((always_inline)) {
        using L = decltype(lane);
        const uint32_t bits =
            depthStage<L, kZ == kZTestWrite>(L::set(r.z), L::set(sh.zx), fx, depth + i);
        drawn |= uint64_t{bits} << i;
      });
  return drawn;
}

// The stepped sampler along a row: the position of the next pixel's texel
// in 2^-24 texels within one turn of the level (s across, t down), moved on
// one step for every pixel, drawn or not.
struct SteppedRow {
  const LevelView* level;
  int64_t s, t, sEnd, tEnd;
#if TOZZIMAR_SPAN_AVX2
  // The positions of four pixels in 64-bit lanes: lane k holds the position
  // k steps on, each lane moves four steps at a time; every position is the
  // one the pixel-by-pixel stepping reaches.
  __m256i sLanes, tLanes, sStep4, tStep4, sEnds, tEnds;
#endif

  // `at` one step of `by` on, wrapped at `end`.
  static TOZZIMAR_ALWAYS_INLINE void stepOn(int64_t& at, int64_t by, int64_t end) {
    at += by;
    if (at >= end) at -= end;
  }

  // The position at the row's pixel xl.
  TOZZIMAR_ALWAYS_INLINE void start(const SpanArgs& args, int xl) {
    const Shade& sh = *args.shade;
    level = &args.state->levels[sh.level];
    const double offset = sh.linear ? 0.5 : 0.0;
    const double dx = static_cast<double>(xl - sh.ox);
    s = wrapFixed24((sh.u.at(args.y, sh.oy) + sh.u.ax * dx) * level->width - offset, level->width);
    t = wrapFixed24((sh.v.at(args.y, sh.oy) + sh.v.ax * dx) * level->height - offset,
                    level->height);
    sEnd = static_cast<int64_t>(level->width) << 24;
    tEnd = static_cast<int64_t>(level->height) << 24;
#if TOZZIMAR_SPAN_AVX2
    // In named scalars, not an array: a vector load of four scalar stores
    // waits for them to retire (they cannot be forwarded), which cost more
    // than a short span's pixels.
    auto on = [](int64_t at, int64_t by, int64_t end) {
      stepOn(at, by, end);
      return at;
    };
    const int64_t s1 = on(s, sh.stepU, sEnd), s2 = on(s1, sh.stepU, sEnd);
    const int64_t s3 = on(s2, sh.stepU, sEnd);
    const int64_t t1 = on(t, sh.stepV, tEnd), t2 = on(t1, sh.stepV, tEnd);
    const int64_t t3 = on(t2, sh.stepV, tEnd);
    int64_t s4 = 0, t4 = 0;
    for (int k = 0; k < 4; ++k) {
      stepOn(s4, sh.stepU, sEnd);
      stepOn(t4, sh.stepV, tEnd);
    }
    sLanes = _mm256_set_epi64x(s3, s2, s1, s);
    tLanes = _mm256_set_epi64x(t3, t2, t1, t);
    sStep4 = _mm256_set1_epi64x(s4);
    tStep4 = _mm256_set1_epi64x(t4);
    sEnds = _mm256_set1_epi64x(sEnd);
    tEnds = _mm256_set1_epi64x(tEnd);
#endif
  }

  // The scalar position one pixel on.
  TOZZIMAR_ALWAYS_INLINE void advance(const Shade& sh) {
    stepOn(s, sh.stepU, sEnd);
    stepOn(t, sh.stepV, tEnd);
  }

  // The bilinear taps of the next n pixels, as fetchBilinear finds them
  // (with AVX2 four at a time: lanes past n are stepped and never used).
  TOZZIMAR_ALWAYS_INLINE void linearTaps(const Shade& sh, int n, Taps& taps) {
#if TOZZIMAR_SPAN_AVX2
    (void)sh;
    const __m128i width = _mm_set1_epi32(level->width);
    const __m128i height = _mm_set1_epi32(level->height);
    const __m128i oneI = _mm_set1_epi32(1);
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m256i low = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    // The low 32 bits of each 64-bit lane, as four 32-bit lanes.
    auto narrow = [&](__m256i v) {
      return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(v, low));
    };
    // x + 1 wrapped at `size`.
    auto next = [&](__m128i x, __m128i size) {
      const __m128i x1 = _mm_add_epi32(x, oneI);
      return _mm_andnot_si128(_mm_cmpeq_epi32(x1, size), x1);
    };
    for (int i = 0; i < n; i += 4) {
      const __m128i ii = narrow(_mm256_srli_epi64(sLanes, 24));
      const __m128i jj = narrow(_mm256_srli_epi64(tLanes, 24));
      auto store = [&](int32_t* p, __m128i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
      };
      store(taps.i0, ii);
      store(taps.i1, next(ii, width));
      store(taps.row0, _mm_mullo_epi32(jj, width));
      store(taps.row1, _mm_mullo_epi32(next(jj, height), width));
      store(taps.fu, _mm_and_si128(narrow(_mm256_srli_epi64(sLanes, 16)), byte));
      store(taps.fv, _mm_and_si128(narrow(_mm256_srli_epi64(tLanes, 16)), byte));
      for (int k = i; k < i + 4; ++k) taps.base[k] = level->pixels;
      sLanes = advanceSteps(sLanes, sStep4, sEnds);
      tLanes = advanceSteps(tLanes, tStep4, tEnds);
    }
#else
    for (int i = 0; i < n; ++i) {
      const int32_t ii = static_cast<int32_t>(s >> 24);
      const int32_t jj = static_cast<int32_t>(t >> 24);
      taps.base[i] = level->pixels;
      taps.i0[i] = ii;
      taps.i1[i] = ii + 1 == level->width ? 0 : ii + 1;
      taps.row0[i] = jj * level->width;
      taps.row1[i] = (jj + 1 == level->height ? 0 : jj + 1) * level->width;
      taps.fu[i] = static_cast<int32_t>(s >> 16) & 0xFF;
      taps.fv[i] = static_cast<int32_t>(t >> 16) & 0xFF;
      advance(sh);
    }
#endif
  }

  // The point texels of the next n pixels.
  TOZZIMAR_ALWAYS_INLINE void pointTexels(const Shade& sh, int n, uint32_t* texels) {
    for (int i = 0; i < n; ++i) {
      const int32_t ii = static_cast<int32_t>(s >> 24);
      const int32_t jj = static_cast<int32_t>(t >> 24);
      texels[i] = level->pixels[static_cast<size_t>(jj) * level->width + ii];
      advance(sh);
    }
  }
};

// The stepped texels of a chunk's n pixels.
TOZZIMAR_ALWAYS_INLINE void steppedPass(const Shade& sh, SteppedRow& row, int n, Taps& taps,
                                        uint32_t* texels) {
  if (sh.linear) {
    row.linearTaps(sh, n, taps);
    texelPass(taps, n, texels);
  } else {
    row.pointTexels(sh, n, texels);
  }
}

// What the texels and colours of a chunk's n pixels take from the divide:
// w (under perspective), the texture coordinates and rho^2 (for per-pixel
// texels). Whole registers of texture coordinates, for tapPass reads them
// so.
template <int kSampler, bool kPersp>
TOZZIMAR_ALWAYS_INLINE void coordinatePass(const Shade& sh, const StateRecord& st,
                                           const RowValues& r, float f0, int n, float* wv,
                                           float* uv, float* vv, float* rhov) {
  if constexpr (kPersp && kSampler == kPixelTexture) {
    perspectivePass(sh, st, r, f0, n, wv, uv, vv, rhov);
  } else if constexpr (kPersp) {
    for (int i = 0; i < n; ++i) wv[i] = reciprocalStage<OneLane>(sh, r, f0 + static_cast<float>(i));
  } else if constexpr (kSampler == kPixelTexture) {
#if defined(__SSE2__)
    const int filled = std::min(kChunk, (n + kLanes - 1) / kLanes * kLanes);
#else
    const int filled = n;  // no registers
#endif
    for (int i = 0; i < filled; ++i) {
      float w;
      texCoordStage<OneLane, false>(sh, st, r, f0 + static_cast<float>(i), w, uv[i], vv[i],
                                    rhov[i]);
    }
  }
}

// The per-pixel texels of a chunk's n pixels at their texture coordinates.
TOZZIMAR_ALWAYS_INLINE void pixelTexelPass(const StateRecord& st, const float* uv, const float* vv,
                                           const float* rhov, int n, Taps& taps, uint32_t* texels) {
  if (st.trilinear) {
    for (int i = 0; i < n; ++i) texels[i] = sampleTexture(st, uv[i], vv[i], rhov[i]);
  } else {
    tapPass(st, uv, vv, rhov, n, taps);
    texelPass(taps, n, texels);
  }
}

// The colours of a chunk's drawn pixels (with their w and texels), blended
// into the frame from `colour`, the chunk's first pixel: a register at a
// time for the replace and add blends, else and for the rest a pixel at a
// time.
template <int kSampler, bool kPersp, int kBlend>
TOZZIMAR_ALWAYS_INLINE void shadePass(const Shade& sh, const StateRecord& st, const RowValues& r,
                                      float f0, int n, uint64_t drawn, const float* wv,
                                      const uint32_t* texels, uint32_t* colour) {
  constexpr bool kTextured = kSampler != kNoTexture;
  eachLanes<kBlend == kReplace || kBlend == kAdd>(
      n, f0, [&](auto lane, int i, auto fx) __attribute__((always_inline)) {
        using L = decltype(lane);
        const uint32_t bits = static_cast<uint32_t>(drawn >> i) & L::kAll;
        if (bits == 0) return;
        typename L::F w = L::set(1.0f);
        if constexpr (kPersp) w = L::load(wv + i, L::kAll);
        const typename L::I diffuse = diffuseStage<L>(sh, r, fx, w);
        typename L::I c = diffuse;
        if constexpr (kTextured) {
          c = combineStage<L>(L::loadColours(texels + i, L::kAll, true), diffuse, sh.whiteDiffuse);
        }
        if constexpr (kBlend == kGeneric) {
          const uint32_t alpha =
              sourceAlphaStage(st.state, kTextured, kTextured ? texels[i] : 0, c, diffuse);
          c = specularStage<L>(sh, r, c, fx, w);
          colour[i] = blendGeneric(st.state, c, alpha, colour[i]);
        } else {
          c = specularStage<L>(sh, r, c, fx, w);
          // A lone pixel here is drawn: the blend need not look at its bit.
          blendStage<L, kBlend>(colour + i, c, L::kWidth == 1 ? L::kAll : bits, true);
        }
      });
}

// One row of a triangle from xl to xr, in chunks of kChunk pixels: each
// chunk's passes in order (each writes the chunk's arrays the next reads).
// AVX2 and AVX-512 hand the spans they can take to drawSpanLanes.
template <int kSampler, bool kPersp, int kZ, int kBlend>
void drawSpan(const SpanArgs& args, int xl, int xr) {
  const Shade& sh = *args.shade;
  const StateRecord& st = *args.state;
#if TOZZIMAR_SPAN_AVX2
  if constexpr (kBlend != kGeneric) {
    if (kSampler != kPixelTexture || (st.powerOfTwo && !st.trilinear)) {
      drawSpanLanes<kSampler, kPersp, kZ, kBlend>(args, xl, xr);
      return;
    }
  }
#endif
  const RowValues r = args.row;
  [[maybe_unused]] SteppedRow stepped;
  if constexpr (kSampler == kSteppedTexture) stepped.start(args, xl);
  // Not cleared: clearing them cost more than a short span's pixels. Every
  // pass that reads a register of them past a chunk's end has had it written
  // by the pass before (coordinatePass fills whole registers), so their
  // lanes past n hold numbers computed from the plane, never left-over
  // stack contents.
  [[maybe_unused]] float wv[kChunk], uv[kChunk], vv[kChunk], rhov[kChunk];
  [[maybe_unused]] Taps taps;
  [[maybe_unused]] uint32_t texels[kChunk];
  for (int x0 = xl; x0 <= xr; x0 += kChunk) {
    const int n = std::min(kChunk, xr - x0 + 1);
    const float f0 = static_cast<float>(x0 - sh.ox);
    const uint64_t drawn = depthPass<kZ>(sh, r, f0, n, args.depth + x0);
    if constexpr (kBlend == kKeep) continue;
    // Stepped for every pixel, drawn or not.
    if constexpr (kSampler == kSteppedTexture) steppedPass(sh, stepped, n, taps, texels);
    if (drawn == 0) continue;
    coordinatePass<kSampler, kPersp>(sh, st, r, f0, n, wv, uv, vv, rhov);
    if constexpr (kSampler == kPixelTexture) pixelTexelPass(st, uv, vv, rhov, n, taps, texels);
    shadePass<kSampler, kPersp, kBlend>(sh, st, r, f0, n, drawn, wv, texels, args.colour + x0);
  }
}

// drawSpan's routine for a depth mode and a blend other than keep.
template <int kSampler, bool kPersp, int kZ>
SpanFn pickSpanOfBlend(BlendMode blend) {
  switch (blend) {
    case kReplace:
      return drawSpan<kSampler, kPersp, kZ, kReplace>;
    case kAdd:
      return drawSpan<kSampler, kPersp, kZ, kAdd>;
    default:
      return drawSpan<kSampler, kPersp, kZ, kGeneric>;
  }
}

template <int kSampler, bool kPersp>
SpanFn pickSpanOf(ZMode z, BlendMode blend) {
  // Keeping the frame's colour needs no colour at all.
  if (blend == kKeep) {
    return z == kZTestWrite ? drawSpan<kNoTexture, false, kZTestWrite, kKeep>
                            : drawSpan<kNoTexture, false, kZTest, kKeep>;
  }
  switch (z) {
    case kZOff:
      return pickSpanOfBlend<kSampler, kPersp, kZOff>(blend);
    case kZTest:
      return pickSpanOfBlend<kSampler, kPersp, kZTest>(blend);
    default:
      return pickSpanOfBlend<kSampler, kPersp, kZTestWrite>(blend);
  }
}
