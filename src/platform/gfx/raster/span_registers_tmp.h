// The AVX2 span routines that carry a register of eight pixels from the
// depth test to the frame's colour without the chunk arrays: the replace
// and add blends over untextured, stepped or single-level power-of-two
// sampling. drawSpan (span_body_tmp.h) hands them the spans they take;
// every pixel comes out as the chunked passes make it, bit for bit.
// In order: the sampling stage (sampleStage, one level for all of a
// register's lanes or each lane its own, for one or two registers, point or
// bilinear) and the choice among its variants (texelsAt); the stepped
// sampler's positions and its stage (steppedStage); the steps of a register
// of pixels along a row (RegisterRow); and drawSpanLanes, their order.
//
// A template, not a header: included by span_body_tmp.h inside the AVX2 and
// AVX-512 builds only (the latter with TOZZIMAR_SPAN_AVX512 set to 1), after
// the lane layer and the texel passes.
#if !defined(TOZZIMAR_SPAN_AVX2) || !defined(TOZZIMAR_SPAN_AVX512) || !TOZZIMAR_SPAN_AVX2
#error "span_registers_tmp.h is a template of the AVX2 builds: span_body_tmp.h includes it"
#endif

// The start of the texels of the levels of four lanes, as 64-bit
// addresses.
TOZZIMAR_ALWAYS_INLINE __m256i levelStarts(const StateRecord& st, __m128i level) {
  static_assert(sizeof(LevelView) == 32);
  return _mm256_i32gather_epi64(reinterpret_cast<const long long*>(&st.levels[0].pixels),
                                _mm_slli_epi32(level, 2), 8);
}

// Texel `at` of each lane's level: 64-bit addresses, four at a time.
TOZZIMAR_ALWAYS_INLINE VI texelsOfLevels(const StateRecord& st, VI level, VI at) {
  auto four = [&](__m128i lv, __m128i k) __attribute__((always_inline)) {
    const __m256i address =
        _mm256_add_epi64(levelStarts(st, lv), _mm256_slli_epi64(_mm256_cvtepi32_epi64(k), 2));
    return _mm256_i64gather_epi32(static_cast<const int*>(nullptr), address, 1);
  };
  return _mm256_setr_m128i(
      four(_mm256_castsi256_si128(level), _mm256_castsi256_si128(at)),
      four(_mm256_extracti128_si256(level, 1), _mm256_extracti128_si256(at, 1)));
}

// gatherCorners for taps on each lane's own level.
TOZZIMAR_ALWAYS_INLINE Corners cornersOfLevels(const StateRecord& st, VI level, VI row0, VI row1,
                                               VI i0, VI i1) {
  Corners c;
  if (!iall(ieq32(i1, iadd32(i0, iset(1))))) {
    c.tl = texelsOfLevels(st, level, iadd32(row0, i0));
    c.tr = texelsOfLevels(st, level, iadd32(row0, i1));
    c.bl = texelsOfLevels(st, level, iadd32(row1, i0));
    c.br = texelsOfLevels(st, level, iadd32(row1, i1));
    return c;
  }
  // Each pixel's two texels of a row as one 64-bit pair, the pairs of
  // pixels 0, 1, 4, 5 in one register and 2, 3, 6, 7 in the other (as
  // gatherCorners has them).
  const VI order = _mm256_permute4x64_epi64(level, 0xD8);
  const __m256i startsA = levelStarts(st, _mm256_castsi256_si128(order));
  const __m256i startsB = levelStarts(st, _mm256_extracti128_si256(order, 1));
  auto pairs = [&](VI row, VI & left, VI & right) __attribute__((always_inline)) {
    const VI at = _mm256_permute4x64_epi64(iadd32(row, i0), 0xD8);
    auto gather = [&](__m256i starts, __m128i k) __attribute__((always_inline)) {
      const __m256i address =
          _mm256_add_epi64(starts, _mm256_slli_epi64(_mm256_cvtepi32_epi64(k), 2));
      return _mm256_castsi256_ps(
          _mm256_i64gather_epi64(static_cast<const long long*>(nullptr), address, 1));
    };
    const __m256 a = gather(startsA, _mm256_castsi256_si128(at));
    const __m256 b = gather(startsB, _mm256_extracti128_si256(at, 1));
    left = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    right = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  };
  pairs(row0, c.tl, c.tr);
  pairs(row1, c.bl, c.br);
  return c;
}

