// The texture passes of a chunk of pixels: where each pixel's texels are
// (its taps, from its texture coordinates and rho^2) and the bilinear blend
// of them, a register of pixels at a time where the instruction set allows,
// by the same operations as one pixel at a time (sampling.h).
//
// A template, not a header: it is included once for each of the three
// builds inside that build's namespace (spans_build_tmp.h), after
// lanes_tmp.h and stages_tmp.h, with TOZZIMAR_SPAN_AVX2 and
// TOZZIMAR_SPAN_AVX512 set to 1 or 0; it has no include guard and includes
// nothing.

#if !defined(TOZZIMAR_SPAN_AVX2) || !defined(TOZZIMAR_SPAN_AVX512)
#error "texel_passes_tmp.h is a template: include it inside a build's namespace (spans_build_tmp.h)"
#endif

#if defined(__SSE2__)

// turnFraction, a register at a time: u - floor(u), 0 where |u| >= 2^23 or
// u is not a number.
TOZZIMAR_ALWAYS_INLINE VF turnFractionLanes(VF u) {
  const VF valid = flt(fandnot(fset(-0.0f), u), fset(8388608.0f));
  VF whole = ifloat(ftrunc(u));
  whole = fsub(whole, fand(fgt(whole, u), fset(1.0f)));
  return fand(fsub(u, whole), valid);
}

// texelFixed of turnFraction(u), a register at a time, on sides of `size`.
TOZZIMAR_ALWAYS_INLINE VI texelFixedLanes(VF u, VF size, VF offset) {
  return ftrunc(fmul(fsub(fmul(turnFractionLanes(u), size), offset), fset(65536.0f)));
}

// Rows of 2^shift texels: one shift for the register, or (AVX2) one a lane.
TOZZIMAR_ALWAYS_INLINE VI shiftLeft(VI a, int shift) {
  return isll32(a, shift);
}
#if TOZZIMAR_SPAN_AVX2
TOZZIMAR_ALWAYS_INLINE VI shiftLeft(VI a, VI shift) {
  return _mm256_sllv_epi32(a, shift);
}
#endif

// Taps i .. i + kLanes - 1 of power-of-two levels by makeTap's rule with
// one filter, from the pixels' coordinates at uv and vv: each lane's level
// has the sides fw x fh, the masks maskU and maskV (the wrap) and rows of
// 2^shift texels.
template <class Shift>
TOZZIMAR_ALWAYS_INLINE void storeTaps(const float* uv, const float* vv, VF fw, VF fh, VI maskU,
                                      VI maskV, Shift shift, bool linear, Taps& taps, int i) {
  const VF offset = fset(linear ? 0.5f : 0.0f);
  const VI s = texelFixedLanes(fload(uv + i), fw, offset);
  const VI t = texelFixedLanes(fload(vv + i), fh, offset);
  const VI i0 = iand(israi32<16>(s), maskU);
  const VI j0 = iand(israi32<16>(t), maskV);
  const VI row0 = shiftLeft(j0, shift);
  istore(taps.i0 + i, i0);
  istore(taps.row0 + i, row0);
  if (linear) {
    const VI oneI = iset(1);
    const VI byte = iset(0xFF);
    istore(taps.i1 + i, iand(iadd32(i0, oneI), maskU));
    istore(taps.row1 + i, shiftLeft(iand(iadd32(j0, oneI), maskV), shift));
    istore(taps.fu + i, iand(israi32<8>(s), byte));
    istore(taps.fv + i, iand(israi32<8>(t), byte));
  } else {
    istore(taps.i1 + i, i0);
    istore(taps.row1 + i, row0);
    istore(taps.fu + i, izero());
    istore(taps.fv + i, izero());
  }
}

// A register of taps all on level l.
TOZZIMAR_ALWAYS_INLINE void levelTaps(const LevelView& l, const float* uv, const float* vv,
                                      bool linear, Taps& taps, int i) {
  storeTaps(uv, vv, fset(l.fw), fset(l.fh), iset(l.maskU), iset(l.maskV),
            std::countr_zero(static_cast<uint32_t>(l.width)), linear, taps, i);
  for (int k = 0; k < kLanes; ++k) taps.base[i + k] = l.pixels;
}

