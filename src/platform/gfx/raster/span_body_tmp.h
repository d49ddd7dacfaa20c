// The span routines' bodies, included once for each of the three builds,
// inside a namespace of that build's own (spans_baseline.cpp,
// spans_avx2.cpp, spans_avx512.cpp): with TOZZIMAR_SPAN_AVX2 set to 1 they
// are compiled for AVX2 (and with TOZZIMAR_SPAN_AVX512 also 1, for AVX-512)
// and take eight pixels at a time where they can, else SSE2 and four. All
// give the same pixels, bit for bit: each lane does the same operations in
// the same order as one pixel at a time does (reference.cpp).
//
// A template, not a header: it has no include guard and includes nothing.
#if !defined(TOZZIMAR_SPAN_AVX2) || !defined(TOZZIMAR_SPAN_AVX512)
#error "span_body_tmp.h is a template: include it inside a build's namespace (spans_*.cpp)"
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

// One row of a triangle from xl to xr, in chunks of kChunk pixels: the
// depth test of the chunk, the stepped texels, the perspective divide and
// per-pixel texels, then the colours and the blend, each a pass over the
// chunk (a register at a time, then a pixel at a time). AVX2 and AVX-512
// hand the spans they can take to drawSpanLanes. Longer than a screen or
// two: it is the hot loop, and its passes share the chunk's arrays and the
// stepped sampler's registers.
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
#if TOZZIMAR_SPAN_AVX2
  // The stepped position of four pixels in 64-bit lanes: lane k holds the
  // position k steps on, each lane moves four steps at a time; every
  // position is the one the pixel-by-pixel stepping reaches.
  [[maybe_unused]] __m256i sLanes, tLanes, sStep4, tStep4, sEnds, tEnds;
  if constexpr (kSampler == kSteppedTexture) {
    // In named scalars, not an array: a vector load of four scalar stores
    // waits for them to retire (they cannot be forwarded), which cost more
    // than a short span's pixels.
    auto step = [](int64_t at, int64_t by, int64_t end) {
      at += by;
      return at >= end ? at - end : at;
    };
    const int64_t s1 = step(s, sh.stepU, sEnd), s2 = step(s1, sh.stepU, sEnd);
    const int64_t s3 = step(s2, sh.stepU, sEnd);
    const int64_t t1 = step(t, sh.stepV, tEnd), t2 = step(t1, sh.stepV, tEnd);
    const int64_t t3 = step(t2, sh.stepV, tEnd);
    int64_t s4 = 0, t4 = 0;
    for (int k = 0; k < 4; ++k) {
      s4 = step(s4, sh.stepU, sEnd);
      t4 = step(t4, sh.stepV, tEnd);
    }
    sLanes = _mm256_set_epi64x(s3, s2, s1, s);
    tLanes = _mm256_set_epi64x(t3, t2, t1, t);
    sStep4 = _mm256_set1_epi64x(s4);
    tStep4 = _mm256_set1_epi64x(t4);
    sEnds = _mm256_set1_epi64x(sEnd);
    tEnds = _mm256_set1_epi64x(tEnd);
  }
