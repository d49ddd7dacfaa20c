// The registers of the span routines: eight pixels to a register under
// AVX2 and AVX-512 (TOZZIMAR_SPAN_AVX2 set to 1), four under SSE2, the few
// operations on them the passes use, and the colour arithmetic of
// pixel_math.h a register of pixels at a time.
//
// A template, not a header: it is included once for each of the three
// builds inside that build's namespace (spans_baseline.cpp, spans_avx2.cpp,
// spans_avx512.cpp), with TOZZIMAR_SPAN_AVX2 and TOZZIMAR_SPAN_AVX512 set
// to 1 or 0; it has no include guard and includes only the mip level rule
// (mip_level_tmp.h), for its registers.

#if !defined(TOZZIMAR_SPAN_AVX2) || !defined(TOZZIMAR_SPAN_AVX512)
#error "lanes_tmp.h is a template: include it inside a build's namespace (spans_*.cpp)"
#endif

#if defined(__SSE2__)

// The lanes of one register: eight pixels with AVX2, four with SSE2, and
// the few operations the passes below use on them. Each is one instruction
// that does per lane what the one-pixel code does (packing and unpacking
// work within 128-bit halves under AVX2, which the passes allow for). The
// two widths' instructions differ in their names' prefix (_mm256_, _mm_)
// and in the width their whole-register integer forms name (si256, si128):
// the list is written once, with the names made by the build's macros
// (a name cannot be a template's parameter), and the few that differ more
// chosen in the block below.
#if TOZZIMAR_SPAN_AVX2
inline constexpr int kLanes = 8;
using VF = __m256;
using VI = __m256i;
#define TOZZIMAR_LANE(name) _mm256_##name
#define TOZZIMAR_LANE_SI(name) _mm256_##name##_si256
#else
inline constexpr int kLanes = 4;
using VF = __m128;
using VI = __m128i;
#define TOZZIMAR_LANE(name) _mm_##name
#define TOZZIMAR_LANE_SI(name) _mm_##name##_si128
#endif

