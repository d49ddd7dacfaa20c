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

// One pixel. The reference takes pixel_math.h's portable forms, the fast
// builds' span tails the forms their compiler's instruction set offers
// (the same bits: a test holds them to it).
struct OneLane {
  static constexpr int kWidth = 1;
  static constexpr uint32_t kAll = 1;
  using F = float;
  using Mask = bool;
  static TOZZIMAR_ALWAYS_INLINE F set(float a) { return a; }
  static TOZZIMAR_ALWAYS_INLINE F add(F a, F b) { return a + b; }
  static TOZZIMAR_ALWAYS_INLINE F sub(F a, F b) { return a - b; }
  static TOZZIMAR_ALWAYS_INLINE F mul(F a, F b) { return a * b; }
  static TOZZIMAR_ALWAYS_INLINE F div(F a, F b) { return a / b; }
  // a where a > b, else b (not-a-number in either gives b).
  static TOZZIMAR_ALWAYS_INLINE F max(F a, F b) { return a > b ? a : b; }
  static TOZZIMAR_ALWAYS_INLINE F load(const float* p, uint32_t) { return *p; }
  static TOZZIMAR_ALWAYS_INLINE Mask lessEqual(F a, F b, uint32_t within) {
    return within != 0 && a <= b;
  }
  static TOZZIMAR_ALWAYS_INLINE void storeWhere(float* p, Mask where, F v, F, uint32_t) {
    if (where) *p = v;
  }
  static TOZZIMAR_ALWAYS_INLINE uint32_t bits(Mask m, uint32_t) { return m ? 1u : 0u; }

  using I = uint32_t;
  static TOZZIMAR_ALWAYS_INLINE I broadcast(uint32_t c) { return c; }
#if defined(TOZZIMAR_REFERENCE_BUILD)
  static TOZZIMAR_ALWAYS_INLINE I modulate(I a, I b) {
    return modulatePortable(a, b);
  }
  static TOZZIMAR_ALWAYS_INLINE I addSat(I a, I b) {
    return addSatPortable(a, b);
  }
#else
  static TOZZIMAR_ALWAYS_INLINE I modulate(I a, I b) {
    return gfx::modulate(a, b);
  }
  static TOZZIMAR_ALWAYS_INLINE I addSat(I a, I b) {
    return gfx::addSat(a, b);
  }
#endif
  // Channel k is (base[k] + step[k] fx) w, each operation rounded as
  // floats round, then packed by packChannels' rule.
  static TOZZIMAR_ALWAYS_INLINE I interpolateColours(const float* base, const float* step, F fx,
                                                     F w) {
#if defined(__SSE2__) && !defined(TOZZIMAR_REFERENCE_BUILD)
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
    return packChannelsPortable(c);
#endif
  }
  static TOZZIMAR_ALWAYS_INLINE I colourOnly(I c) {
    return c & 0xFFFFFF;
  }
  static TOZZIMAR_ALWAYS_INLINE I loadColours(const uint32_t* p, uint32_t, bool) {
    return *p;
  }
  static TOZZIMAR_ALWAYS_INLINE void storeColours(uint32_t* p, I c, uint32_t drawn, bool) {
    if (drawn & 1) *p = c;
  }
};