// The texels of a register of pixels at texture coordinates u, v with
// rho^2 by tapPass and texelPass themselves. Not inlined: its arrays would
// make every span routine set up a large aligned stack frame.
[[gnu::noinline]] VI texelsApart(const StateRecord& st, VF u, VF v, VF rho2) {
  alignas(32) float us[kChunk], vs[kChunk], rhos[kChunk];
  fstore(us, u);
  fstore(vs, v);
  fstore(rhos, rho2);
  Taps taps;
  alignas(32) uint32_t texels[kChunk];
  tapPass(st, us, vs, rhos, kLanes, taps);
  texelPass(taps, kLanes, texels);
  return iload(texels);
}

// turnFraction, a register at a time: x - floor(x) is exact below 2^23
// and 0 from there on; infinities and not-a-number give not-a-number there,
// which the maximum with 0 turns into 0. (A fraction of -0 where turnFraction
// has +0, or the reverse, becomes the same fixed-point 0.)
TOZZIMAR_ALWAYS_INLINE VF turnFractions(VF x) {
  const VF whole = _mm256_round_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  return _mm256_max_ps(fsub(x, whole), _mm256_setzero_ps());
}

// f(0), f(1), .. f(N - 1), unrolled: each register's values stay in
// registers of their own.
template <int N, class Fn>
TOZZIMAR_ALWAYS_INLINE void eachOf(Fn&& f) {
  [&]<int... K>(std::integer_sequence<int, K...>) __attribute__((always_inline)) {
    (f(K), ...);
  }
  (std::make_integer_sequence<int, N>{});
}

#if TOZZIMAR_SPAN_AVX512
// The corners of a register of bilinear taps at columns i0 (none wrapping
// at the right edge) and rows j0 of a level of `width` texels a row, where
// they all lie within a window of 8 columns by 4 rows from the first or the
// last pixel's tap (the taps move one way along a row where none wraps):
// the window's four rows are loaded and each corner picked out of them, no
// gather. False, and nothing done, where they do not fit. Measured against
// gathering alone (1440 x 1080, one thread, CPU time, minimum of five
// alternating runs on a loaded machine): the sheets' frame 0.94 (81 % of its
// registers fit), the lattice's 1.03 (51 % fit).
TOZZIMAR_ALWAYS_INLINE bool windowCorners(const uint32_t* pixels, int width, int maskV, VI i0,
                                          VI j0, Corners& c) {
  const VI last = iset(kLanes - 1);
  const int i = std::min(ifirst(i0), ifirst(_mm256_permutexvar_epi32(last, i0)));
  const int j = std::min(ifirst(j0), ifirst(_mm256_permutexvar_epi32(last, j0)));
  const VI di = isub32(i0, iset(i));
  const VI dj = isub32(j0, iset(j));
  // The right column of the taps is di + 1, the bottom row dj + 1.
  if (i + 8 > width ||
      (_mm256_cmpgt_epu32_mask(di, iset(6)) | _mm256_cmpgt_epu32_mask(dj, iset(2))))
    return false;
  // Row r of the window, each of its texels at 8 r + its column.
  auto row = [&](int r) __attribute__((always_inline)) {
    return iload(pixels + static_cast<ptrdiff_t>((j + r) & maskV) * width + i);
  };
  const VI r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
  const VI at = iadd32(_mm256_slli_epi32(dj, 3), di);
  const __mmask8 lowerTop = _mm256_cmpgt_epi32_mask(dj, iset(1));
  const __mmask8 lowerBottom = _mm256_cmpgt_epi32_mask(dj, izero());
  // The texel at `at` + offset: a pick from rows 0 and 1 and one from rows 2
  // and 3 (an index's bit 3 picks the row of the two), the one taken where
  // it is 16 or more.
  auto pick = [&](int offset, __mmask8 lower) __attribute__((always_inline)) {
    const VI k = iadd32(at, iset(offset));
    return _mm256_mask_mov_epi32(_mm256_permutex2var_epi32(r0, k, r1), lower,
                                 _mm256_permutex2var_epi32(r2, k, r3));
  };
  c.tl = pick(0, lowerTop);
  c.tr = pick(1, lowerTop);
  c.bl = pick(8, lowerBottom);
  c.br = pick(9, lowerBottom);
  return true;
}
#endif