// The ones that differ in more than the prefix: AVX's comparisons take the
// predicate as an operand, and the constants have a lane count of values.
#if TOZZIMAR_SPAN_AVX2
TOZZIMAR_ALWAYS_INLINE VF fle(VF a, VF b) {
  return _mm256_cmp_ps(a, b, _CMP_LE_OS);
}
TOZZIMAR_ALWAYS_INLINE VF flt(VF a, VF b) {
  return _mm256_cmp_ps(a, b, _CMP_LT_OS);
}
TOZZIMAR_ALWAYS_INLINE VF fgt(VF a, VF b) {
  return _mm256_cmp_ps(a, b, _CMP_GT_OS);
}
TOZZIMAR_ALWAYS_INLINE VF fiota() {
  return _mm256_set_ps(7, 6, 5, 4, 3, 2, 1, 0);
}
TOZZIMAR_ALWAYS_INLINE VI ilanes() {
  return _mm256_set_epi32(128, 64, 32, 16, 8, 4, 2, 1);
}
TOZZIMAR_ALWAYS_INLINE int ifirst(VI a) {
  return _mm256_cvtsi256_si32(a);
}
#else
TOZZIMAR_ALWAYS_INLINE VF fle(VF a, VF b) {
  return _mm_cmple_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF flt(VF a, VF b) {
  return _mm_cmplt_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fgt(VF a, VF b) {
  return _mm_cmpgt_ps(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fiota() {
  return _mm_set_ps(3, 2, 1, 0);
}
TOZZIMAR_ALWAYS_INLINE VI ilanes() {
  return _mm_set_epi32(8, 4, 2, 1);
}
TOZZIMAR_ALWAYS_INLINE int ifirst(VI a) {
  return _mm_cvtsi128_si32(a);
}
#endif

TOZZIMAR_ALWAYS_INLINE VF fset(float x) {
  return TOZZIMAR_LANE(set1_ps)(x);
}
TOZZIMAR_ALWAYS_INLINE VF fload(const float* p) {
  return TOZZIMAR_LANE(loadu_ps)(p);
}
TOZZIMAR_ALWAYS_INLINE void fstore(float* p, VF v) {
  TOZZIMAR_LANE(storeu_ps)(p, v);
}
TOZZIMAR_ALWAYS_INLINE VF fadd(VF a, VF b) {
  return TOZZIMAR_LANE(add_ps)(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fsub(VF a, VF b) {
  return TOZZIMAR_LANE(sub_ps)(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fmul(VF a, VF b) {
  return TOZZIMAR_LANE(mul_ps)(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fdiv(VF a, VF b) {
  return TOZZIMAR_LANE(div_ps)(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fmax(VF a, VF b) {
  return TOZZIMAR_LANE(max_ps)(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fand(VF a, VF b) {
  return TOZZIMAR_LANE(and_ps)(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF fandnot(VF a, VF b) {
  return TOZZIMAR_LANE(andnot_ps)(a, b);
}
TOZZIMAR_ALWAYS_INLINE VF forr(VF a, VF b) {
  return TOZZIMAR_LANE(or_ps)(a, b);
}
TOZZIMAR_ALWAYS_INLINE int fmask(VF a) {
  return TOZZIMAR_LANE(movemask_ps)(a);
}
TOZZIMAR_ALWAYS_INLINE VI iset(int32_t x) {
  return TOZZIMAR_LANE(set1_epi32)(x);
}
TOZZIMAR_ALWAYS_INLINE VI izero() {
  return TOZZIMAR_LANE_SI(setzero)();
}
TOZZIMAR_ALWAYS_INLINE VI iload(const void* p) {
  return TOZZIMAR_LANE_SI(loadu)(static_cast<const VI*>(p));
}
TOZZIMAR_ALWAYS_INLINE void istore(void* p, VI v) {
  TOZZIMAR_LANE_SI(storeu)(static_cast<VI*>(p), v);
}
TOZZIMAR_ALWAYS_INLINE VI iand(VI a, VI b) {
  return TOZZIMAR_LANE_SI(and)(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI iandnot(VI a, VI b) {
  return TOZZIMAR_LANE_SI(andnot)(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI ior(VI a, VI b) {
  return TOZZIMAR_LANE_SI(or)(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI iadd32(VI a, VI b) {
  return TOZZIMAR_LANE(add_epi32)(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI isub32(VI a, VI b) {
  return TOZZIMAR_LANE(sub_epi32)(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI ieq32(VI a, VI b) {
  return TOZZIMAR_LANE(cmpeq_epi32)(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI igt32(VI a, VI b) {
  return TOZZIMAR_LANE(cmpgt_epi32)(a, b);
}
// Every byte's top bit set (each lane all ones).
TOZZIMAR_ALWAYS_INLINE bool iall(VI a) {
  return static_cast<uint32_t>(TOZZIMAR_LANE(movemask_epi8)(a)) == 0xFFFFFFFFu >> (32 - sizeof(VI));
}
template <int kBits>
TOZZIMAR_ALWAYS_INLINE VI israi32(VI a) {
  return TOZZIMAR_LANE(srai_epi32)(a, kBits);
}
template <int kBits>
TOZZIMAR_ALWAYS_INLINE VI isrli32(VI a) {
  return TOZZIMAR_LANE(srli_epi32)(a, kBits);
}
TOZZIMAR_ALWAYS_INLINE VI isll32(VI a, int bits) {
  return TOZZIMAR_LANE(sll_epi32)(a, _mm_cvtsi32_si128(bits));
}
TOZZIMAR_ALWAYS_INLINE VI fround(VF a) {
  return TOZZIMAR_LANE(cvtps_epi32)(a);
}
TOZZIMAR_ALWAYS_INLINE VI ftrunc(VF a) {
  return TOZZIMAR_LANE(cvttps_epi32)(a);
}
TOZZIMAR_ALWAYS_INLINE VF ifloat(VI a) {
  return TOZZIMAR_LANE(cvtepi32_ps)(a);
}
TOZZIMAR_ALWAYS_INLINE VI fbits(VF a) {
  return TOZZIMAR_LANE_SI(castps)(a);
}
TOZZIMAR_ALWAYS_INLINE VI ipacks32(VI a, VI b) {
  return TOZZIMAR_LANE(packs_epi32)(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI ipackus16(VI a, VI b) {
  return TOZZIMAR_LANE(packus_epi16)(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI iunpacklo8(VI a, VI b) {
  return TOZZIMAR_LANE(unpacklo_epi8)(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI iunpackhi8(VI a, VI b) {
  return TOZZIMAR_LANE(unpackhi_epi8)(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI iunpacklo16(VI a, VI b) {
  return TOZZIMAR_LANE(unpacklo_epi16)(a, b);
}
template <int kBytes>
TOZZIMAR_ALWAYS_INLINE VI ishiftbytes(VI a) {
  return TOZZIMAR_LANE_SI(srli)(a, kBytes);
}
TOZZIMAR_ALWAYS_INLINE VI iset16(int16_t x) {
  return TOZZIMAR_LANE(set1_epi16)(x);
}
TOZZIMAR_ALWAYS_INLINE VI imul16(VI a, VI b) {
  return TOZZIMAR_LANE(mullo_epi16)(a, b);
}
// The high 16 bits of each unsigned 16-bit product.
TOZZIMAR_ALWAYS_INLINE VI imulhi16u(VI a, VI b) {
  return TOZZIMAR_LANE(mulhi_epu16)(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI iadd16(VI a, VI b) {
  return TOZZIMAR_LANE(add_epi16)(a, b);
}
TOZZIMAR_ALWAYS_INLINE VI iaddsat8(VI a, VI b) {
  return TOZZIMAR_LANE(adds_epu8)(a, b);
}
#undef TOZZIMAR_LANE_SI
#undef TOZZIMAR_LANE
static_assert(kChunk % kLanes == 0);

// OneLane::interpolateColours for a register of pixels at fx, with their w: the same
// operations channel by channel, the packing transposed (channel-major
// bytes, saturated as one pixel's are, then interleaved per pixel; within
// each 128-bit half).
TOZZIMAR_ALWAYS_INLINE VI colourLanes(const float* base, const float* step, VF fx, VF w) {
  auto channel = [&](int k) __attribute__((always_inline)) {
    return fround(fmul(fadd(fset(base[k]), fmul(fset(step[k]), fx)), w));
  };
  // Per half: bytes b0..b3 r0..r3 g0..g3 a0..a3.
  const VI brga = ipackus16(ipacks32(channel(0), channel(2)), ipacks32(channel(1), channel(3)));
  // b0 g0 b1 g1 .. b3 g3 r0 a0 .. r3 a3, then b0 g0 r0 a0 b1 g1 r1 a1 ...
  const VI mixed = iunpacklo8(brga, ishiftbytes<8>(brga));
  return iunpacklo16(mixed, ishiftbytes<8>(mixed));
}

// modulate for a register of pixels: (m + (m >> 8)) >> 8 with m = a b + 128
// is (257 m) >> 16 for every m up to 255 * 255 + 128 (the two differ only
// where m's low byte plus its high one reaches a multiple of 256 that the
// exact m + m / 256 passes, and m / 256 has no whole part left to do so),
// the high half of one unsigned product: three operations for five.
TOZZIMAR_ALWAYS_INLINE VI modulates(VI a, VI b) {
#if TOZZIMAR_SPAN_AVX512
  // All eight pixels' channels in one register of 16-bit lanes; every
  // result is at most 255, so narrowing is packing.
  const __m512i m = _mm512_add_epi16(
      _mm512_mullo_epi16(_mm512_cvtepu8_epi16(a), _mm512_cvtepu8_epi16(b)), _mm512_set1_epi16(128));
  return _mm512_maskz_cvtepi16_epi8(~0u, _mm512_mulhi_epu16(m, _mm512_set1_epi16(257)));
#endif
  const VI zero = izero();
  const VI round = iset16(128);
  const VI times257 = iset16(257);
  auto half = [&](VI x, VI y) __attribute__((always_inline)) {
    return imulhi16u(iadd16(imul16(x, y), round), times257);
  };
  return ipackus16(half(iunpacklo8(a, zero), iunpacklo8(b, zero)),
                   half(iunpackhi8(a, zero), iunpackhi8(b, zero)));
}

// The lanes whose bit is set in `bits`.
TOZZIMAR_ALWAYS_INLINE VI laneMask(uint32_t bits) {
  const VI lanes = ilanes();
  return ieq32(iand(iset(static_cast<int32_t>(bits)), lanes), lanes);
}

// The build's register of pixels as the shading stages (stages_tmp.h) see
// it: kWidth lanes, the lanes a stage works on as bits ("within"), and the
// few operations the stages need; the instruction set shows only here.
// Part of a register (a span's last pixels) is loaded and stored under a
// mask with AVX2 and AVX-512; with SSE2 the stages take whole registers
// only (the chunk pass takes its tail a pixel at a time, with OneLane).
struct RegisterLanes {
  static constexpr int kWidth = kLanes;
  static constexpr uint32_t kAll = (1u << kLanes) - 1;
  using F = VF;
  using Mask = VF;
  static TOZZIMAR_ALWAYS_INLINE F set(float a) { return fset(a); }
  static TOZZIMAR_ALWAYS_INLINE F add(F a, F b) { return fadd(a, b); }
  static TOZZIMAR_ALWAYS_INLINE F sub(F a, F b) { return fsub(a, b); }
  static TOZZIMAR_ALWAYS_INLINE F mul(F a, F b) { return fmul(a, b); }
  static TOZZIMAR_ALWAYS_INLINE F div(F a, F b) { return fdiv(a, b); }
  // Per lane a where a > b, else b (OneLane::max).
  static TOZZIMAR_ALWAYS_INLINE F max(F a, F b) { return fmax(a, b); }
  // The lanes within from p (the others 0 where they are not read).
  static TOZZIMAR_ALWAYS_INLINE F load(const float* p, uint32_t within) {
#if TOZZIMAR_SPAN_AVX512
    return within == kAll ? fload(p) : _mm256_maskz_loadu_ps(static_cast<__mmask8>(within), p);
#elif TOZZIMAR_SPAN_AVX2
    return within == kAll ? fload(p) : _mm256_maskload_ps(p, laneMask(within));
#else
    (void)within;
    return fload(p);
#endif
  }
  // Lanes outside within compare what load left there; bits and storeWhere
  // leave them out.
  static TOZZIMAR_ALWAYS_INLINE Mask lessEqual(F a, F b, uint32_t) {
    return fle(a, b);
  }
  // v to p where `where`; p keeps `old` (what load gave) elsewhere, and
  // nothing outside within is written. A whole register is written whole
  // (blended): a later load of it can take the stored value at once, which
  // it cannot from a masked store.
  static TOZZIMAR_ALWAYS_INLINE void storeWhere(float* p, Mask where, F v, F old, uint32_t within) {
#if TOZZIMAR_SPAN_AVX512
    if (within != kAll) {
      _mm256_mask_storeu_ps(p, static_cast<__mmask8>(bits(where, within)), v);
      return;
    }
#endif
    const F out = forr(fand(where, v), fandnot(where, old));
#if TOZZIMAR_SPAN_AVX2 && !TOZZIMAR_SPAN_AVX512
    if (within != kAll) {
      _mm256_maskstore_ps(p, laneMask(within), out);
      return;
    }
#endif
    (void)within;
    fstore(p, out);
  }
  static TOZZIMAR_ALWAYS_INLINE uint32_t bits(Mask m, uint32_t within) {
    return static_cast<uint32_t>(fmask(m)) & within;
  }

  // Colours, one pixel to a 32-bit lane.
  using I = VI;
  static TOZZIMAR_ALWAYS_INLINE I broadcast(uint32_t c) {
    return iset(static_cast<int32_t>(c));
  }
  static TOZZIMAR_ALWAYS_INLINE I interpolateColours(const float* base, const float* step, F fx,
                                                     F w) {
    return colourLanes(base, step, fx, w);
  }
  static TOZZIMAR_ALWAYS_INLINE I modulate(I a, I b) {
    return modulates(a, b);
  }
  static TOZZIMAR_ALWAYS_INLINE I addSat(I a, I b) {
    return iaddsat8(a, b);
  }
  static TOZZIMAR_ALWAYS_INLINE I colourOnly(I c) {
    return iand(c, iset(0xFFFFFF));
  }
  // The frame's colours at p: all lanes when `whole` (the register lies in
  // the span), else the lanes of `drawn` (the others 0).
  static TOZZIMAR_ALWAYS_INLINE I loadColours(const uint32_t* p, uint32_t drawn, bool whole) {
#if TOZZIMAR_SPAN_AVX512
    return whole ? iload(p) : _mm256_maskz_loadu_epi32(static_cast<__mmask8>(drawn), p);
#elif TOZZIMAR_SPAN_AVX2
    return whole ? iload(p)
                 : _mm256_maskload_epi32(reinterpret_cast<const int*>(p), laneMask(drawn));
#else
    (void)drawn;
    (void)whole;
    return iload(p);
#endif
  }
  // c to the lanes of `drawn`; the others keep their colour (and outside
  // the span, when not `whole`, are not touched).
  static TOZZIMAR_ALWAYS_INLINE void storeColours(uint32_t* p, I c, uint32_t drawn, bool whole) {
#if TOZZIMAR_SPAN_AVX512
    (void)whole;
    _mm256_mask_storeu_epi32(p, static_cast<__mmask8>(drawn), c);
#else
    const VI mask = laneMask(drawn);
#if TOZZIMAR_SPAN_AVX2
    if (!whole) {
      _mm256_maskstore_epi32(reinterpret_cast<int*>(p), mask, c);
      return;
    }
#else
    (void)whole;
#endif
    istore(p, ior(iand(mask, c), iandnot(mask, iload(p))));
#endif
  }

  // 32-bit integers, one to a lane (as PixelLane has them for one pixel).
  using Int = VI;
  static TOZZIMAR_ALWAYS_INLINE Int setInt(int32_t a) {
    return iset(a);
  }
  static TOZZIMAR_ALWAYS_INLINE Mask greater(F a, F b) {
    return fgt(a, b);
  }
  static TOZZIMAR_ALWAYS_INLINE Int bitsOf(F a) {
    return fbits(a);
  }
  static TOZZIMAR_ALWAYS_INLINE Int subInt(Int a, Int b) {
    return isub32(a, b);
  }
  template <int kBits>
  static TOZZIMAR_ALWAYS_INLINE Int shiftRight(Int a) {
    return israi32<kBits>(a);
  }
  static TOZZIMAR_ALWAYS_INLINE Int minInt(Int a, Int b) {
#if TOZZIMAR_SPAN_AVX2
    return _mm256_min_epi32(a, b);
#else
    const VI over = igt32(a, b);  // SSE2 has no minimum of 32-bit lanes
    return ior(iand(over, b), iandnot(over, a));
#endif
  }
  static TOZZIMAR_ALWAYS_INLINE Int intWhere(Mask m, Int a) {
    return iand(a, fbits(m));
  }
};

// The mip level rule for the build's registers.
#define TOZZIMAR_MIP_LEVEL_LANES 1
#include "platform/gfx/raster/mip_level_tmp.h"
#undef TOZZIMAR_MIP_LEVEL_LANES

#endif