// The texture coordinates of L's pixels at fx (their columns less the
// anchor's) and rho^2, their level-0 texels per pixel squared. Under
// perspective w = 1 / q, u and v are divided by q, and rho^2 comes from
// d(u)/dx = (dU/dx - u dq/dx) / q (and likewise for v and for y) as the
// larger of the two directions' squared lengths; without, u and v are the
// planes' values, w is 1 and rho^2 the triangle's own.
template <class L, bool kPersp>
TOZZIMAR_ALWAYS_INLINE void texCoordStage(const Shade& sh, const StateRecord& st,
                                          const RowValues& r, typename L::F fx, typename L::F& w,
                                          typename L::F& u, typename L::F& v, typename L::F& rho2) {
  using F = typename L::F;
  if constexpr (!kPersp) {
    (void)st;
    w = L::set(1.0f);
    u = L::add(L::set(r.u), L::mul(L::set(sh.ux), fx));
    v = L::add(L::set(r.v), L::mul(L::set(sh.vx), fx));
    rho2 = L::set(sh.rho2);
    return;
  }
  const F qx = L::set(sh.qx), qy = L::set(sh.qy);
  w = L::div(L::set(1.0f), L::add(L::set(r.q), L::mul(qx, fx)));
  u = L::mul(L::add(L::set(r.u), L::mul(L::set(sh.ux), fx)), w);
  v = L::mul(L::add(L::set(r.v), L::mul(L::set(sh.vx), fx)), w);
  const F us = L::mul(u, L::set(st.texWidth));
  const F vs = L::mul(v, L::set(st.texHeight));
  const F dudx = L::sub(L::set(sh.uxs), L::mul(us, qx));
  const F dvdx = L::sub(L::set(sh.vxs), L::mul(vs, qx));
  const F dudy = L::sub(L::set(sh.uys), L::mul(us, qy));
  const F dvdy = L::sub(L::set(sh.vys), L::mul(vs, qy));
  const F alongX = L::add(L::mul(dudx, dudx), L::mul(dvdx, dvdx));
  const F alongY = L::add(L::mul(dudy, dudy), L::mul(dvdy, dvdy));
  // alongY where it is the larger, else alongX (std::max(alongX, alongY)).
  rho2 = L::mul(L::max(alongY, alongX), L::mul(w, w));
}

// 1 / q of L's pixels at fx (texCoordStage's w).
template <class L>
TOZZIMAR_ALWAYS_INLINE typename L::F reciprocalStage(const Shade& sh, const RowValues& r,
                                                     typename L::F fx) {
  return L::div(L::set(1.0f), L::add(L::set(r.q), L::mul(L::set(sh.qx), fx)));
}

// A colour of L's pixels at fx with their w: the triangle's one colour
// where it is flat, else the row's channels plus their steps times fx,
// times w, rounded per channel (packChannels' rule).
template <class L>
TOZZIMAR_ALWAYS_INLINE typename L::I colourStage(bool flat, uint32_t flatColour, const float* base,
                                                 const float* step, typename L::F fx,
                                                 typename L::F w) {
  return flat ? L::broadcast(flatColour) : L::interpolateColours(base, step, fx, w);
}

// The diffuse colour of L's pixels at fx.
template <class L>
TOZZIMAR_ALWAYS_INLINE typename L::I diffuseStage(const Shade& sh, const RowValues& r,
                                                  typename L::F fx, typename L::F w) {
  return colourStage<L>(sh.flatDiffuse, sh.diffuse, r.d, sh.dx, fx, w);
}

// The specular add: where the triangle has a specular colour, it is added
// to c channel by channel, saturating (the alpha byte too; blends that use
// the alpha take it from before the add).
template <class L>
TOZZIMAR_ALWAYS_INLINE typename L::I specularStage(const Shade& sh, const RowValues& r,
                                                   typename L::I c, typename L::F fx,
                                                   typename L::F w) {
  if (!sh.specular) return c;
  return L::addSat(c, colourStage<L>(sh.flatSpecular, sh.specularColour, r.s, sh.sx, fx, w));
}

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

// The stages of the general blend, one pixel at a time.

// The alpha the general blend weighs the source by: the texture stage's
// alpha operation on the texel and the diffuse colour (their product, the
// texel's, or the diffuse's), the diffuse's where there is no texture; taken
// before the specular add.
TOZZIMAR_ALWAYS_INLINE uint32_t sourceAlphaStage(const RasterState& s, bool textured,
                                                 uint32_t texel, uint32_t combined,
                                                 uint32_t diffuse) {
  if (textured && s.alphaOp == TextureOp::Modulate) return combined >> 24;
  if (textured && s.alphaOp == TextureOp::SelectArg1) return texel >> 24;
  return diffuse >> 24;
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