// The two ways the sampling stage finds a register's texels in its levels:
// one level for all of the register's lanes (OneLevel: its sides broadcast,
// its rows a shift, one base to gather from) or each lane its own level of
// the first kLaneLevels (EachLevel: each lane's sides looked up in the
// record's tables by its level, its texels by their 64-bit addresses).
struct OneLevel {
  const uint32_t* pixels;
  VF fw, fh;
  VI maskU, maskV;
  int shift;    // log2 of the width
  int rowMask;  // the height less 1
  OneLevel() = default;
  TOZZIMAR_ALWAYS_INLINE explicit OneLevel(const LevelView& l)
      : pixels(l.pixels),
        fw(fset(l.fw)),
        fh(fset(l.fh)),
        maskU(iset(l.maskU)),
        maskV(iset(l.maskV)),
        shift(std::countr_zero(static_cast<uint32_t>(l.width))),
        rowMask(l.maskV) {}
  TOZZIMAR_ALWAYS_INLINE VI row(VI j) const { return isll32(j, shift); }
  TOZZIMAR_ALWAYS_INLINE VI texels(VI at) const {
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(pixels), at, 4);
  }
  TOZZIMAR_ALWAYS_INLINE Corners corners([[maybe_unused]] VI j0, VI row0, VI row1, VI i0,
                                         VI i1) const {
#if TOZZIMAR_SPAN_AVX512
    Corners c;
    if (windowCorners(pixels, 1 << shift, rowMask, i0, j0, c)) return c;
#endif
    return gatherCorners(pixels, row0, row1, i0, i1);
  }
};

struct EachLevel {
  const StateRecord* st;
  VI level;
  VF fw, fh;
  VI maskU, maskV, shift;
  EachLevel() = default;
  TOZZIMAR_ALWAYS_INLINE EachLevel(const StateRecord& record, VI levels)
      : st(&record),
        level(levels),
        fw(_mm256_permutevar8x32_ps(fload(record.levelFw), levels)),
        fh(_mm256_permutevar8x32_ps(fload(record.levelFh), levels)),
        maskU(_mm256_permutevar8x32_epi32(iload(record.levelMaskU), levels)),
        maskV(_mm256_permutevar8x32_epi32(iload(record.levelMaskV), levels)),
        shift(_mm256_permutevar8x32_epi32(iload(record.levelShift), levels)) {}
  TOZZIMAR_ALWAYS_INLINE VI row(VI j) const { return _mm256_sllv_epi32(j, shift); }
  TOZZIMAR_ALWAYS_INLINE VI texels(VI at) const { return texelsOfLevels(*st, level, at); }
  TOZZIMAR_ALWAYS_INLINE Corners corners(VI, VI row0, VI row1, VI i0, VI i1) const {
    return cornersOfLevels(*st, level, row0, row1, i0, i1);
  }
};

// The sampling stage: the texels of N registers of pixels at texture
// coordinates u, v, register k in the levels `at[k]` (OneLevel or
// EachLevel) with one filter (bilinear where `linear`, else point), by the
// operations of makeTap and bilinearRows. Each step is taken for all N
// registers before the next, so that one register's long waits (the
// gathers) overlap the others' work.
template <int N, class Level>
TOZZIMAR_ALWAYS_INLINE void sampleStage(const Level (&at)[N], bool linear, const VF (&u)[N],
                                        const VF (&v)[N], VI (&texel)[N]) {
  const VF offset = fset(linear ? 0.5f : 0.0f);
  const VF fixed = fset(65536.0f);
  VI s[N], t[N], i0[N], j0[N], row0[N];
  eachOf<N>([&](int k) __attribute__((always_inline)) {
    s[k] = ftrunc(fmul(fsub(fmul(turnFractions(u[k]), at[k].fw), offset), fixed));
  });
  eachOf<N>([&](int k) __attribute__((always_inline)) {
    t[k] = ftrunc(fmul(fsub(fmul(turnFractions(v[k]), at[k].fh), offset), fixed));
  });
  eachOf<N>([&](int k) __attribute__((always_inline)) {
    i0[k] = iand(israi32<16>(s[k]), at[k].maskU);
    j0[k] = iand(israi32<16>(t[k]), at[k].maskV);
    row0[k] = at[k].row(j0[k]);
  });
  if (!linear) {
    // Point taps: the bilinear blend with weights 0 is the texel itself.
    eachOf<N>([&](int k) __attribute__((always_inline)) {
      texel[k] = at[k].texels(iadd32(row0[k], i0[k]));
    });
    return;
  }
  const VI oneI = iset(1);
  const VI byte = iset(0xFF);
  Corners c[N];
  eachOf<N>([&](int k) __attribute__((always_inline)) {
    c[k] = at[k].corners(j0[k], row0[k], at[k].row(iand(iadd32(j0[k], oneI), at[k].maskV)), i0[k],
                         iand(iadd32(i0[k], oneI), at[k].maskU));
  });
  eachOf<N>([&](int k) __attribute__((always_inline)) {
    texel[k] = blendCorners(c[k], iand(israi32<8>(s[k]), byte), iand(israi32<8>(t[k]), byte));
  });
}