#if TOZZIMAR_SPAN_AVX2
// A register of taps on each lane's own level (one of the first
// kLaneLevels): its sides looked up in the record's tables.
TOZZIMAR_ALWAYS_INLINE void levelsTaps(const StateRecord& st, VI level, const float* uv,
                                       const float* vv, bool linear, Taps& taps, int i) {
  auto table = [&](const int32_t* t) {
    return _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t)),
                                       level);
  };
  storeTaps(uv, vv, _mm256_permutevar8x32_ps(_mm256_loadu_ps(st.levelFw), level),
            _mm256_permutevar8x32_ps(_mm256_loadu_ps(st.levelFh), level), table(st.levelMaskU),
            table(st.levelMaskV), table(st.levelShift), linear, taps, i);
  alignas(32) int32_t levels[kLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(levels), level);
  for (int k = 0; k < kLanes; ++k) taps.base[i + k] = st.levels[levels[k]].pixels;
}
#endif

#endif

// The taps of a chunk. With SSE2 and power-of-two sides, a register of
// pixels that read the same level with the same filter is done at once
// (levelTaps), and with AVX2 also one whose pixels read different levels
// with the same filter (levelsTaps); any other register a pixel at a time.
void tapPass(const StateRecord& st, const float* uv, const float* vv, const float* rhov, int n,
             Taps& taps) {
#if defined(__SSE2__)
  if (st.powerOfTwo) {
    const VF one = fset(1.0f);
    const int allLanes = (1 << kLanes) - 1;
    for (int i = 0; i < n; i += kLanes) {
      const VF rho2 = fload(rhov + i);
      const VI level = levelsFor<RegisterLanes>(st, rho2);
      const int first = ifirst(level);
      const int minifying = fmask(fgt(rho2, one));
      const bool sameFilter =
          st.minLinear == st.magLinear || minifying == 0 || minifying == allLanes;
      const bool sameLevel = iall(ieq32(level, iset(first)));
      const bool linear = (minifying & 1) ? st.minLinear : st.magLinear;
#if TOZZIMAR_SPAN_AVX2
      if (sameFilter && !sameLevel && st.levelCount <= kLaneLevels) {
        levelsTaps(st, level, uv, vv, linear, taps, i);
        continue;
      }
#endif
      if (!sameFilter || !sameLevel) {
        for (int k = i; k < std::min(n, i + kLanes); ++k) {
          makeTap(st, uv[k], vv[k], rhov[k], taps, k);
        }
        continue;
      }
      levelTaps(st.levels[first], uv, vv, linear, taps, i);
    }
    return;
  }
#endif
  for (int k = 0; k < n; ++k) makeTap(st, uv[k], vv[k], rhov[k], taps, k);
}

#if TOZZIMAR_SPAN_AVX2

// bilinearRows for taps k and k + 1 at once, one pixel in each 128-bit half
// of the registers, by the same operations.
TOZZIMAR_ALWAYS_INLINE void bilinearTwo(const Taps& taps, int k, uint32_t* texels) {
  auto pair = [&](int m, const int32_t* rows) {
    const uint32_t* row = taps.base[m] + rows[m];
    const int32_t a = taps.i0[m];
    const int32_t b = taps.i1[m];
    return b == a + 1 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + a))
                      : _mm_set_epi32(0, 0, static_cast<int>(row[b]), static_cast<int>(row[a]));
  };
  const __m256i top =
      _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(pair(k, taps.row0), pair(k + 1, taps.row0)));
  const __m256i bottom =
      _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(pair(k, taps.row1), pair(k + 1, taps.row1)));
  const __m256i round = _mm256_set1_epi16(128);
  const __m256i full = _mm256_set1_epi16(256);
  const __m256i fvs = _mm256_setr_m128i(_mm_set1_epi16(static_cast<int16_t>(taps.fv[k])),
                                        _mm_set1_epi16(static_cast<int16_t>(taps.fv[k + 1])));
  auto columnWeights = [](int32_t fu) {
    const __m128i f = _mm_set1_epi16(static_cast<int16_t>(fu));
    return _mm_unpacklo_epi64(_mm_sub_epi16(_mm_set1_epi16(256), f), f);
  };
  const __m256i fus = _mm256_setr_m128i(columnWeights(taps.fu[k]), columnWeights(taps.fu[k + 1]));
  __m256i col = _mm256_add_epi16(_mm256_mullo_epi16(top, _mm256_sub_epi16(full, fvs)),
                                 _mm256_mullo_epi16(bottom, fvs));
  col = _mm256_srli_epi16(_mm256_add_epi16(col, round), 8);
  __m256i p = _mm256_mullo_epi16(col, fus);
  p = _mm256_add_epi16(p, _mm256_srli_si256(p, 8));
  p = _mm256_srli_epi16(_mm256_add_epi16(p, round), 8);
  p = _mm256_packus_epi16(p, p);
  texels[k] = static_cast<uint32_t>(_mm256_cvtsi256_si32(p));
  texels[k + 1] = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(p, 1)));
}

