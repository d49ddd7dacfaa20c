// The AVX2 span routines that carry a register of eight pixels from the
// depth test to the frame's colour without the chunk arrays: the replace
// and add blends over untextured, stepped or single-level power-of-two
// sampling. drawSpan (span_body_tmp.h) hands them the spans they take;
// every pixel comes out as the chunked passes make it, bit for bit.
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
  auto four = [&](__m128i lv, __m128i k) {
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
  auto pairs = [&](VI row, VI& left, VI& right) {
    const VI at = _mm256_permute4x64_epi64(iadd32(row, i0), 0xD8);
    auto gather = [&](__m256i starts, __m128i k) {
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

// The texels of N registers of pixels, register k read from level *l[k]
// with one filter: each step for all of them before the next, so that one
// register's long waits (the gathers) overlap the others' work.
template <int N>
TOZZIMAR_ALWAYS_INLINE void texelsOnLevels(const LevelView* const (&l)[N], bool linear,
                                           const VF (&u)[N], const VF (&v)[N], VI (&texel)[N]) {
  const VF offset = fset(linear ? 0.5f : 0.0f);
  const VF fixed = fset(65536.0f);
  VI s[N], t[N], maskU[N], maskV[N], i0[N], j0[N], row0[N];
  int shift[N];
  eachOf<N>([&](int k) __attribute__((always_inline)) {
    s[k] = ftrunc(fmul(fsub(fmul(turnFractions(u[k]), fset(l[k]->fw)), offset), fixed));
  });
  eachOf<N>([&](int k) __attribute__((always_inline)) {
    t[k] = ftrunc(fmul(fsub(fmul(turnFractions(v[k]), fset(l[k]->fh)), offset), fixed));
  });
  eachOf<N>([&](int k) __attribute__((always_inline)) {
    maskU[k] = iset(l[k]->maskU);
    maskV[k] = iset(l[k]->maskV);
    shift[k] = std::countr_zero(static_cast<uint32_t>(l[k]->width));
    i0[k] = iand(israi32<16>(s[k]), maskU[k]);
    j0[k] = iand(israi32<16>(t[k]), maskV[k]);
    row0[k] = isll32(j0[k], shift[k]);
  });
  if (!linear) {
    // Point taps: the bilinear blend with weights 0 is the texel itself.
    eachOf<N>([&](int k) __attribute__((always_inline)) {
      texel[k] = _mm256_i32gather_epi32(reinterpret_cast<const int*>(l[k]->pixels),
                                        iadd32(row0[k], i0[k]), 4);
    });
    return;
  }
  const VI oneI = iset(1);
  const VI byte = iset(0xFF);
  Corners c[N];
  eachOf<N>([&](int k) __attribute__((always_inline)) {
    c[k] =
        gatherCorners(l[k]->pixels, row0[k], isll32(iand(iadd32(j0[k], oneI), maskV[k]), shift[k]),
                      i0[k], iand(iadd32(i0[k], oneI), maskU[k]));
  });
  eachOf<N>([&](int k) __attribute__((always_inline)) {
    texel[k] = blendCorners(c[k], iand(israi32<8>(s[k]), byte), iand(israi32<8>(t[k]), byte));
  });
}

// The texels of a register of pixels read from level l with one filter.
TOZZIMAR_ALWAYS_INLINE VI texelsOnLevel(const LevelView& l, bool linear, VF u, VF v) {
  const LevelView* const levels[1] = {&l};
  const VF us[1] = {u}, vs[1] = {v};
  VI texel[1];
  texelsOnLevels<1>(levels, linear, us, vs, texel);
  return texel[0];
}

// texelsOnLevels for two registers, into texel0 and texel1.
TOZZIMAR_ALWAYS_INLINE void texelsOnLevels(const LevelView& l0, const LevelView& l1, bool linear,
                                           VF u0, VF v0, VF u1, VF v1, VI& texel0, VI& texel1) {
  const LevelView* const levels[2] = {&l0, &l1};
  const VF us[2] = {u0, u1}, vs[2] = {v0, v1};
  VI texel[2];
  texelsOnLevels<2>(levels, linear, us, vs, texel);
  texel0 = texel[0];
  texel1 = texel[1];
}

// The texels of a register of pixels at texture coordinates u, v with
// rho^2, of a power-of-two texture read from one level: tapPass and
// texelPass in registers where the register's pixels share a level and a
// filter, else those passes themselves for this register.
// `guess` as texelsAtTwo has it.
TOZZIMAR_ALWAYS_INLINE VI texelsAt(const StateRecord& st, VF u, VF v, VF rho2, int& guess) {
  const VF one = fset(1.0f);
  const VI level = levelsFor<RegisterLanes>(st, rho2);
  if (st.minLinear == st.magLinear) {
    if (iall(ieq32(level, iset(guess)))) return texelsOnLevel(st.levels[guess], st.minLinear, u, v);
    guess = ifirst(level);
  }
  const int first = ifirst(level);
  const int minifying = fmask(fgt(rho2, one));
  const bool sameFilter = st.minLinear == st.magLinear || minifying == 0 || minifying == 0xFF;
  const bool sameLevel = iall(ieq32(level, iset(first)));
  if (!sameFilter || (!sameLevel && st.levelCount > kLaneLevels)) {
    return texelsApart(st, u, v, rho2);
  }
  const bool linear = (minifying & 1) ? st.minLinear : st.magLinear;
  const VF offset = fset(linear ? 0.5f : 0.0f);
  const VF fixed = fset(65536.0f);
  const VI oneI = iset(1);
  const VI byte = iset(0xFF);
  if (!sameLevel) {
    // Each lane's level's sides looked up in the record's tables, and its
    // texels by their addresses.
    auto table = [&](const int32_t* t) { return _mm256_permutevar8x32_epi32(iload(t), level); };
    const VF fw = _mm256_permutevar8x32_ps(fload(st.levelFw), level);
    const VF fh = _mm256_permutevar8x32_ps(fload(st.levelFh), level);
    const VI s = ftrunc(fmul(fsub(fmul(turnFractions(u), fw), offset), fixed));
    const VI t = ftrunc(fmul(fsub(fmul(turnFractions(v), fh), offset), fixed));
    const VI maskU = table(st.levelMaskU);
    const VI maskV = table(st.levelMaskV);
    const VI shift = table(st.levelShift);
    const VI i0 = iand(israi32<16>(s), maskU);
    const VI j0 = iand(israi32<16>(t), maskV);
    const VI row0 = _mm256_sllv_epi32(j0, shift);
    if (!linear) return texelsOfLevels(st, level, iadd32(row0, i0));
    const VI i1 = iand(iadd32(i0, oneI), maskU);
    const VI row1 = _mm256_sllv_epi32(iand(iadd32(j0, oneI), maskV), shift);
    return blendCorners(cornersOfLevels(st, level, row0, row1, i0, i1), iand(israi32<8>(s), byte),
                        iand(israi32<8>(t), byte));
  }
  return texelsOnLevel(st.levels[first], linear, u, v);
}

// texelsAt with level 0 guessed.
TOZZIMAR_ALWAYS_INLINE VI texelsAt(const StateRecord& st, VF u, VF v, VF rho2) {
  int guess = 0;
  return texelsAt(st, u, v, rho2, guess);
}

// texelsAt for two registers of pixels at once. `guess` is the level the
// last registers of the span read: where one filter serves every rho^2 and
// all these pixels read that level too, their texels' addresses do not wait
// for rho^2 and the level (only the check of the guess does, a branch
// seldom taken), else the guess becomes the level they read.
TOZZIMAR_ALWAYS_INLINE void texelsAtTwo(const StateRecord& st, VF u0, VF v0, VF rho0, VF u1, VF v1,
                                        VF rho1, VI& texel0, VI& texel1, int& guess) {
  const VF one = fset(1.0f);
  const VI level0 = levelsFor<RegisterLanes>(st, rho0), level1 = levelsFor<RegisterLanes>(st, rho1);
  if (st.minLinear == st.magLinear) {
    const VI g = iset(guess);
    if (iall(iand(ieq32(level0, g), ieq32(level1, g)))) {
      const LevelView& l = st.levels[guess];
      texelsOnLevels(l, l, st.minLinear, u0, v0, u1, v1, texel0, texel1);
      return;
    }
    guess = ifirst(level1);
  }
  const int first0 = ifirst(level0), first1 = ifirst(level1);
  const int minifying0 = fmask(fgt(rho0, one)), minifying1 = fmask(fgt(rho1, one));
  const bool linear0 = (minifying0 & 1) ? st.minLinear : st.magLinear;
  const bool linear1 = (minifying1 & 1) ? st.minLinear : st.magLinear;
  const bool together = (st.minLinear == st.magLinear ||
                         ((minifying0 == 0 || minifying0 == 0xFF) &&
                          (minifying1 == 0 || minifying1 == 0xFF) && linear0 == linear1)) &&
                        iall(ieq32(level0, iset(first0))) && iall(ieq32(level1, iset(first1)));
  if (!together) {
    texel0 = texelsAt(st, u0, v0, rho0, guess);
    texel1 = texelsAt(st, u1, v1, rho1, guess);
    return;
  }
  texelsOnLevels(st.levels[first0], st.levels[first1], linear0, u0, v0, u1, v1, texel0, texel1);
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

// drawSpan for the replace and add blends with the texels of power-of-two
// textures of one level (or stepped, or none), a register of pixels at a
// time from depth test to colour, each by the same operations as drawSpan's
// passes: no chunk arrays, the last register's lanes past xr masked, and no
// texels looked up for a register whose pixels all fail the depth test.
// Longer than a screen or two: it is the hot loop, and its steps are
// lambdas over one set of values (the row's, the stepped sampler's) that
// one function lets the compiler keep in registers. Its rules are the
// shared stages (stages_tmp.h) and the lane layer; what is its own is the
// order.
template <int kSampler, bool kPersp, int kZ, int kBlend>
void drawSpanLanes(const SpanArgs& args, int xl, int xr) {
  const Shade& sh = *args.shade;
  const StateRecord& st = *args.state;
  uint32_t* const colour = args.colour;
  float* const depth = args.depth;
  const RowValues& r = args.row;
  [[maybe_unused]] const LevelView* level = nullptr;
  // The stepped positions of pixels 0 .. 3 and 4 .. 7 of a register in
  // 64-bit lanes, each moved eight steps at a time: every position is the
  // one the pixel-by-pixel stepping reaches.
  [[maybe_unused]] __m256i sLo, sHi, tLo, tHi, sStep8, tStep8, sEnds, tEnds;
  if constexpr (kSampler == kSteppedTexture) {
    level = &st.levels[sh.level];
    const __m128i at = steppedAt(sh, *level, args.y, xl);
    const __m128i ends = _mm_slli_epi64(
        _mm_cvtepi32_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&level->width))), 24);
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
  const VF rz = fset(r.z), zx = fset(sh.zx);
  // The depth test of eight pixels from x0: the drawn ones' bits.
  auto depthTest = [&](int x0) __attribute__((always_inline)) {
    uint32_t drawn = 0xFF;
    if constexpr (kZ != kZOff) {
      const VF fx = fadd(fset(static_cast<float>(x0 - sh.ox)), fiota());
      drawn = depthStage<RegisterLanes, kZ == kZTestWrite>(rz, zx, fx, depth + x0);
    }
    return drawn;
  };
  // 1/q of eight pixels at fx (1 where there is no perspective).
  auto reciprocal = [&](VF fx) __attribute__((always_inline)) {
    if constexpr (kPersp) return reciprocalStage<RegisterLanes>(sh, r, fx);
    return fset(1.0f);
  };
  // The texture coordinates and rho^2 of eight pixels at fx, with their
  // reciprocal w.
  auto coordinates = [&](VF fx, VF & w, VF & u, VF & v, VF & rho2) __attribute__((always_inline)) {
    texCoordStage<RegisterLanes, kPersp>(sh, st, r, fx, w, u, v, rho2);
  };
  // The colours of eight whole pixels from x0 with their texels, blended
  // into the frame where `drawn`.
  auto shadeWhole = [&](int x0, VF fx, VF w, VI texel, uint32_t drawn)
      __attribute__((always_inline)) {
    const VI diffuse = diffuseStage<RegisterLanes>(sh, r, fx, w);
    const VI c = specularStage<RegisterLanes>(
        sh, r, combineStage<RegisterLanes>(texel, diffuse, sh.whiteDiffuse), fx, w);
    blendStage<RegisterLanes, kBlend>(colour + x0, c, drawn, true);
  };
  int from = xl;
  if constexpr (kSampler == kPixelTexture && kBlend != kKeep) {
    // Two whole registers at a time, their steps side by side.
    int guess = 0;
    for (; from + 2 * kLanes - 1 <= xr; from += 2 * kLanes) {
      const int x1 = from + kLanes;
      const uint32_t drawn0 = depthTest(from);
      const uint32_t drawn1 = depthTest(x1);
      const VF fx0 = fadd(fset(static_cast<float>(from - sh.ox)), fiota());
      const VF fx1 = fadd(fset(static_cast<float>(x1 - sh.ox)), fiota());
      VF w0, u0, v0, rho0, w1, u1, v1, rho1;
      if (drawn0 != 0 && drawn1 != 0) {
        coordinates(fx0, w0, u0, v0, rho0);
        coordinates(fx1, w1, u1, v1, rho1);
        VI texel0, texel1;
        texelsAtTwo(st, u0, v0, rho0, u1, v1, rho1, texel0, texel1, guess);
        shadeWhole(from, fx0, w0, texel0, drawn0);
        shadeWhole(x1, fx1, w1, texel1, drawn1);
      } else if (drawn0 != 0) {
        coordinates(fx0, w0, u0, v0, rho0);
        shadeWhole(from, fx0, w0, texelsAt(st, u0, v0, rho0, guess), drawn0);
      } else if (drawn1 != 0) {
        coordinates(fx1, w1, u1, v1, rho1);
        shadeWhole(x1, fx1, w1, texelsAt(st, u1, v1, rho1, guess), drawn1);
      }
    }
  }
  if constexpr (kSampler == kSteppedTexture && kBlend != kKeep) {
    // Two whole registers at a time, their texel steps side by side.
    const VI width = iset(level->width);
    const VI byte = iset(0xFF);
    for (; from + 2 * kLanes - 1 <= xr; from += 2 * kLanes) {
      const int x1 = from + kLanes;
      const uint32_t drawn0 = depthTest(from);
      const uint32_t drawn1 = depthTest(x1);
      const VI su0 = indexAndWeight(sLo, sHi), tv0 = indexAndWeight(tLo, tHi);
      const __m256i sLo1 = advanceSteps(sLo, sStep8, sEnds);
      const __m256i sHi1 = advanceSteps(sHi, sStep8, sEnds);
      const __m256i tLo1 = advanceSteps(tLo, tStep8, tEnds);
      const __m256i tHi1 = advanceSteps(tHi, tStep8, tEnds);
      const VI su1 = indexAndWeight(sLo1, sHi1), tv1 = indexAndWeight(tLo1, tHi1);
      sLo = advanceSteps(sLo1, sStep8, sEnds);
      sHi = advanceSteps(sHi1, sStep8, sEnds);
      tLo = advanceSteps(tLo1, tStep8, tEnds);
      tHi = advanceSteps(tHi1, tStep8, tEnds);
      if ((drawn0 | drawn1) == 0) continue;
      const VI ii0 = isrli32<8>(su0), jj0 = isrli32<8>(tv0);
      const VI ii1 = isrli32<8>(su1), jj1 = isrli32<8>(tv1);
      const VI row00 = _mm256_mullo_epi32(jj0, width), row01 = _mm256_mullo_epi32(jj1, width);
      VI texel0, texel1;
      if (sh.linear) {
        const Corners c0 = steppedCorners(*level, ii0, jj0, kLanes);
        const Corners c1 = steppedCorners(*level, ii1, jj1, kLanes);
        texel0 = blendCorners(c0, iand(su0, byte), iand(tv0, byte));
        texel1 = blendCorners(c1, iand(su1, byte), iand(tv1, byte));
      } else {
        const int* base = reinterpret_cast<const int*>(level->pixels);
        texel0 = _mm256_i32gather_epi32(base, iadd32(row00, ii0), 4);
        texel1 = _mm256_i32gather_epi32(base, iadd32(row01, ii1), 4);
      }
      const VF one = fset(1.0f);
      if (drawn0 != 0) {
        shadeWhole(from, fadd(fset(static_cast<float>(from - sh.ox)), fiota()), one, texel0,
                   drawn0);
      }
      if (drawn1 != 0) {
        shadeWhole(x1, fadd(fset(static_cast<float>(x1 - sh.ox)), fiota()), one, texel1, drawn1);
      }
    }
  }
  // The registers left: whole ones with more pixels after them, then the
  // last (1 .. 8 pixels, its lanes past xr masked), after which nothing is
  // stepped on.
  // The depth test of the n pixels from x0 (n < 8 only in the last
  // register): the drawn ones' bits.
  auto testDepth = [&](int x0, VF fx, int n, bool last) __attribute__((always_inline)) {
    uint32_t bits = last ? (1u << n) - 1 : 0xFFu;
    // Lanes past xr are outside `bits`: not read, not tested, not written.
    if constexpr (kZ != kZOff) {
      bits = depthStage<RegisterLanes, kZ == kZTestWrite>(rz, zx, fx, depth + x0, bits);
    }
    (void)fx;
    return bits;
  };
  // The colours of the pixels from x0 with their texels, blended into the
  // frame where `bits`.
  auto finish = [&](int x0, VF fx, VF w, [[maybe_unused]] VI texel, uint32_t bits, bool last)
      __attribute__((always_inline)) {
    const VI diffuse = diffuseStage<RegisterLanes>(sh, r, fx, w);
    VI c = diffuse;
    if constexpr (kSampler != kNoTexture) {
      c = combineStage<RegisterLanes>(texel, diffuse, sh.whiteDiffuse);
    }
    c = specularStage<RegisterLanes>(sh, r, c, fx, w);
    // The last register's lanes past xr are neither read nor written.
    blendStage<RegisterLanes, kBlend>(colour + x0, c, bits, !last);
  };
  auto shadeRegister = [&](int x0, int n, bool last) __attribute__((always_inline)) {
    const VF fx = fadd(fset(static_cast<float>(x0 - sh.ox)), fiota());
    const uint32_t bits = testDepth(x0, fx, n, last);
    if constexpr (kBlend == kKeep) return;
    [[maybe_unused]] VI su, tv;
    if constexpr (kSampler == kSteppedTexture) {
      su = indexAndWeight(sLo, sHi);
      tv = indexAndWeight(tLo, tHi);
      if (!last) {
        sLo = advanceSteps(sLo, sStep8, sEnds);
        sHi = advanceSteps(sHi, sStep8, sEnds);
        tLo = advanceSteps(tLo, tStep8, tEnds);
        tHi = advanceSteps(tHi, tStep8, tEnds);
      }
    }
    if (bits == 0) return;
    VF w = reciprocal(fx);
    VI texel = izero();
    if constexpr (kSampler == kPixelTexture) {
      VF u, v, rho2;
      coordinates(fx, w, u, v, rho2);
      texel = texelsAt(st, u, v, rho2);
    } else if constexpr (kSampler == kSteppedTexture) {
      const VI byte = iset(0xFF);
      const VI ii = isrli32<8>(su);
      const VI jj = isrli32<8>(tv);
      const VI width = iset(level->width);
      const int* base = reinterpret_cast<const int*>(level->pixels);
      if (sh.linear) {
        texel = blendCorners(steppedCorners(*level, ii, jj, n), iand(su, byte), iand(tv, byte));
      } else {
        texel = _mm256_i32gather_epi32(base, iadd32(_mm256_mullo_epi32(jj, width), ii), 4);
      }
    }
    finish(x0, fx, w, texel, bits, last && n < kLanes);
  };
  int x0 = from;
  if constexpr (kSampler == kPixelTexture && kBlend != kKeep) {
    // Nine to fifteen pixels left: a whole register and the last one side
    // by side, as in the loop above.
    if (x0 + kLanes <= xr) {
      const int x1 = x0 + kLanes;
      const VF fx0 = fadd(fset(static_cast<float>(x0 - sh.ox)), fiota());
      const VF fx1 = fadd(fset(static_cast<float>(x1 - sh.ox)), fiota());
      const uint32_t drawn0 = testDepth(x0, fx0, kLanes, false);
      const uint32_t drawn1 = testDepth(x1, fx1, xr - x1 + 1, true);
      VF w0, u0, v0, rho0, w1, u1, v1, rho1;
      if (drawn0 != 0 && drawn1 != 0) {
        coordinates(fx0, w0, u0, v0, rho0);
        coordinates(fx1, w1, u1, v1, rho1);
        VI texel0, texel1;
        int guess = 0;  // as texelsAt guesses for a lone register
        texelsAtTwo(st, u0, v0, rho0, u1, v1, rho1, texel0, texel1, guess);
        finish(x0, fx0, w0, texel0, drawn0, false);
        finish(x1, fx1, w1, texel1, drawn1, true);
      } else if (drawn0 != 0) {
        coordinates(fx0, w0, u0, v0, rho0);
        finish(x0, fx0, w0, texelsAt(st, u0, v0, rho0), drawn0, false);
      } else if (drawn1 != 0) {
        coordinates(fx1, w1, u1, v1, rho1);
        finish(x1, fx1, w1, texelsAt(st, u1, v1, rho1), drawn1, true);
      }
      return;
    }
  }
  for (; x0 + kLanes <= xr; x0 += kLanes) shadeRegister(x0, kLanes, false);
  if (x0 <= xr) shadeRegister(x0, xr - x0 + 1, true);
}