// The texels of N registers of pixels at texture coordinates u, v with
// rho^2, of a power-of-two texture read from one level at each pixel: the
// level and filter rules (levelsFor, linearFor), then the sampling stage
// where each register's pixels share a filter and (or, for a lone register,
// among the first kLaneLevels) a level; a register whose pixels do not, by
// tapPass and texelPass themselves (texelsApart), and two registers that
// cannot go together, one at a time.
// `guess` is the level the last registers of the span read: where one
// filter serves every rho^2 and all these pixels read that level too, their
// texels' addresses do not wait for rho^2 and the level (only the check of
// the guess does, a branch seldom taken), else the guess becomes the level
// they read.
template <int N>
TOZZIMAR_ALWAYS_INLINE void texelsAt(const StateRecord& st, const VF (&u)[N], const VF (&v)[N],
                                     const VF (&rho2)[N], VI (&texel)[N], int& guess) {
  using L = RegisterLanes;
  VI level[N];
  eachOf<N>([&](int k) __attribute__((always_inline)) { level[k] = levelsFor<L>(st, rho2[k]); });
  if (st.minLinear == st.magLinear) {
    const VI g = iset(guess);
    VI guessed = ieq32(level[0], g);
    eachOf<N - 1>([&](int k) __attribute__((always_inline)) {
      guessed = iand(guessed, ieq32(level[k + 1], g));
    });
    if (iall(guessed)) {
      const OneLevel l(st.levels[guess]);
      OneLevel at[N];
      eachOf<N>([&](int k) __attribute__((always_inline)) { at[k] = l; });
      sampleStage<N>(at, st.minLinear, u, v, texel);
      return;
    }
    guess = ifirst(level[N - 1]);
  }
  const VF one = fset(1.0f);
  int first[N], minifying[N];
  bool linear[N];
  bool sameLevel = true;
  eachOf<N>([&](int k) __attribute__((always_inline)) {
    first[k] = ifirst(level[k]);
    minifying[k] = fmask(fgt(rho2[k], one));
    linear[k] = (minifying[k] & 1) ? st.minLinear : st.magLinear;
    sameLevel &= iall(ieq32(level[k], iset(first[k])));
  });
  // One filter for all the pixels: the same for every rho^2, or each
  // register all magnified or all minified, and all alike.
  bool sameFilter = st.minLinear == st.magLinear;
  if (!sameFilter) {
    sameFilter = true;
    eachOf<N>([&](int k) __attribute__((always_inline)) {
      sameFilter &= (minifying[k] == 0 || minifying[k] == static_cast<int>(L::kAll)) &&
                    linear[k] == linear[0];
    });
  }
  if (!sameFilter || !sameLevel) {
    if constexpr (N > 1) {
      eachOf<N>([&](int k) __attribute__((always_inline)) {
        VI lone[1];
        texelsAt<1>(st, {u[k]}, {v[k]}, {rho2[k]}, lone, guess);
        texel[k] = lone[0];
      });
    } else if (!sameFilter || st.levelCount > kLaneLevels) {
      texel[0] = texelsApart(st, u[0], v[0], rho2[0]);
    } else {
      const EachLevel at[1] = {EachLevel(st, level[0])};
      sampleStage<1>(at, linear[0], u, v, texel);
    }
    return;
  }
  OneLevel at[N];
  eachOf<N>([&](int k) __attribute__((always_inline)) { at[k] = OneLevel(st.levels[first[k]]); });
  sampleStage<N>(at, linear[0], u, v, texel);
}

// texelsAt for one register.
TOZZIMAR_ALWAYS_INLINE VI texelsOfOne(const StateRecord& st, VF u, VF v, VF rho2, int& guess) {
  VI texel[1];
  texelsAt<1>(st, {u}, {v}, {rho2}, texel, guess);
  return texel[0];
}

// Stepped positions in 64-bit lanes moved on by `by`, wrapped at `end`.
TOZZIMAR_ALWAYS_INLINE __m256i advanceSteps(__m256i v, __m256i by, __m256i end) {
  const __m256i sum = _mm256_add_epi64(v, by);
#if TOZZIMAR_SPAN_AVX512
  // Both within one turn: the sum is below two, and sum - end, taken as
  // unsigned, is below the sum exactly where the sum is a turn or more.
  return _mm256_min_epu64(sum, _mm256_sub_epi64(sum, end));
#else
  const __m256i over = _mm256_cmpgt_epi64(end, sum);  // sum < end
  return _mm256_sub_epi64(sum, _mm256_andnot_si256(over, end));
#endif
}

