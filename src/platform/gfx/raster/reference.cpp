// The reference rasterizer. Set-up (snapping, edge functions with the
// top-left rule, the wrap rule, the attribute planes) is the one all builds
// share (setup.cpp): it is scalar arithmetic in double precision
// whatever the build, and a triangle's numbers are defined by it. From
// there on the depth test, the texture coordinates with rho, the colours,
// stage 0, the specular add and the blends are the shading stages the fast
// builds share (stages_tmp.h) on one pixel, and a pixel's own texel is
// sampling.h's sampleTexture, all with pixel_math.h's portable arithmetic;
// the rest is written out here once more, the plainest way that gives the
// fast builds' bits:
//   coverage   every pixel of the box tested against the three edge
//              functions (no edge walk);
//   row values each attribute's plane evaluated at the row's anchor column
//              in double precision and rounded to float, then at pixel x
//              value + step (x - ox) in float (the fast builds do exactly
//              these two roundings, a register of pixels at a time);
//   stepping   for a triangle that steps its texels (one level, linear
//              interpolation) the position at the row's first covered
//              pixel advanced by whole steps in 2^-24 texels, exactly as
//              stepping does it.
// A pixel goes: covered, depth test, texel, stage 0, specular add, blend.
#include "platform/gfx/raster/reference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/gfx/pixel_math.h"
#include "platform/gfx/raster/blend.h"
#include "platform/gfx/raster/sampling.h"
#include "platform/gfx/raster/spans.h"

