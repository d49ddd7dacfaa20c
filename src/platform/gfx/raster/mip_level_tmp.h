// The mip level rule, written once for every lane type L: one pixel
// (PixelLane, sampling.h) or a build's register of pixels (RegisterLanes,
// lanes_tmp.h). L has the float lanes F, the 32-bit integer lanes Int, the
// comparison result Mask and the operations used below.
//
// A template, not a header: sampling.h includes it inside namespace
// gfx::pixel (one pixel, with the baseline instruction set) and lanes_tmp.h
// inside each build's namespace (its registers, with the build's instruction
// set: an inline function keeps the instruction set of the place it is
// written in). It has no include guard and includes nothing.
#if !defined(TOZZIMAR_MIP_LEVEL_LANES)
#error "mip_level_tmp.h is a template: sampling.h and lanes_tmp.h include it"
#endif

// The level for rho^2 (level-0 texels per pixel, squared) under point mip
// filtering, for each of L's pixels: 0 while lambda = log2(rho) <= 0.5, else
// round(lambda), at most levelCount - 1. round(lambda) = floor(log2(2 rho^2)
// / 2), floor(log2) of a float is its exponent e, and for rho^2 > 2
// (infinity too) 2 rho^2's exponent is e + 1: the level is (e + 1 - 127) >> 1,
// which is (bits(rho^2) - (63 << 24)) >> 24.
template <class L>
TOZZIMAR_ALWAYS_INLINE typename L::Int pointLevels(typename L::F rho2, int levelCount) {
  const typename L::Int level =
      L::template shiftRight<24>(L::subInt(L::bitsOf(rho2), L::setInt(63 << 24)));
  return L::intWhere(L::greater(rho2, L::set(2.0f)), L::minInt(level, L::setInt(levelCount - 1)));
}

// The level each of L's pixels reads, for the mip filters that read one:
// pointLevels under point mip filtering, else 0.
template <class L>
TOZZIMAR_ALWAYS_INLINE typename L::Int levelsFor(const StateRecord& st, typename L::F rho2) {
  if (st.state.mipFilter != MipFilter::Point) return L::setInt(0);
  return pointLevels<L>(rho2, st.levelCount);
}