// Bits 16 .. 47 of the stepped positions of eight pixels (0 .. 3 in `lo`,
// 4 .. 7 in `hi`), in order, as 32-bit lanes: the texel index above the
// weight's byte.
TOZZIMAR_ALWAYS_INLINE __m256i indexAndWeight(__m256i lo, __m256i hi) {
#if TOZZIMAR_SPAN_AVX512
  return _mm256_permutex2var_epi32(_mm256_srli_epi64(lo, 16),
                                   _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14),
                                   _mm256_srli_epi64(hi, 16));
#endif
  const __m256 a = _mm256_castsi256_ps(_mm256_srli_epi64(lo, 16));
  const __m256 b = _mm256_castsi256_ps(_mm256_srli_epi64(hi, 16));
  return _mm256_permute4x64_epi64(
      _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))), 0xD8);
}

// The corners of the bilinear taps of a register of stepped pixels at
// columns ii and rows jj of level l (the lanes from n on unused: their
// corners may be anything).
TOZZIMAR_ALWAYS_INLINE Corners steppedCorners(const LevelView& l, VI ii, VI jj, int n) {
  const VI oneI = iset(1);
  const VI width = iset(l.width);
  // x + 1 wrapped at `size`.
  auto next = [&](VI x, VI size) __attribute__((always_inline)) {
    const VI x1 = iadd32(x, oneI);
    return iandnot(ieq32(x1, size), x1);
  };
  const VI i1 = next(ii, width);
#if TOZZIMAR_SPAN_AVX512
  // Where the pixels' taps lie in one pair of rows, none wrapping at the
  // right edge, within 16 texels from the leftmost tap (the first or the
  // last pixel's: the columns step evenly where none wraps), the two rows'
  // 16 texels are loaded and each lane's picked out of them: no gather.
  const __mmask8 in = static_cast<__mmask8>((1u << n) - 1);
  const int j0 = ifirst(jj);
  const int base = std::min(ifirst(ii), ifirst(_mm256_permutexvar_epi32(iset(n - 1), ii)));
  const VI at = isub32(ii, iset(base));
  const __mmask8 near = _mm256_mask_cmpeq_epi32_mask(in, jj, iset(j0)) &
                        _mm256_mask_cmple_epu32_mask(in, at, iset(14)) &
                        _mm256_mask_cmpeq_epi32_mask(in, i1, iadd32(ii, oneI));
  if (near == in) {
    // Only the texels up to the row's end are read.
    const int left = l.width - base;
    const uint32_t inRow = left >= 16 ? 0xFFFFu : (1u << left) - 1;
    const __mmask8 first = static_cast<__mmask8>(inRow), second = static_cast<__mmask8>(inRow >> 8);
    const int j1 = j0 + 1 == l.height ? 0 : j0 + 1;
    const VI at1 = iadd32(at, oneI);
    auto row = [&](int j, VI& t0, VI& t1) __attribute__((always_inline)) {
      const uint32_t* p = l.pixels + static_cast<ptrdiff_t>(j) * l.width + base;
      const VI a = _mm256_maskz_loadu_epi32(first, p);
      const VI b = _mm256_maskz_loadu_epi32(second, p + 8);
      t0 = _mm256_permutex2var_epi32(a, at, b);
      t1 = _mm256_permutex2var_epi32(a, at1, b);
    };
    Corners c;
    row(j0, c.tl, c.tr);
    row(j1, c.bl, c.br);
    return c;
  }
#else
  (void)n;
#endif
  return gatherCorners(l.pixels, _mm256_mullo_epi32(jj, width),
                       _mm256_mullo_epi32(next(jj, iset(l.height)), width), ii, i1);
}