#endif
  // Not cleared: clearing them cost more than a short span's pixels. Every
  // pass that reads a register of them past a chunk's end has had it written
  // by the pass before (perspectivePass and the affine loop below fill whole
  // registers), so their lanes past n hold numbers computed from the plane,
  // never left-over stack contents.
  [[maybe_unused]] float wv[kChunk], uv[kChunk], vv[kChunk], rhov[kChunk];
  [[maybe_unused]] Taps taps;
  [[maybe_unused]] uint32_t texels[kChunk];
  for (int x0 = xl; x0 <= xr; x0 += kChunk) {
    const int n = std::min(kChunk, xr - x0 + 1);
    const float f0 = static_cast<float>(x0 - sh.ox);
    uint64_t drawn = (uint64_t{1} << n) - 1;
    if constexpr (kZ != kZOff) {
      constexpr bool kWrite = kZ == kZTestWrite;
      drawn = 0;
      int i = 0;
#if defined(__SSE2__)
      // A register at a time (f0 + i is an exact integer), then a pixel at
      // a time.
      const VF rz = fset(r.z), zx = fset(sh.zx);
      for (; i + kLanes <= n; i += kLanes) {
        const VF fx = fadd(fset(f0 + static_cast<float>(i)), fiota());
        drawn |= uint64_t{depthStage<RegisterLanes, kWrite>(rz, zx, fx, depth + x0 + i)} << i;
      }
#endif
      for (; i < n; ++i) {
        const float fx = f0 + static_cast<float>(i);
        drawn |= uint64_t{depthStage<OneLane, kWrite>(r.z, sh.zx, fx, depth + x0 + i)} << i;
      }
    }
    if constexpr (kBlend == kKeep) continue;
    if constexpr (kSampler == kSteppedTexture) {
      // Stepped for every pixel, drawn or not.
      if (sh.linear) {
#if TOZZIMAR_SPAN_AVX2
        // The taps as fetchBilinear finds them, four at a time (lanes past
        // n are stepped and never used), then their texels.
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
        // The taps as fetchBilinear finds them, then their texels.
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
          s += sh.stepU;
          if (s >= sEnd) s -= sEnd;
          t += sh.stepV;
          if (t >= tEnd) t -= tEnd;
        }
#endif
        texelPass(taps, n, texels);
      } else {
        for (int i = 0; i < n; ++i) {
          const int32_t ii = static_cast<int32_t>(s >> 24);
          const int32_t jj = static_cast<int32_t>(t >> 24);
          texels[i] = level->pixels[static_cast<size_t>(jj) * level->width + ii];
          s += sh.stepU;
          if (s >= sEnd) s -= sEnd;
          t += sh.stepV;
          if (t >= tEnd) t -= tEnd;
        }
      }
    }
    if (drawn == 0) continue;
    if constexpr (kPersp && kSampler == kPixelTexture) {
      perspectivePass(sh, st, r, f0, n, wv, uv, vv, rhov);
    } else if constexpr (kPersp) {
      for (int i = 0; i < n; ++i) {
        wv[i] = reciprocalStage<OneLane>(sh, r, f0 + static_cast<float>(i));
      }
    }
    if constexpr (kSampler == kPixelTexture) {
      if constexpr (!kPersp) {
        // Whole registers, for tapPass reads them so.
        const int filled = std::min(kChunk, (n + kLanes - 1) / kLanes * kLanes);
        for (int i = 0; i < filled; ++i) {
          float w;
          texCoordStage<OneLane, false>(sh, st, r, f0 + static_cast<float>(i), w, uv[i], vv[i],
                                        rhov[i]);
        }
      }
      if (st.trilinear) {
        for (int i = 0; i < n; ++i) texels[i] = sampleTexture(st, uv[i], vv[i], rhov[i]);
      } else {
        tapPass(st, uv, vv, rhov, n, taps);
        texelPass(taps, n, texels);
      }
    }
    int i = 0;
#if defined(__SSE2__)
    if constexpr (kBlend == kReplace || kBlend == kAdd) {
      // A register of pixels at a time, each by the same operations as
      // below.
      const uint32_t laneBits = (uint32_t{1} << kLanes) - 1;
      for (; i + kLanes <= n; i += kLanes) {
        const auto bits = static_cast<uint32_t>(drawn >> i) & laneBits;
        if (bits == 0) continue;
        const VF fx = fadd(fset(f0 + static_cast<float>(i)), fiota());
        VF w = fset(1.0f);
        if constexpr (kPersp) w = fload(wv + i);
        const VI diffuse = diffuseStage<RegisterLanes>(sh, r, fx, w);
        VI c = diffuse;
        if constexpr (kSampler != kNoTexture) {
          c = combineStage<RegisterLanes>(iload(texels + i), diffuse, sh.whiteDiffuse);
        }
        c = specularStage<RegisterLanes>(sh, r, c, fx, w);
        blendStage<RegisterLanes, kBlend>(colour + x0 + i, c, bits, true);
      }
    }
#endif
    for (; i < n; ++i) {
      if (!(drawn >> i & 1)) continue;
      const int x = x0 + i;
      const float fx = f0 + static_cast<float>(i);
      float w = 1.0f;
      if constexpr (kPersp) w = wv[i];
      const uint32_t diffuse = diffuseStage<OneLane>(sh, r, fx, w);
      uint32_t c = diffuse;
      [[maybe_unused]] uint32_t alpha = diffuse >> 24;
      if constexpr (kSampler != kNoTexture) {
        const uint32_t texel = texels[i];
        c = combineStage<OneLane>(texel, diffuse, sh.whiteDiffuse);
        if constexpr (kBlend == kGeneric) {
          const uint32_t op = st.state.alphaOp;
          alpha = op == TextureOp::Modulate     ? c >> 24
                  : op == TextureOp::SelectArg1 ? texel >> 24
                                                : alpha;
        }
      }
      c = specularStage<OneLane>(sh, r, c, fx, w);
      if constexpr (kBlend == kGeneric) {
        colour[x] = blendGeneric(st.state, c, alpha, colour[x]);
      } else {
        blendStage<OneLane, kBlend>(colour + x, c, 1, true);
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
