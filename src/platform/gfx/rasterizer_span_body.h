// The span routines' bodies, included once for each instruction set the
// rasterizer is built for, inside a namespace of that set's own
// (rasterizer_spans.cpp): with TOZZIMAR_SPAN_AVX2 set to 1 they are compiled
// for AVX2 and take eight pixels at a time where they can, else SSE2 and
// four. Both give the same pixels, bit for bit: each lane does the same
// operations in the same order as one pixel at a time does.
//
// Not a header of its own: it has no include guard and includes nothing.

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

// The lanes of one register: eight pixels with AVX2, four with SSE2, and
// the few operations the passes below use on them. Each is one instruction
// that does per lane what the one-pixel code does (packing and unpacking
// work within 128-bit halves under AVX2, which the passes allow for).
#if TOZZIMAR_SPAN_AVX2
inline constexpr int kLanes = 8;
using VF = __m256;
using VI = __m256i;
TOZZIMAR_ALWAYS_INLINE VF fset(float x) {
  return _mm256_set1_ps(x);
}
TOZZIMAR_ALWAYS_INLINE VF fiota() {
  return _mm256_set_ps(7, 6, 5, 4, 3, 2, 1, 0);
}
TOZZIMAR_ALWAYS_INLINE VF fload(const float* p) {
  return _mm256_loadu_ps(p);
}
TOZZIMAR_ALWAYS_INLINE void fstore(float* p, VF v) {
  _mm256_storeu_ps(p, v);
}
TOZZIMAR_ALWAYS_INLINE VF fadd(VF a, VF b) {
  return _mm256_add_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fsub(VF a, VF b) {
  return _mm256_sub_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fmul(VF a, VF b) {
  return _mm256_mul_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fdiv(VF a, VF b) {
  return _mm256_div_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fmax(VF a, VF b) {
  return _mm256_max_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fand(VF a, VF b) {
  return _mm256_and_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fandnot(VF a, VF b) {
  return _mm256_andnot_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF forr(VF a, VF b) {
  return _mm256_or_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fle(VF a, VF b) {
  return _mm256_cmp_ps(a, b, _CMP_LE_OS);
}
TOZZIMAR_ALWAYS_INLINE VF flt(VF a, VF b) {
  return _mm256_cmp_ps(a, b, _CMP_LT_OS);
}
TOZZIMAR_ALWAYS_INLINE VF fgt(VF a, VF b) {
  return _mm256_cmp_ps(a, b, _CMP_GT_OS);
}
TOZZIMAR_ALWAYS_INLINE int fmask(VF a) {
  return _mm256_movemask_ps(a);
}
TOZZIMAR_ALWAYS_INLINE VI iset(int32_t x) {
  return _mm256_set1_epi32(x);
}
TOZZIMAR_ALWAYS_INLINE VI izero() {
  return _mm256_setzero_si256();
}
TOZZIMAR_ALWAYS_INLINE VI iload(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
TOZZIMAR_ALWAYS_INLINE void istore(void* p, VI v) {
  _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}
TOZZIMAR_ALWAYS_INLINE VI iand(VI a, VI b) {
  return _mm256_and_si256(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI iandnot(VI a, VI b) {
  return _mm256_andnot_si256(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI ior(VI a, VI b) {
  return _mm256_or_si256(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI iadd32(VI a, VI b) {
  return _mm256_add_epi32(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI isub32(VI a, VI b) {
  return _mm256_sub_epi32(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI ieq32(VI a, VI b) {
  return _mm256_cmpeq_epi32(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI igt32(VI a, VI b) {
  return _mm256_cmpgt_epi32(a, b);
}
TOZZIMAR_ALWAYS_INLINE bool iall(VI a) {
  return _mm256_movemask_epi8(a) == -1;
}
TOZZIMAR_ALWAYS_INLINE int ifirst(VI a) {
  return _mm256_cvtsi256_si32(a);
}
template <int kBits>
TOZZIMAR_ALWAYS_INLINE VI israi32(VI a) {
  return _mm256_srai_epi32(a, kBits);
}
template <int kBits>
TOZZIMAR_ALWAYS_INLINE VI isrli32(VI a) {
  return _mm256_srli_epi32(a, kBits);
}
TOZZIMAR_ALWAYS_INLINE VI isll32(VI a, int bits) {
  return _mm256_sll_epi32(a, _mm_cvtsi32_si128(bits));
}
TOZZIMAR_ALWAYS_INLINE VI fround(VF a) {
  return _mm256_cvtps_epi32(a);
}
TOZZIMAR_ALWAYS_INLINE VI ftrunc(VF a) {
  return _mm256_cvttps_epi32(a);
}
TOZZIMAR_ALWAYS_INLINE VF ifloat(VI a) {
  return _mm256_cvtepi32_ps(a);
}
TOZZIMAR_ALWAYS_INLINE VI fbits(VF a) {
  return _mm256_castps_si256(a);
}
TOZZIMAR_ALWAYS_INLINE VI ipacks32(VI a, VI b) {
  return _mm256_packs_epi32(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI ipackus16(VI a, VI b) {
  return _mm256_packus_epi16(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI iunpacklo8(VI a, VI b) {
  return _mm256_unpacklo_epi8(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI iunpackhi8(VI a, VI b) {
  return _mm256_unpackhi_epi8(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI iunpacklo16(VI a, VI b) {
  return _mm256_unpacklo_epi16(a, b);
}
template <int kBytes>
TOZZIMAR_ALWAYS_INLINE VI ishiftbytes(VI a) {
  return _mm256_srli_si256(a, kBytes);
}
TOZZIMAR_ALWAYS_INLINE VI iset16(int16_t x) {
  return _mm256_set1_epi16(x);
}
TOZZIMAR_ALWAYS_INLINE VI imul16(VI a, VI b) {
  return _mm256_mullo_epi16(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI iadd16(VI a, VI b) {
  return _mm256_add_epi16(a, b);
}
template <int kBits>
TOZZIMAR_ALWAYS_INLINE VI isrli16(VI a) {
  return _mm256_srli_epi16(a, kBits);
}
TOZZIMAR_ALWAYS_INLINE VI iaddsat8(VI a, VI b) {
  return _mm256_adds_epu8(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI ilanes() {
  return _mm256_set_epi32(128, 64, 32, 16, 8, 4, 2, 1);
}
#else
inline constexpr int kLanes = 4;
using VF = __m128;
using VI = __m128i;
TOZZIMAR_ALWAYS_INLINE VF fset(float x) {
  return _mm_set1_ps(x);
}
TOZZIMAR_ALWAYS_INLINE VF fiota() {
  return _mm_set_ps(3, 2, 1, 0);
}
TOZZIMAR_ALWAYS_INLINE VF fload(const float* p) {
  return _mm_loadu_ps(p);
}
TOZZIMAR_ALWAYS_INLINE void fstore(float* p, VF v) {
  _mm_storeu_ps(p, v);
}
TOZZIMAR_ALWAYS_INLINE VF fadd(VF a, VF b) {
  return _mm_add_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fsub(VF a, VF b) {
  return _mm_sub_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fmul(VF a, VF b) {
  return _mm_mul_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fdiv(VF a, VF b) {
  return _mm_div_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fmax(VF a, VF b) {
  return _mm_max_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fand(VF a, VF b) {
  return _mm_and_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fandnot(VF a, VF b) {
  return _mm_andnot_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF forr(VF a, VF b) {
  return _mm_or_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fle(VF a, VF b) {
  return _mm_cmple_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF flt(VF a, VF b) {
  return _mm_cmplt_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fgt(VF a, VF b) {
  return _mm_cmpgt_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE int fmask(VF a) {
  return _mm_movemask_ps(a);
}
TOZZIMAR_ALWAYS_INLINE VI iset(int32_t x) {
  return _mm_set1_epi32(x);
}
TOZZIMAR_ALWAYS_INLINE VI izero() {
  return _mm_setzero_si128();
}
TOZZIMAR_ALWAYS_INLINE VI iload(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
TOZZIMAR_ALWAYS_INLINE void istore(void* p, VI v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}
TOZZIMAR_ALWAYS_INLINE VI iand(VI a, VI b) {
  return _mm_and_si128(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI iandnot(VI a, VI b) {
  return _mm_andnot_si128(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI ior(VI a, VI b) {
  return _mm_or_si128(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI iadd32(VI a, VI b) {
  return _mm_add_epi32(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI isub32(VI a, VI b) {
  return _mm_sub_epi32(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI ieq32(VI a, VI b) {
  return _mm_cmpeq_epi32(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI igt32(VI a, VI b) {
  return _mm_cmpgt_epi32(a, b);
}
TOZZIMAR_ALWAYS_INLINE bool iall(VI a) {
  return _mm_movemask_epi8(a) == 0xFFFF;
}
TOZZIMAR_ALWAYS_INLINE int ifirst(VI a) {
  return _mm_cvtsi128_si32(a);
}
template <int kBits>
TOZZIMAR_ALWAYS_INLINE VI israi32(VI a) {
  return _mm_srai_epi32(a, kBits);
}
template <int kBits>
TOZZIMAR_ALWAYS_INLINE VI isrli32(VI a) {
  return _mm_srli_epi32(a, kBits);
}
TOZZIMAR_ALWAYS_INLINE VI isll32(VI a, int bits) {
  return _mm_sll_epi32(a, _mm_cvtsi32_si128(bits));
}
TOZZIMAR_ALWAYS_INLINE VI fround(VF a) {
  return _mm_cvtps_epi32(a);
}
TOZZIMAR_ALWAYS_INLINE VI ftrunc(VF a) {
  return _mm_cvttps_epi32(a);
}
TOZZIMAR_ALWAYS_INLINE VF ifloat(VI a) {
  return _mm_cvtepi32_ps(a);
}
TOZZIMAR_ALWAYS_INLINE VI fbits(VF a) {
  return _mm_castps_si128(a);
}
TOZZIMAR_ALWAYS_INLINE VI ipacks32(VI a, VI b) {
  return _mm_packs_epi32(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI ipackus16(VI a, VI b) {
  return _mm_packus_epi16(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI iunpacklo8(VI a, VI b) {
  return _mm_unpacklo_epi8(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI iunpackhi8(VI a, VI b) {
  return _mm_unpackhi_epi8(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI iunpacklo16(VI a, VI b) {
  return _mm_unpacklo_epi16(a, b);
}
template <int kBytes>
TOZZIMAR_ALWAYS_INLINE VI ishiftbytes(VI a) {
  return _mm_srli_si128(a, kBytes);
}
TOZZIMAR_ALWAYS_INLINE VI iset16(int16_t x) {
  return _mm_set1_epi16(x);
}
TOZZIMAR_ALWAYS_INLINE VI imul16(VI a, VI b) {
  return _mm_mullo_epi16(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI iadd16(VI a, VI b) {
  return _mm_add_epi16(a, b);
}
template <int kBits>
TOZZIMAR_ALWAYS_INLINE VI isrli16(VI a) {
  return _mm_srli_epi16(a, kBits);
}
TOZZIMAR_ALWAYS_INLINE VI iaddsat8(VI a, VI b) {
  return _mm_adds_epu8(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI ilanes() {
  return _mm_set_epi32(8, 4, 2, 1);
}
#endif
static_assert(kChunk % kLanes == 0);

// interpolateColour for a register of pixels at fx, with their w: the same
// operations channel by channel, the packing transposed (channel-major
// bytes, saturated as one pixel's are, then interleaved per pixel; within
// each 128-bit half).
TOZZIMAR_ALWAYS_INLINE VI interpolateColours(const float* base, const float* step, VF fx, VF w) {
  auto channel = [&](int k) {
    return fround(fmul(fadd(fset(base[k]), fmul(fset(step[k]), fx)), w));
  };
  // Per half: bytes b0..b3 r0..r3 g0..g3 a0..a3.
  const VI brga = ipackus16(ipacks32(channel(0), channel(2)), ipacks32(channel(1), channel(3)));
  // b0 g0 b1 g1 .. b3 g3 r0 a0 .. r3 a3, then b0 g0 r0 a0 b1 g1 r1 a1 ...
  const VI mixed = iunpacklo8(brga, ishiftbytes<8>(brga));
  return iunpacklo16(mixed, ishiftbytes<8>(mixed));
}

// modulate for a register of pixel pairs.
TOZZIMAR_ALWAYS_INLINE VI modulates(VI a, VI b) {
  const VI zero = izero();
  const VI round = iset16(128);
  auto half = [&](VI x, VI y) {
    const VI m = iadd16(imul16(x, y), round);
    return isrli16<8>(iadd16(m, isrli16<8>(m)));
  };
  return ipackus16(half(iunpacklo8(a, zero), iunpacklo8(b, zero)),
                   half(iunpackhi8(a, zero), iunpackhi8(b, zero)));
}

// The lanes whose bit is set in `bits`.
TOZZIMAR_ALWAYS_INLINE VI laneMask(uint32_t bits) {
  const VI lanes = ilanes();
  return ieq32(iand(iset(static_cast<int32_t>(bits)), lanes), lanes);
}

#endif

// The taps of a chunk. With SSE2 and power-of-two sides, a register of
// pixels that read the same level with the same filter is done at once, by
// the same operations as makeTap (the wrap is a mask there).
void tapPass(const StateRecord& st, const float* uv, const float* vv, const float* rhov, int n,
             Taps& taps) {
#if defined(__SSE2__)
  if (st.powerOfTwo) {
    const VF one = fset(1.0f);
    const VF two = fset(2.0f);
    const VF limit = fset(8388608.0f);
    const VF sign = fset(-0.0f);
    const VF fixed = fset(65536.0f);
    const VI lastLevel = iset(st.levelCount - 1);
    const VI byte = iset(0xFF);
    const VI oneI = iset(1);
    const bool pointMip = st.state.mipFilter == MipFilter::Point;
    const int allLanes = (1 << kLanes) - 1;
    auto fraction = [&](VF u) {
      const VF valid = flt(fandnot(sign, u), limit);
      VF whole = ifloat(ftrunc(u));
      whole = fsub(whole, fand(fgt(whole, u), one));
      return fand(fsub(u, whole), valid);
    };
    for (int i = 0; i < n; i += kLanes) {
      const VF rho2 = fload(rhov + i);
      VI level = izero();
      if (pointMip) {
        // pointLevel, a register at a time.
        const VI bits = fbits(fmul(rho2, two));
        level = israi32<1>(isub32(isrli32<23>(bits), iset(127)));
        level = iand(level, fbits(fgt(rho2, two)));
        const VI over = igt32(level, lastLevel);
        level = ior(iand(over, lastLevel), iandnot(over, level));
      }
      const int first = ifirst(level);
      const int minifying = fmask(fgt(rho2, one));
      const bool sameFilter =
          st.minLinear == st.magLinear || minifying == 0 || minifying == allLanes;
      const bool sameLevel = iall(ieq32(level, iset(first)));
      if (!sameFilter || !sameLevel) {
        for (int k = i; k < std::min(n, i + kLanes); ++k) {
          makeTap(st, uv[k], vv[k], rhov[k], taps, k);
        }
        continue;
      }
      const LevelView& l = st.levels[first];
      const bool linear = (minifying & 1) ? st.minLinear : st.magLinear;
      const VF offset = fset(linear ? 0.5f : 0.0f);
      const VI s = ftrunc(fmul(fsub(fmul(fraction(fload(uv + i)), fset(l.fw)), offset), fixed));
      const VI t = ftrunc(fmul(fsub(fmul(fraction(fload(vv + i)), fset(l.fh)), offset), fixed));
      const VI maskU = iset(l.maskU);
      const VI maskV = iset(l.maskV);
      const int shift = std::countr_zero(static_cast<uint32_t>(l.width));
      const VI i0 = iand(israi32<16>(s), maskU);
      const VI j0 = iand(israi32<16>(t), maskV);
      const VI row0 = isll32(j0, shift);
      istore(taps.i0 + i, i0);
      istore(taps.row0 + i, row0);
      if (linear) {
        istore(taps.i1 + i, iand(iadd32(i0, oneI), maskU));
        istore(taps.row1 + i, isll32(iand(iadd32(j0, oneI), maskV), shift));
        istore(taps.fu + i, iand(israi32<8>(s), byte));
        istore(taps.fv + i, iand(israi32<8>(t), byte));
      } else {
        istore(taps.i1 + i, i0);
        istore(taps.row1 + i, row0);
        istore(taps.fu + i, izero());
        istore(taps.fv + i, izero());
      }
      for (int k = 0; k < kLanes; ++k) taps.base[i + k] = l.pixels;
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

// (a (256 - f) + b f + 128) >> 8 per 16-bit lane.
TOZZIMAR_ALWAYS_INLINE __m256i blendLanes(__m256i a, __m256i b, __m256i f) {
  const __m256i full = _mm256_set1_epi16(256);
  const __m256i sum =
      _mm256_add_epi16(_mm256_mullo_epi16(a, _mm256_sub_epi16(full, f)), _mm256_mullo_epi16(b, f));
  return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(128)), 8);
}

// One half of bilinearEight: pixels 0, 1, 4, 5 (`high` false) or 2, 3, 6, 7.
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

// bilinearRows for taps k .. k + 7 of one level, by the same operations
// with the texels gathered by corner: the left column's and the right
// column's blend of the two rows, then the blend of the two columns, each
// rounded as there.
TOZZIMAR_ALWAYS_INLINE void bilinearEight(const Taps& taps, int k, uint32_t* texels) {
  const int* base = reinterpret_cast<const int*>(taps.base[k]);
  auto load = [&](const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
  };
  const __m256i row0 = load(taps.row0), row1 = load(taps.row1);
  const __m256i i0 = load(taps.i0), i1 = load(taps.i1);
  const __m256i tl = _mm256_i32gather_epi32(base, _mm256_add_epi32(row0, i0), 4);
  const __m256i tr = _mm256_i32gather_epi32(base, _mm256_add_epi32(row0, i1), 4);
  const __m256i bl = _mm256_i32gather_epi32(base, _mm256_add_epi32(row1, i0), 4);
  const __m256i br = _mm256_i32gather_epi32(base, _mm256_add_epi32(row1, i1), 4);
  // Each weight in both 16-bit halves of its lane, then spread over the
  // four channels of its pixel as the unpacked texels hold them.
  const __m256i fv = load(taps.fv), fu = load(taps.fu);
  const __m256i fv2 = _mm256_or_si256(fv, _mm256_slli_epi32(fv, 16));
  const __m256i fu2 = _mm256_or_si256(fu, _mm256_slli_epi32(fu, 16));
  const __m256i lo = bilinearHalf(tl, tr, bl, br, fv2, fu2, false);
  const __m256i hi = bilinearHalf(tl, tr, bl, br, fv2, fu2, true);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(texels + k), _mm256_packus_epi16(lo, hi));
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
  // A register of pixels at a time, the same operations in the same order
  // as perspectiveOne; lanes past n are computed and never used.
  const VF qx = fset(sh.qx), qy = fset(sh.qy);
  const VF ux = fset(sh.ux), vx = fset(sh.vx);
  const VF rq = fset(r.q), ru = fset(r.u), rv = fset(r.v);
  const VF tw = fset(st.texWidth), th = fset(st.texHeight);
  const VF uxs = fset(sh.uxs), vxs = fset(sh.vxs);
  const VF uys = fset(sh.uys), vys = fset(sh.vys);
  for (int i = 0; i < n; i += kLanes) {
    const VF fx = fadd(fset(f0 + static_cast<float>(i)), fiota());
    const VF w = fdiv(fset(1.0f), fadd(rq, fmul(qx, fx)));
    const VF u = fmul(fadd(ru, fmul(ux, fx)), w);
    const VF v = fmul(fadd(rv, fmul(vx, fx)), w);
    const VF us = fmul(u, tw);
    const VF vs = fmul(v, th);
    const VF dudx = fsub(uxs, fmul(us, qx));
    const VF dvdx = fsub(vxs, fmul(vs, qx));
    const VF dudy = fsub(uys, fmul(us, qy));
    const VF dvdy = fsub(vys, fmul(vs, qy));
    const VF alongX = fadd(fmul(dudx, dudx), fmul(dvdx, dvdx));
    const VF alongY = fadd(fmul(dudy, dudy), fmul(dvdy, dvdy));
    // std::max(a, b) is b only when a < b; max(b, a) likewise.
    const VF rho2 = fmul(fmax(alongY, alongX), fmul(w, w));
    fstore(wv + i, w);
    fstore(uv + i, u);
    fstore(vv + i, v);
    fstore(rhov + i, rho2);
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
#if TOZZIMAR_SPAN_AVX2
  // The stepped position of four pixels in 64-bit lanes: lane k holds the
  // position k steps on, each lane moves four steps at a time; every
  // position is the one the pixel-by-pixel stepping reaches.
  [[maybe_unused]] __m256i sLanes, tLanes, sStep4, tStep4, sEnds, tEnds;
  if constexpr (kSampler == kSteppedTexture) {
    int64_t sk[4], tk[4];
    int64_t s4 = 0, t4 = 0, sAt = s, tAt = t;
    for (int k = 0; k < 4; ++k) {
      sk[k] = sAt;
      tk[k] = tAt;
      sAt += sh.stepU;
      if (sAt >= sEnd) sAt -= sEnd;
      tAt += sh.stepV;
      if (tAt >= tEnd) tAt -= tEnd;
      s4 += sh.stepU;
      if (s4 >= sEnd) s4 -= sEnd;
      t4 += sh.stepV;
      if (t4 >= tEnd) t4 -= tEnd;
    }
    sLanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sk));
    tLanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tk));
    sStep4 = _mm256_set1_epi64x(s4);
    tStep4 = _mm256_set1_epi64x(t4);
    sEnds = _mm256_set1_epi64x(sEnd);
    tEnds = _mm256_set1_epi64x(tEnd);
  }
#endif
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
      // A register at a time, the same operations (f0 + i is an exact
      // integer).
      for (; i + kLanes <= n; i += kLanes) {
        const VF fx = fadd(fset(f0 + static_cast<float>(i)), fiota());
        const VF z = fadd(fset(r.z), fmul(fset(sh.zx), fx));
        const VF d = fload(depth + x0 + i);
        const VF pass = fle(z, d);
        if constexpr (kZ == kZTestWrite)
          fstore(depth + x0 + i, forr(fand(pass, z), fandnot(pass, d)));
        drawn |= static_cast<uint32_t>(fmask(pass)) << i;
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
#if TOZZIMAR_SPAN_AVX2
      if (sh.linear) {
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
        auto advance = [&](__m256i v, __m256i step, __m256i end) {
          const __m256i sum = _mm256_add_epi64(v, step);
          const __m256i over = _mm256_cmpgt_epi64(end, sum);  // sum < end
          return _mm256_sub_epi64(sum, _mm256_andnot_si256(over, end));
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
          sLanes = advance(sLanes, sStep4, sEnds);
          tLanes = advance(tLanes, tStep4, tEnds);
        }
        texelPass(taps, n, texels);
      } else
#endif
          if (sh.linear) {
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
        texelPass(taps, n, texels);
      }
    }
    int i = 0;
#if defined(__SSE2__)
    if constexpr (kBlend == kReplace || kBlend == kAdd) {
      // A register of pixels at a time, each by the same operations as
      // below.
      const VI rgb = iset(0xFFFFFF);
      const uint32_t laneBits = (uint32_t{1} << kLanes) - 1;
      for (; i + kLanes <= n; i += kLanes) {
        const uint32_t bits = (drawn >> i) & laneBits;
        if (bits == 0) continue;
        const VF fx = fadd(fset(f0 + static_cast<float>(i)), fiota());
        VF w = fset(1.0f);
        if constexpr (kPersp) w = fload(wv + i);
        const VI diffuse = sh.flatDiffuse ? iset(static_cast<int32_t>(sh.diffuse))
                                          : interpolateColours(r.d, sh.dx, fx, w);
        VI c = diffuse;
        if constexpr (kSampler != kNoTexture) {
          const VI texel = iload(texels + i);
          c = sh.whiteDiffuse ? texel : modulates(texel, diffuse);
        }
        if (sh.specular) {
          c = iaddsat8(c, sh.flatSpecular ? iset(static_cast<int32_t>(sh.specularColour))
                                          : interpolateColours(r.s, sh.sx, fx, w));
        }
        c = iand(c, rgb);
        uint32_t* dst = colour + x0 + i;
        const VI old = iload(dst);
        if constexpr (kBlend == kAdd) c = iaddsat8(old, c);
        const VI mask = laneMask(bits);
        istore(dst, ior(iand(mask, c), iandnot(mask, old)));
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