// The stepped sampler's positions at pixel (x, y) of a row: wrapFixed24 of
// the u and the v position, the same operations in the two lanes of one
// register (s in the low lane, t in the high one).
TOZZIMAR_ALWAYS_INLINE __m128i steppedAt(const Shade& sh, const LevelView& l, int y, int x) {
  const __m128i sides = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&l.width));
  const __m128d turn = _mm_cvtepi32_pd(sides);
  const __m128d dy = _mm_set1_pd(static_cast<double>(y - sh.oy));
  const __m128d dx = _mm_set1_pd(static_cast<double>(x - sh.ox));
  const __m128d along = _mm_add_pd(
      _mm_add_pd(_mm_setr_pd(sh.u.a0, sh.v.a0), _mm_mul_pd(_mm_setr_pd(sh.u.ay, sh.v.ay), dy)),
      _mm_mul_pd(_mm_setr_pd(sh.u.ax, sh.v.ax), dx));
  __m128d x2 = _mm_sub_pd(_mm_mul_pd(along, turn), _mm_set1_pd(sh.linear ? 0.5 : 0.0));
  // x / turn, or x times the exact reciprocal of a power of two (the same
  // number: both round x / turn once). A power of two's reciprocal has the
  // exponent bits 2046 minus its own.
  const __m128d turns =
      l.maskU >= 0 && l.maskV >= 0
          ? _mm_mul_pd(x2, _mm_castsi128_pd(_mm_sub_epi64(_mm_set1_epi64x(0x7FE0000000000000),
                                                          _mm_castpd_si128(turn))))
          : _mm_div_pd(x2, turn);
  x2 = _mm_sub_pd(x2, _mm_mul_pd(turn, _mm_floor_pd(turns)));
  x2 = _mm_mul_pd(x2, _mm_set1_pd(16777216.0));
  // A position that is not finite is NaN here, and its conversion the
  // lowest number, which the last step makes 0 as wrapFixed24 does.
  const __m128i full = _mm_slli_epi64(_mm_cvtepi32_epi64(sides), 24);
#if TOZZIMAR_SPAN_AVX512
  __m128i r = _mm_cvttpd_epi64(x2);
  r = _mm_mask_sub_epi64(r, _mm_cmpge_epi64_mask(r, full), r, full);
  return _mm_max_epi64(r, _mm_setzero_si128());
#else
  __m128i r = _mm_set_epi64x(_mm_cvttsd_si64(_mm_unpackhi_pd(x2, x2)), _mm_cvttsd_si64(x2));
  r = _mm_sub_epi64(r, _mm_andnot_si128(_mm_cmpgt_epi64(full, r), full));
  return _mm_andnot_si128(_mm_cmpgt_epi64(_mm_setzero_si128(), r), r);
#endif
}

// The stepped sampler's positions along a row, a register at a time: those
// of pixels 0 .. 3 and 4 .. 7 of the next register in 64-bit lanes, each
// moved eight steps at a time (every position is the one the pixel-by-pixel
// stepping reaches).
struct SteppedPositions {
  __m256i sLo, sHi, tLo, tHi, sStep8, tStep8, sEnds, tEnds;
  SteppedPositions() = default;
  // At pixel (x, y) of level l.
  TOZZIMAR_ALWAYS_INLINE SteppedPositions(const Shade& sh, const LevelView& l, int y, int x) {
    const __m128i at = steppedAt(sh, l, y, x);
    const __m128i ends = _mm_slli_epi64(
        _mm_cvtepi32_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&l.width))), 24);
    sEnds = _mm256_broadcastq_epi64(ends);
    tEnds = _mm256_broadcastq_epi64(_mm_unpackhi_epi64(ends, ends));
    const __m256i sAt = _mm256_broadcastq_epi64(at);
    const __m256i tAt = _mm256_broadcastq_epi64(_mm_unpackhi_epi64(at, at));
    sLo = advanceSteps(sAt, iload(sh.lanesU), sEnds);
    sHi = advanceSteps(sAt, iload(sh.lanesU + 4), sEnds);
    tLo = advanceSteps(tAt, iload(sh.lanesV), tEnds);
    tHi = advanceSteps(tAt, iload(sh.lanesV + 4), tEnds);
    sStep8 = _mm256_set1_epi64x(sh.lanesU[8]);
    tStep8 = _mm256_set1_epi64x(sh.lanesV[8]);
  }
  // The next register's texel indices above their weights' bytes, along u
  // (su) and along v (tv).
  TOZZIMAR_ALWAYS_INLINE void take(VI& su, VI& tv) const {
    su = indexAndWeight(sLo, sHi);
    tv = indexAndWeight(tLo, tHi);
  }
  // On to the register after it.
  TOZZIMAR_ALWAYS_INLINE void advance() {
    sLo = advanceSteps(sLo, sStep8, sEnds);
    sHi = advanceSteps(sHi, sStep8, sEnds);
    tLo = advanceSteps(tLo, tStep8, tEnds);
    tHi = advanceSteps(tHi, tStep8, tEnds);
  }
};