// (a (256 - f) + b f + 128) >> 8 per 16-bit lane, for a and b of 0 .. 255
// and f of 0 .. 255 given as f128 = 128 f: that is a + ((b - a) f + 128) >> 8
// (a 256 taken out of the sum), and the shifted product is mulhrs's
// ((b - a) 128 f + 2^14) >> 15, every term within 16 signed bits. Three
// operations where the sum of two products takes five.
TOZZIMAR_ALWAYS_INLINE __m256i blendLanes(__m256i a, __m256i b, __m256i f128) {
  return _mm256_add_epi16(a, _mm256_mulhrs_epi16(_mm256_sub_epi16(b, a), f128));
}

// One half of bilinearLanes: pixels 0, 1, 4, 5 (`high` false) or 2, 3, 6, 7,
// with the weights as blendLanes takes them.
TOZZIMAR_ALWAYS_INLINE __m256i bilinearHalf(__m256i tl, __m256i tr, __m256i bl, __m256i br,
                                            __m256i fv, __m256i fu, bool high) {
  const __m256i zero = _mm256_setzero_si256();
  auto unpack = [&](__m256i t) {
    return high ? _mm256_unpackhi_epi8(t, zero) : _mm256_unpacklo_epi8(t, zero);
  };
  auto spread = [&](__m256i w) {
    return high ? _mm256_unpackhi_epi32(w, w) : _mm256_unpacklo_epi32(w, w);
  };
  const __m256i v = spread(fv);
  const __m256i left = blendLanes(unpack(tl), unpack(bl), v);
  const __m256i right = blendLanes(unpack(tr), unpack(br), v);
  return blendLanes(left, right, spread(fu));
}

// The four texels of eight bilinear taps, by corner.
struct Corners {
  __m256i tl, tr, bl, br;
};

// The corners of eight taps of one level.
TOZZIMAR_ALWAYS_INLINE Corners gatherCorners(const uint32_t* level, __m256i row0, __m256i row1,
                                             __m256i i0, __m256i i1) {
  const int* base = reinterpret_cast<const int*>(level);
  Corners c;
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(i1, _mm256_add_epi32(i0, _mm256_set1_epi32(1)))) ==
      -1) {
    // No tap wraps at the right edge: each pixel's two texels of a row are
    // neighbours, gathered as one 64-bit pair (half the gathered elements).
    // The pairs of pixels 0, 1, 4, 5 go to one register and 2, 3, 6, 7 to
    // the other, so that taking the left and the right texels out of them
    // leaves pixels 0 .. 7 in order.
    // Always inlined: a call to it (which a large span routine may get)
    // costs the register spans 2 to 3 % of their instructions.
    auto pairs = [&](__m256i row, __m256i & left, __m256i & right) __attribute__((always_inline)) {
      const __m256i at = _mm256_permute4x64_epi64(_mm256_add_epi32(row, i0), 0xD8);
      const auto* b64 = reinterpret_cast<const long long*>(base);
      const __m256 a =
          _mm256_castsi256_ps(_mm256_i32gather_epi64(b64, _mm256_castsi256_si128(at), 4));
      const __m256 b =
          _mm256_castsi256_ps(_mm256_i32gather_epi64(b64, _mm256_extracti128_si256(at, 1), 4));
      left = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
      right = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    };
    pairs(row0, c.tl, c.tr);
    pairs(row1, c.bl, c.br);
  } else {
    c.tl = _mm256_i32gather_epi32(base, _mm256_add_epi32(row0, i0), 4);
    c.tr = _mm256_i32gather_epi32(base, _mm256_add_epi32(row0, i1), 4);
    c.bl = _mm256_i32gather_epi32(base, _mm256_add_epi32(row1, i0), 4);
    c.br = _mm256_i32gather_epi32(base, _mm256_add_epi32(row1, i1), 4);
  }
  return c;
}

#if TOZZIMAR_SPAN_AVX512
// Each of eight pixels' weights (the low half of its 32-bit lane) in the
// four 16-bit lanes of its channels, as blendCornerWords has them.
TOZZIMAR_ALWAYS_INLINE __m512i spreadWeights(__m256i f) {
  alignas(64) static constexpr int16_t kPick[32] = {0,  0,  0,  0,  2,  2,  2,  2,  4,  4,  4,
                                                    4,  6,  6,  6,  6,  8,  8,  8,  8,  10, 10,
                                                    10, 10, 12, 12, 12, 12, 14, 14, 14, 14};
  return _mm512_permutexvar_epi16(_mm512_load_si512(kPick), _mm512_maskz_broadcast_i64x4(0xFF, f));
}

