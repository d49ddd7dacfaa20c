/*
 * Turns a raster state into the record that sampling works from, and blends texels between two mip
 * levels. The record holds pointers into the texture's own pixels, not copies, so it is usable
 * only while those levels stay in place. sampleTexture reads its level views and filter flags, and
 * calls the blend here only for rho^2 above 1 and more than one level, which keeps lambda from
 * going negative.
 */
#include "platform/gfx/raster/sampling.h"

namespace gfx {

template <class B>
uint32_t sampleTrilinear(const StateRecord& st, float u, float v, float rho2, bool linear) {
  // Linear mip filtering: the two levels around lambda, blended by its
  // fraction. A lambda past the last level (or not a number) takes the last.
  const float lambda = 0.5f * std::log2(rho2);
  if (!(lambda < static_cast<float>(st.levelCount - 1))) {
    return sampleLevel<B>(st.levels[st.levelCount - 1], u, v, linear);
  }
  // The test above leaves lambda below levelCount - 1, so lo + 1 is still a valid level. For rho2
  // = 8 and four levels, lambda is 1.5: lo is 1 and f is 128, an even mix of levels 1 and 2.
  const int lo = static_cast<int>(lambda);
  const uint32_t f = static_cast<uint32_t>((lambda - static_cast<float>(lo)) * 256.0f) & 0xFF;
  const uint32_t a = sampleLevel<B>(st.levels[lo], u, v, linear);
  const uint32_t b = sampleLevel<B>(st.levels[lo + 1], u, v, linear);
  // With a and b repeated as both rows and a vertical weight of 0, the bilinear blend reduces to a
  // mix of the two by f.
  return B::blend(a, b, a, b, f, 0);
}

template uint32_t sampleTrilinear<BuildBilinear>(const StateRecord&, float, float, float, bool);
template uint32_t sampleTrilinear<PortableBilinear>(const StateRecord&, float, float, float, bool);

StateRecord makeStateRecord(const RasterState& s) {
  StateRecord rec;
  rec.state = s;
  if (s.texture && s.texture->levelCount() > 0) {
    rec.levelCount = std::min(s.texture->levelCount(), kMaxLevels);
    for (int i = 0; i < rec.levelCount; ++i) {
      const Texture::Level& l = s.texture->level(i);
      LevelView& view = rec.levels[i];
      view.pixels = l.pixels.data();
      view.width = l.width;
      view.height = l.height;
      // A width of 256 gives mask 255; a width of 100 gives -1.
      view.maskU = std::has_single_bit(static_cast<uint32_t>(l.width)) ? l.width - 1 : -1;
      view.maskV = std::has_single_bit(static_cast<uint32_t>(l.height)) ? l.height - 1 : -1;
      view.fw = static_cast<float>(l.width);
      view.fh = static_cast<float>(l.height);
    }
    rec.texWidth = static_cast<float>(rec.levels[0].width);
    rec.texHeight = static_cast<float>(rec.levels[0].height);
  }
  rec.trilinear = s.mipFilter == MipFilter::Linear && rec.levelCount > 1;
  rec.powerOfTwo = rec.levelCount > 0 && rec.levels[0].maskU >= 0 && rec.levels[0].maskV >= 0;
  if (rec.powerOfTwo) {
    for (int i = 0; i < std::min(rec.levelCount, kLaneLevels); ++i) {
      const LevelView& view = rec.levels[i];
      rec.levelFw[i] = view.fw;
      rec.levelFh[i] = view.fh;
      rec.levelMaskU[i] = view.maskU;
      rec.levelMaskV[i] = view.maskV;
      rec.levelShift[i] = std::countr_zero(static_cast<uint32_t>(view.width));
    }
  }
  rec.magLinear = s.magFilter != Filter::Point;
  rec.minLinear = s.minFilter != Filter::Point;
  return rec;
}

}  // namespace gfx