// The stepped sampler's sampling stage: the texels of N registers of pixels
// of level l at the indices and weights su, tv (SteppedPositions::take),
// bilinear where `linear`, else point; the lanes from n on are unused.
template <int N>
TOZZIMAR_ALWAYS_INLINE void steppedStage(const LevelView& l, bool linear, const VI (&su)[N],
                                         const VI (&tv)[N], int n, VI (&texel)[N]) {
  VI ii[N], jj[N];
  eachOf<N>([&](int k) __attribute__((always_inline)) {
    ii[k] = isrli32<8>(su[k]);
    jj[k] = isrli32<8>(tv[k]);
  });
  if (linear) {
    const VI byte = iset(0xFF);
    Corners c[N];
    eachOf<N>([&](int k)
                  __attribute__((always_inline)) { c[k] = steppedCorners(l, ii[k], jj[k], n); });
    eachOf<N>([&](int k) __attribute__((always_inline)) {
      texel[k] = blendCorners(c[k], iand(su[k], byte), iand(tv[k], byte));
    });
    return;
  }
  const VI width = iset(l.width);
  const int* base = reinterpret_cast<const int*>(l.pixels);
  eachOf<N>([&](int k) __attribute__((always_inline)) {
    texel[k] = _mm256_i32gather_epi32(base, iadd32(_mm256_mullo_epi32(jj[k], width), ii[k]), 4);
  });
}

// One row of a span in registers of pixels, for drawSpanLanes: the row's
// values and the stepped sampler's positions, which the compiler keeps in
// registers (the struct never leaves the routine), and the steps of a
// register of pixels from depth test to colour. Each step's rule is a
// shared stage (stages_tmp.h) or the sampling stage above; what is this
// struct's own is their order.
template <int kSampler, bool kPersp, int kZ, int kBlend>
struct RegisterRow {
  using L = RegisterLanes;
  const Shade& sh;
  const StateRecord& st;
  const RowValues& r;
  uint32_t* const colour;
  float* const depth;
  const VF rz, zx;
  const LevelView* level = nullptr;  // the stepped sampler's
  SteppedPositions steps;

  TOZZIMAR_ALWAYS_INLINE RegisterRow(const SpanArgs& args, int xl)
      : sh(*args.shade),
        st(*args.state),
        r(args.row),
        colour(args.colour),
        depth(args.depth),
        rz(fset(args.row.z)),
        zx(fset(args.shade->zx)) {
    if constexpr (kSampler == kSteppedTexture) {
      level = &st.levels[sh.level];
      steps = SteppedPositions(sh, *level, args.y, xl);
    }
  }

  // The columns of the register at x0 less the anchor's.
  TOZZIMAR_ALWAYS_INLINE VF columns(int x0) const {
    return fadd(fset(static_cast<float>(x0 - sh.ox)), fiota());
  }
  // The depth test of the register's lanes `within` (those in the span): the
  // drawn ones' bits. Lanes outside are not read, tested or written.
  TOZZIMAR_ALWAYS_INLINE uint32_t depthTest(int x0, VF fx, uint32_t within) const {
    if constexpr (kZ == kZOff) return within;
    return depthStage<L, kZ == kZTestWrite>(rz, zx, fx, depth + x0, within);
  }
  // The register's texture coordinates and rho^2, with their w.
  TOZZIMAR_ALWAYS_INLINE void coordinates(VF fx, VF& w, VF& u, VF& v, VF& rho2) const {
    texCoordStage<L, kPersp>(sh, st, r, fx, w, u, v, rho2);
  }
  // The colours of the register at x0 with its texels, blended into the
  // frame where `drawn`; `whole`: all its lanes lie in the span.
  TOZZIMAR_ALWAYS_INLINE void shade(int x0, VF fx, VF w, [[maybe_unused]] VI texel, uint32_t drawn,
                                    bool whole) const {
    const VI diffuse = diffuseStage<L>(sh, r, fx, w);
    VI c = diffuse;
    if constexpr (kSampler != kNoTexture) c = combineStage<L>(texel, diffuse, sh.whiteDiffuse);
    c = specularStage<L>(sh, r, c, fx, w);
    blendStage<L, kBlend>(colour + x0, c, drawn, whole);
  }

  // Two registers of per-pixel texels from x0, their steps side by side: a
  // whole one and, where kLast, the span's last one of n1 pixels, else a
  // whole one.
  template <bool kLast>
  TOZZIMAR_ALWAYS_INLINE void pixelPair(int x0, int n1, int& guess) const {
    const int x[2] = {x0, x0 + kLanes};
    const bool whole[2] = {true, !kLast};
    const VF fx[2] = {columns(x[0]), columns(x[1])};
    const uint32_t drawn[2] = {depthTest(x[0], fx[0], L::kAll),
                               depthTest(x[1], fx[1], kLast ? (1u << n1) - 1 : L::kAll)};
    VF w[2], u[2], v[2], rho2[2];
    if (drawn[0] != 0 && drawn[1] != 0) {
      VI texel[2];
      eachOf<2>([&](int k) __attribute__((always_inline)) {
        coordinates(fx[k], w[k], u[k], v[k], rho2[k]);
      });
      texelsAt<2>(st, u, v, rho2, texel, guess);
      eachOf<2>([&](int k) __attribute__((always_inline)) {
        shade(x[k], fx[k], w[k], texel[k], drawn[k], whole[k]);
      });
      return;
    }
    // One of them drawn at the most.
    eachOf<2>([&](int k) __attribute__((always_inline)) {
      if (drawn[k] == 0) return;
      coordinates(fx[k], w[k], u[k], v[k], rho2[k]);
      shade(x[k], fx[k], w[k], texelsOfOne(st, u[k], v[k], rho2[k], guess), drawn[k], whole[k]);
    });
  }