namespace gfx {

namespace {

// The stages the fast builds share, on one pixel.
#define TOZZIMAR_REFERENCE_BUILD 1
#include "platform/gfx/raster/stages_tmp.h"
#undef TOZZIMAR_REFERENCE_BUILD

bool covered(const Cover& cv, int64_t x, int64_t y) {
  for (int i = 0; i < 3; ++i) {
    if (cv.a[i] * x + cv.b[i] * y + cv.c[i] < 0) return false;
  }
  return true;
}

// The attributes at a row's anchor column, in RowValues order.
RowValues rowValues(const Shade& sh, int y) {
  float values[12];
  const double dy = static_cast<double>(y - sh.oy);
  for (int k = 0; k < 12; ++k) values[k] = static_cast<float>(sh.rowA0[k] + sh.rowAy[k] * dy);
  RowValues r;
  r.z = values[0];
  r.q = values[1];
  r.u = values[2];
  r.v = values[3];
  for (int k = 0; k < 4; ++k) {
    r.d[k] = values[4 + k];
    r.s[k] = values[8 + k];
  }
  return r;
}

uint32_t texelOf(const LevelView& l, int32_t i, int32_t j) {
  return l.pixels[static_cast<size_t>(j) * static_cast<size_t>(l.width) + static_cast<size_t>(i)];
}

// The stepped sampler: the position at the row's first covered pixel xl in
// 2^-24 texels within one turn, advanced k = x - xl steps, each wrapped
// into the turn (which is the sum wrapped once).
uint32_t sampleStepped(const Shade& sh, const StateRecord& st, int y, int xl, int x) {
  const LevelView& l = st.levels[sh.level];
  const double offset = sh.linear ? 0.5 : 0.0;
  const double dx = static_cast<double>(xl - sh.ox);
  const int64_t k = x - xl;
  const int64_t sEnd = static_cast<int64_t>(l.width) << 24;
  const int64_t tEnd = static_cast<int64_t>(l.height) << 24;
  const int64_t s0 = wrapFixed24((sh.u.at(y, sh.oy) + sh.u.ax * dx) * l.width - offset, l.width);
  const int64_t t0 = wrapFixed24((sh.v.at(y, sh.oy) + sh.v.ax * dx) * l.height - offset, l.height);
  const int64_t s = (s0 + k * sh.stepU) % sEnd;
  const int64_t t = (t0 + k * sh.stepV) % tEnd;
  const int32_t i = static_cast<int32_t>(s >> 24);
  const int32_t j = static_cast<int32_t>(t >> 24);
  if (!sh.linear) return texelOf(l, i, j);
  return fetchBilinear<PortableBilinear>(l, i, j, static_cast<uint32_t>(s >> 16) & 0xFF,
                                         static_cast<uint32_t>(t >> 16) & 0xFF);
}

// Everything a pixel's colour is made of, where the triangle has it.
struct PixelInputs {
  float w = 1.0f;  // 1 / q under perspective
  bool textured = false;
  uint32_t texel = 0;
};

PixelInputs inputsAt(const Shade& sh, const StateRecord& st, const RowValues& r, int y, int xl,
                     int x) {
  PixelInputs in;
  const float fx = static_cast<float>(x - sh.ox);
  float u, v, rho2;
  if (sh.perspective) {
    texCoordStage<OneLane, true>(sh, st, r, fx, in.w, u, v, rho2);
  } else {
    texCoordStage<OneLane, false>(sh, st, r, fx, in.w, u, v, rho2);
  }
  if (st.levelCount == 0) return in;
  in.textured = true;
  const bool stepped = !sh.perspective && !(st.state.mipFilter == MipFilter::Linear &&
                                            sh.rho2 > 1.0f && st.levelCount > 1);
  in.texel =
      stepped ? sampleStepped(sh, st, y, xl, x) : sampleTexture<PortableBilinear>(st, u, v, rho2);
  return in;
}

// Stage 0, the specular add and the blend into the frame's pixel at dst.
void shadeInto(const Shade& sh, const StateRecord& st, const RowValues& r, const PixelInputs& in,
               float fx, uint32_t* dst) {
  const uint32_t diffuse = diffuseStage<OneLane>(sh, r, fx, in.w);
  // The full modulate whatever the diffuse: the fast builds' shortcut for a
  // white one differs only in the alpha byte, which the blends it is taken
  // for drop.
  uint32_t c = in.textured ? combineStage<OneLane>(in.texel, diffuse, false) : diffuse;
  const uint32_t alpha = sourceAlphaStage(st.state, in.textured, in.texel, c, diffuse);
  c = specularStage<OneLane>(sh, r, c, fx, in.w);
  switch (blendModeOf(st.state)) {
    case kReplace:
      blendStage<OneLane, kReplace>(dst, c, 1, true);
      break;
    case kAdd:
      blendStage<OneLane, kAdd>(dst, c, 1, true);
      break;
    case kKeep:
      blendStage<OneLane, kKeep>(dst, c, 1, true);
      break;
    default:
      *dst = blendGeneric(st.state, c, alpha, *dst);
  }
}

}  // namespace

void referenceRows(const Cover& cv, const Shade& sh, const StateRecord& st, Frame& frame,
                   int yBegin, int yEnd) {
  const int width = frame.width();
  const ZMode z = zModeOf(st.state);
  for (int y = yBegin; y <= yEnd; ++y) {
    const RowValues r = rowValues(sh, y);
    uint32_t* colour = frame.colour.pixels.data() + static_cast<size_t>(y) * width;
    float* depth = frame.depth.data() + static_cast<size_t>(y) * width;
    int xl = -1;  // the row's first covered pixel
    for (int x = cv.x0; x <= cv.x1; ++x) {
      if (!covered(cv, x, y)) continue;
      if (xl < 0) xl = x;
      const float fx = static_cast<float>(x - sh.ox);
      if (z == kZTestWrite && !depthStage<OneLane, true>(r.z, sh.zx, fx, depth + x)) continue;
      if (z == kZTest && !depthStage<OneLane, false>(r.z, sh.zx, fx, depth + x)) continue;
      const PixelInputs in = inputsAt(sh, st, r, y, xl, x);
      shadeInto(sh, st, r, in, fx, colour + x);
    }
  }
}

}  // namespace gfx