// blendLanes on 32 16-bit lanes.
TOZZIMAR_ALWAYS_INLINE __m512i blendWords(__m512i a, __m512i b, __m512i f128) {
  return _mm512_add_epi16(a, _mm512_mulhrs_epi16(_mm512_sub_epi16(b, a), f128));
}

// blendCorners with the channels of all eight pixels in one register of
// 16-bit lanes, in pixel order: the same blends, in half the operations.
TOZZIMAR_ALWAYS_INLINE __m512i blendCornerWords(const Corners& c, __m256i fu, __m256i fv) {
  const __m512i v = spreadWeights(_mm256_slli_epi32(fv, 7));
  const __m512i u = spreadWeights(_mm256_slli_epi32(fu, 7));
  const __m512i left = blendWords(_mm512_cvtepu8_epi16(c.tl), _mm512_cvtepu8_epi16(c.bl), v);
  const __m512i right = blendWords(_mm512_cvtepu8_epi16(c.tr), _mm512_cvtepu8_epi16(c.br), v);
  return blendWords(left, right, u);
}
#endif

// bilinearRows for eight taps' corners, with the same results: the left
// column's and the right column's blend of the two rows, then the blend of
// the two columns, each rounded as there (blendLanes).
TOZZIMAR_ALWAYS_INLINE __m256i blendCorners(const Corners& c, __m256i fu, __m256i fv) {
#if TOZZIMAR_SPAN_AVX512
  // Every blended channel is at most 255: narrowing is packing.
  return _mm512_maskz_cvtepi16_epi8(~0u, blendCornerWords(c, fu, fv));
#endif
  // Each weight, times 128 (as blendLanes takes it), in both 16-bit halves
  // of its lane, then spread over the four channels of its pixel as the
  // unpacked texels hold them.
  const __m256i fv2 = _mm256_or_si256(_mm256_slli_epi32(fv, 7), _mm256_slli_epi32(fv, 23));
  const __m256i fu2 = _mm256_or_si256(_mm256_slli_epi32(fu, 7), _mm256_slli_epi32(fu, 23));
  const __m256i lo = bilinearHalf(c.tl, c.tr, c.bl, c.br, fv2, fu2, false);
  const __m256i hi = bilinearHalf(c.tl, c.tr, c.bl, c.br, fv2, fu2, true);
  return _mm256_packus_epi16(lo, hi);
}

// bilinearRows for eight taps of one level.
TOZZIMAR_ALWAYS_INLINE __m256i bilinearLanes(const uint32_t* level, __m256i row0, __m256i row1,
                                             __m256i i0, __m256i i1, __m256i fu, __m256i fv) {
  return blendCorners(gatherCorners(level, row0, row1, i0, i1), fu, fv);
}

// bilinearLanes for taps k .. k + 7 of a chunk, all of one level.
TOZZIMAR_ALWAYS_INLINE void bilinearEight(const Taps& taps, int k, uint32_t* texels) {
  auto load = [&](const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
  };
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(texels + k),
                      bilinearLanes(taps.base[k], load(taps.row0), load(taps.row1), load(taps.i0),
                                    load(taps.i1), load(taps.fu), load(taps.fv)));
}

#endif

// The texels of a chunk's taps.
TOZZIMAR_ALWAYS_INLINE void texelPass(const Taps& taps, int n, uint32_t* texels) {
  int i = 0;
#if TOZZIMAR_SPAN_AVX2
  for (; i + 8 <= n; i += 8) {
    const uint32_t* level = taps.base[i];
    bool oneLevel = true;
    for (int k = 1; k < 8; ++k) oneLevel &= taps.base[i + k] == level;
    if (oneLevel) {
      bilinearEight(taps, i, texels);
    } else {
      for (int k = i; k < i + 8; k += 2) bilinearTwo(taps, k, texels);
    }
  }
  for (; i + 2 <= n; i += 2) bilinearTwo(taps, i, texels);
#endif
  for (; i < n; ++i) {
    const uint32_t* base = taps.base[i];
    texels[i] = bilinearRows(base + taps.row0[i], base + taps.row1[i], taps.i0[i], taps.i1[i],
                             static_cast<uint32_t>(taps.fu[i]), static_cast<uint32_t>(taps.fv[i]));
  }
}