  // Two whole registers of stepped texels from x0, their steps side by side.
  TOZZIMAR_ALWAYS_INLINE void steppedPair(int x0) {
    const int x[2] = {x0, x0 + kLanes};
    const uint32_t drawn[2] = {depthTest(x[0], columns(x[0]), L::kAll),
                               depthTest(x[1], columns(x[1]), L::kAll)};
    VI su[2], tv[2], texel[2];
    steps.take(su[0], tv[0]);
    steps.advance();
    steps.take(su[1], tv[1]);
    steps.advance();
    if ((drawn[0] | drawn[1]) == 0) return;
    steppedStage<2>(*level, sh.linear, su, tv, kLanes, texel);
    eachOf<2>([&](int k) __attribute__((always_inline)) {
      if (drawn[k] != 0) shade(x[k], columns(x[k]), fset(1.0f), texel[k], drawn[k], true);
    });
  }

  // The register of n pixels at x0 (n < 8 only in the last one), on its
  // own; after the last, nothing is stepped on.
  TOZZIMAR_ALWAYS_INLINE void single(int x0, int n, bool last) {
    const VF fx = columns(x0);
    const uint32_t drawn = depthTest(x0, fx, last ? (1u << n) - 1 : L::kAll);
    if constexpr (kBlend == kKeep) return;
    [[maybe_unused]] VI su[1], tv[1];
    if constexpr (kSampler == kSteppedTexture) {
      steps.take(su[0], tv[0]);
      if (!last) steps.advance();
    }
    if (drawn == 0) return;
    VF w = fset(1.0f);
    if constexpr (kPersp) w = reciprocalStage<L>(sh, r, fx);
    VI texel[1] = {izero()};
    if constexpr (kSampler == kPixelTexture) {
      VF u, v, rho2;
      coordinates(fx, w, u, v, rho2);
      int guess = 0;
      texel[0] = texelsOfOne(st, u, v, rho2, guess);
    } else if constexpr (kSampler == kSteppedTexture) {
      steppedStage<1>(*level, sh.linear, su, tv, n, texel);
    }
    // The last register's lanes past xr are neither read nor written.
    shade(x0, fx, w, texel[0], drawn, !(last && n < kLanes));
  }
};

// drawSpan for the replace and add blends with the texels of power-of-two
// textures of one level (or stepped, or none), a register of pixels at a
// time from depth test to colour (RegisterRow), each by the same operations
// as drawSpan's passes: no chunk arrays, the last register's lanes past xr
// masked, and no texels looked up for a register whose pixels all fail the
// depth test.
template <int kSampler, bool kPersp, int kZ, int kBlend>
void drawSpanLanes(const SpanArgs& args, int xl, int xr) {
  RegisterRow<kSampler, kPersp, kZ, kBlend> row(args, xl);
  int x0 = xl;
  if constexpr (kSampler == kPixelTexture && kBlend != kKeep) {
    // Two whole registers at a time, then nine to fifteen pixels left as a
    // whole register and the last one side by side.
    int guess = 0;
    for (; x0 + 2 * kLanes - 1 <= xr; x0 += 2 * kLanes)
      row.template pixelPair<false>(x0, kLanes, guess);
    if (x0 + kLanes <= xr) {
      guess = 0;  // as for a lone register
      row.template pixelPair<true>(x0, xr - x0 - kLanes + 1, guess);
      return;
    }
  }
  if constexpr (kSampler == kSteppedTexture && kBlend != kKeep) {
    for (; x0 + 2 * kLanes - 1 <= xr; x0 += 2 * kLanes) row.steppedPair(x0);
  }
  // The registers left: whole ones with more pixels after them, then the
  // last (1 .. 8 pixels).
  for (; x0 + kLanes <= xr; x0 += kLanes) row.single(x0, kLanes, false);
  if (x0 <= xr) row.single(x0, xr - x0 + 1, true);
}
