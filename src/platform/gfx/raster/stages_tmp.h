// The shading stages of a pixel, each written once for every lane type: the
// one-pixel lane below (the reference build, and the fast builds' span
// tails) and each build's register of pixels (RegisterLanes, lanes_tmp.h).
// A lane type L has kWidth lanes, kAll (the bits of all of them), the float
// vector F and the comparison result Mask, and the operations the stages
// use: add, mul, load, lessEqual, storeWhere, bits. The stages take the
// lanes they work on as bits ("within"); instruction sets live in the lane
// types only.
//
// A template, not a header: included inside each build's namespace after
// lanes_tmp.h (spans_*.cpp) and inside the reference's (reference.cpp); it
// has no include guard and includes nothing.
#if !defined(TOZZIMAR_SPAN_AVX2) && !defined(TOZZIMAR_REFERENCE_BUILD)
#error \
    "stages_tmp.h is a template: include it inside a build's namespace (spans_*.cpp, reference.cpp)"
#endif

// One pixel.
struct OneLane {
  static constexpr int kWidth = 1;
  static constexpr uint32_t kAll = 1;
  using F = float;
  using Mask = bool;
  static TOZZIMAR_ALWAYS_INLINE F add(F a, F b) { return a + b; }
  static TOZZIMAR_ALWAYS_INLINE F mul(F a, F b) { return a * b; }
  static TOZZIMAR_ALWAYS_INLINE F load(const float* p, uint32_t) { return *p; }
  static TOZZIMAR_ALWAYS_INLINE Mask lessEqual(F a, F b, uint32_t within) {
    return within != 0 && a <= b;
  }
  static TOZZIMAR_ALWAYS_INLINE void storeWhere(float* p, Mask where, F v, F, uint32_t) {
    if (where) *p = v;
  }
  static TOZZIMAR_ALWAYS_INLINE uint32_t bits(Mask m, uint32_t) { return m ? 1u : 0u; }

  using I = uint32_t;
  static TOZZIMAR_ALWAYS_INLINE I modulate(I a, I b) { return gfx::modulate(a, b); }
  static TOZZIMAR_ALWAYS_INLINE I addSat(I a, I b) { return gfx::addSat(a, b); }
  static TOZZIMAR_ALWAYS_INLINE I colourOnly(I c) { return c & 0xFFFFFF; }
  static TOZZIMAR_ALWAYS_INLINE I loadColours(const uint32_t* p, uint32_t, bool) { return *p; }
  static TOZZIMAR_ALWAYS_INLINE void storeColours(uint32_t* p, I c, uint32_t drawn, bool) {
    if (drawn & 1) *p = c;
  }
};

// Stage 0: texel times diffuse, channel by channel (pixel_math.h's
// modulate). A white diffuse leaves the texel's colour as it is, and the
// texel is taken as it is (its alpha byte unmodulated: only blends that
// drop the alpha byte are told the diffuse is white).
template <class L>
TOZZIMAR_ALWAYS_INLINE typename L::I combineStage(typename L::I texel, typename L::I diffuse,
                                                  bool whiteDiffuse) {
  return whiteDiffuse ? texel : L::modulate(texel, diffuse);
}

// The replace, add and keep blends of L's pixels at dst: where `drawn`, the
// frame's colour becomes c without its alpha byte (replace) or the frame's
// colour plus that, saturating per channel (add); elsewhere, and under
// keep, it stays.
// `whole`: all of L's lanes lie in the span (else only drawn lanes are
// read).
template <class L, int kBlend>
TOZZIMAR_ALWAYS_INLINE void blendStage(uint32_t* dst, typename L::I c, uint32_t drawn, bool whole) {
  static_assert(kBlend != kGeneric);
  if constexpr (kBlend == kKeep) return;
  c = L::colourOnly(c);
  if constexpr (kBlend == kAdd) c = L::addSat(L::loadColours(dst, drawn, whole), c);
  L::storeColours(dst, c, drawn, whole);
}

// The depth test of L's pixels at fx (their columns less the anchor's):
// z = rz + zx fx, rounded as each operation rounds; a pixel passes where z
// is less than or equal to the buffer's depth, which takes z there when
// kWrite. The passing lanes' bits (of those within).
template <class L, bool kWrite>
TOZZIMAR_ALWAYS_INLINE uint32_t depthStage(typename L::F rz, typename L::F zx, typename L::F fx,
                                           float* depth, uint32_t within = L::kAll) {
  const typename L::F z = L::add(rz, L::mul(zx, fx));
  const typename L::F d = L::load(depth, within);
  const typename L::Mask pass = L::lessEqual(z, d, within);
  if constexpr (kWrite) L::storeWhere(depth, pass, z, d, within);
  return L::bits(pass, within);
}
