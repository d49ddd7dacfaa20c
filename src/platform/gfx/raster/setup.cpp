#include "platform/gfx/raster/setup.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/gfx/device_rules.h"
#include "platform/gfx/raster/blend.h"
#include "platform/gfx/raster/sampling.h"
#include "platform/gfx/raster/spans.h"
#include "platform/gfx/simd_choice.h"

namespace gfx {

namespace {

// Sub-pixel precision of the snapped corners: 8 bits.
inline constexpr int kSubBits = 8;
inline constexpr double kSubScale = 1 << kSubBits;
// Corners within +-kGuard device pixels are snapped and their edge functions
// are exact, below 2^60 in 64-bit integers; edges reaching further are
// rounded line equations (farEdge).
inline constexpr double kGuard = 1 << 20;

// One edge function E(px, py) = a px + b py + c over pixel centres, positive
// inside, with the top-left rule folded into c: a pixel exactly on the edge
// counts when the edge is a top edge (horizontal, inside below) or a left
// edge (going up). Two triangles sharing an edge get exactly opposite
// functions, so every pixel on it goes to exactly one of them.
struct EdgeFunction {
  int64_t a, b, c;
};

TOZZIMAR_ALWAYS_INLINE void applyTopLeft(EdgeFunction& e) {
  // The edge's direction is (b, -a): left edges go up (a > 0), top edges
  // go right (a == 0, b > 0).
  if (!(e.a > 0 || (e.a == 0 && e.b > 0))) e.c -= 1;
}

// The edge from (X0, Y0) to (X1, Y1), snapped corners in 1/256 pixel: exact.
// Corners within the guard band keep every term below 2^60.
TOZZIMAR_ALWAYS_INLINE EdgeFunction snappedEdge(int64_t X0, int64_t Y0, int64_t X1, int64_t Y1) {
  const int64_t dx = X1 - X0;
  const int64_t dy = Y1 - Y0;
  // dx (PY - Y0) - dy (PX - X0) with P = 256 (px, py).
  EdgeFunction e{-dy * (1 << kSubBits), dx * (1 << kSubBits), dy * X0 - dx * Y0};
  applyTopLeft(e);
  return e;
}

// An edge with a corner beyond the guard band: its line equation in double
// precision from the unscaled corners (the cross term is a difference of two
// exact products of floats), scaled by a power of two to 30-bit coefficients
// and rounded. Every step is odd-symmetric, so the reversed edge gets the
// negated function. A line further than 2^31 pixels from the frame keeps only
// its side.
EdgeFunction farEdge(double x0, double y0, double x1, double y1, double scaleX, double scaleY) {
  const double a = -(y1 - y0) * scaleY;
  const double b = (x1 - x0) * scaleX;
  const double c = (x0 * y1 - y0 * x1) * (scaleX * scaleY);
  int exponent = 0;
  std::frexp(std::max(std::fabs(a), std::fabs(b)), &exponent);
  const double k = std::ldexp(1.0, 30 - exponent);
  constexpr double kFar = 2305843009213693952.0;  // 2^61
  EdgeFunction e{static_cast<int64_t>(std::nearbyint(a * k)),
                 static_cast<int64_t>(std::nearbyint(b * k)),
                 static_cast<int64_t>(std::nearbyint(std::clamp(c * k, -kFar, kFar)))};
  applyTopLeft(e);
  return e;
}

// Gradients of four planes at once (one to a lane) through the values at
// the three corners (px, py), anchored at (ox, oy).
using Double4 = double __attribute__((vector_size(32)));
using Float4 = float __attribute__((vector_size(16)));

struct Planes4 {
  Double4 a0, ax, ay;
};

// (Results through references: vectors as arguments or results would be
// passed differently by the two instruction sets.)
TOZZIMAR_ALWAYS_INLINE void makePlanes4(const double* px, const double* py, double inverseArea,
                                        const Double4* value, int ox, int oy, Planes4& p) {
  const double dx1 = px[1] - px[0];
  const double dy1 = py[1] - py[0];
  const double dx2 = px[2] - px[0];
  const double dy2 = py[2] - py[0];
  const double ex = ox - px[0];
  const double ey = oy - py[0];
  const Double4 da1 = value[1] - value[0];
  const Double4 da2 = value[2] - value[0];
  p.ax = (da1 * dy2 - da2 * dy1) * inverseArea;
  p.ay = (da2 * dx1 - da1 * dx2) * inverseArea;
  p.a0 = value[0] + p.ax * ex + p.ay * ey;
}

TOZZIMAR_ALWAYS_INLINE Plane lane(const Planes4& p, int i) {
  Plane out;
  out.a0 = p.a0[i];
  out.ax = p.ax[i];
  out.ay = p.ay[i];
  return out;
}

// A corner's four colour channels (b, g, r, a) as doubles, times q.
TOZZIMAR_ALWAYS_INLINE void channels(uint32_t colour, double q, Double4& out) {
  using Int4 = int32_t __attribute__((vector_size(16)));
#if defined(__SSE2__)
  // The bytes widened to 32 bits each (unpacked with zeros).
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_cvtsi32_si128(static_cast<int32_t>(colour));
  const __m128i words = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
  Int4 lanes;
  std::memcpy(&lanes, &words, sizeof lanes);
#else
  const int32_t c = static_cast<int32_t>(colour);
  const Int4 lanes = Int4{c, c >> 8, c >> 16, c >> 24} & 0xFF;
#endif
  out = __builtin_convertvector(lanes, Double4) * q;
}

}  // namespace

void chooseSpans(StateRecord& st) {
  const ZMode zMode = zModeOf(st.state);
  const BlendMode blend = blendModeOf(st.state);
  for (const Sampler sampler : {kNoTexture, kSteppedTexture, kPixelTexture}) {
    for (const bool perspective : {false, true}) {
      st.spans[sampler][perspective] = pickSpan(sampler, perspective, zMode, blend);
    }
  }
}

FrameMapping frameMapping(int width, int height) {
  FrameMapping m;
  m.width = width;
  m.height = height;
  m.scaleX = static_cast<double>(width) / kBaseWidth;
  m.scaleY = static_cast<double>(height) / kBaseHeight;
  // W / 640 = (W / 5) / 2^7 and H / 480 = (H / 15) / 2^5 are exact when the
  // divisions by 5 and 15 are; a float coordinate (24 bits) times the
  // numerator is exact below 2^29, and so then is the quotient.
  constexpr int kExactBelow = 1 << 24;
  m.exactScaleX = width > 0 && width < kExactBelow && width % 5 == 0;
  m.exactScaleY = height > 0 && height < kExactBelow && height % 15 == 0;
  return m;
}

namespace {

// The set-up itself, compiled for each instruction set below. In order:
// finiteness, the mapping onto the frame, the wrap rule, snapping, the
// area's sign and the corners' one order, the anchor, the planes of z, q,
// u, v and the colours, rho and the sampler, the edge functions, the box.
// Longer than a screen or two: it runs once per triangle on every frame's
// ten thousand, and its steps share the corners' lanes.
TOZZIMAR_ALWAYS_INLINE bool setUp(const TLVertex* const in[3], const StateRecord& st,
                                  uint32_t stateIndex, const FrameMapping& frame, Shade& sh,
                                  Cover& cover) {
  const int width = frame.width;
  const int height = frame.height;
  if (!positionsFinite(in)) return false;
  // The corners in the first three lanes, the first again in the fourth
  // (which changes no minimum or maximum).
  Double4 xs = {in[0]->x, in[1]->x, in[2]->x, in[0]->x};
  Double4 ys = {in[0]->y, in[1]->y, in[2]->y, in[0]->y};
  // x W / 640: the product is exact, so the quotient is rounded once (and
  // is the exact multiple at whole scales). Where W / 640 is a short binary
  // fraction, x times it is that same exact value.
  if (frame.exactScaleX) {
    xs *= frame.scaleX;
  } else {
    xs = xs * static_cast<double>(width) / static_cast<double>(kBaseWidth);
  }
  if (frame.exactScaleY) {
    ys *= frame.scaleY;
  } else {
    ys = ys * static_cast<double>(height) / static_cast<double>(kBaseHeight);
  }
  const double x[3] = {xs[0], xs[1], xs[2]};
  const double y[3] = {ys[0], ys[1], ys[2]};
  // Wholly off the frame (a pixel of margin for the snapping).
  if (std::max({x[0], x[1], x[2]}) < -1.0 || std::min({x[0], x[1], x[2]}) > width ||
      std::max({y[0], y[1], y[2]}) < -1.0 || std::min({y[0], y[1], y[2]}) > height) {
    return false;
  }

  // Texture coordinates: not-a-number and infinities count as 0; then the
  // wrap rule, in the order the corners came.
  float tu[3], tv[3];
  for (int i = 0; i < 3; ++i) {
    tu[i] = texCoordOrZero(in[i]->tu);
    tv[i] = texCoordOrZero(in[i]->tv);
  }
  if (st.state.wrap & kWrapU) wrapCoordinates(tu[0], tu[1], tu[2]);
  if (st.state.wrap & kWrapV) wrapCoordinates(tv[0], tv[1], tv[2]);

  // Corners within the guard band are snapped to 1/256 pixel and their
  // edges are exact; an edge reaching beyond it gets a rounded line
  // equation of its own (farEdge).
  // Four lanes at a time: whole numbers of 1/256 pixel rounded to nearest
  // (ties to even) by adding and taking away 1.5 2^52, exact below 2^51
  // (as nearbyint does it in the default rounding mode); the lanes beyond
  // the band keep their corner and get X = Y = 0.
  using Int64x4 = int64_t __attribute__((vector_size(32)));
  const Double4 guard = {kGuard, kGuard, kGuard, kGuard};
  const Int64x4 band = (xs <= guard) & (xs >= -guard) & (ys <= guard) & (ys >= -guard);
  constexpr double kRound = 6755399441055744.0;  // 1.5 2^52
  const Double4 sx = (xs * kSubScale + kRound) - kRound;
  const Double4 sy = (ys * kSubScale + kRound) - kRound;
  Int64x4 sxBits, syBits, xBits, yBits;
  std::memcpy(&sxBits, &sx, sizeof sx);
  std::memcpy(&syBits, &sy, sizeof sy);
  std::memcpy(&xBits, &xs, sizeof xs);
  std::memcpy(&yBits, &ys, sizeof ys);
  sxBits &= band;  // 0.0 beyond the band
  syBits &= band;
  Double4 snappedX, snappedY;
  std::memcpy(&snappedX, &sxBits, sizeof snappedX);
  std::memcpy(&snappedY, &syBits, sizeof snappedY);
  const Int64x4 XV = __builtin_convertvector(snappedX, Int64x4);
  const Int64x4 YV = __builtin_convertvector(snappedY, Int64x4);
  const Double4 unitX = snappedX * (1.0 / kSubScale), unitY = snappedY * (1.0 / kSubScale);
  Int64x4 pxBits, pyBits;
  std::memcpy(&pxBits, &unitX, sizeof unitX);
  std::memcpy(&pyBits, &unitY, sizeof unitY);
  pxBits = (pxBits & band) | (xBits & ~band);
  pyBits = (pyBits & band) | (yBits & ~band);
  Double4 pxv, pyv;
  std::memcpy(&pxv, &pxBits, sizeof pxv);
  std::memcpy(&pyv, &pyBits, sizeof pyv);
  const bool inBand[3] = {band[0] != 0, band[1] != 0, band[2] != 0};
  const int64_t X[3] = {XV[0], XV[1], XV[2]}, Y[3] = {YV[0], YV[1], YV[2]};
  const double px[3] = {pxv[0], pxv[1], pxv[2]}, py[3] = {pyv[0], pyv[1], pyv[2]};
  double area = (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
  if (inBand[0] && inBand[1] && inBand[2]) {
    // The sign decides which side is inside: exact for snapped corners.
    const int64_t exact = (X[1] - X[0]) * (Y[2] - Y[0]) - (Y[1] - Y[0]) * (X[2] - X[0]);
    if (exact == 0) return false;
    if ((exact > 0) != (area > 0)) area = -area;
  }
  if (!(area != 0.0) || !std::isfinite(area)) return false;
  // One order for the corners whatever order or winding they came in, so
  // that the same triangle always gets the same planes: counter-clockwise
  // on screen, starting from the top (then left) corner.
  int order[3] = {0, 1, 2};
  if (area < 0) std::swap(order[1], order[2]);
  int first = 0;
  for (int k = 1; k < 3; ++k) {
    const int a = order[k];
    const int b = order[first];
    if (py[a] < py[b] || (py[a] == py[b] && px[a] < px[b])) first = k;
  }
  constexpr int kNext[3] = {1, 2, 0};
  const int o[3] = {order[first], order[kNext[first]], order[kNext[kNext[first]]]};

  double cx[3], cy[3];
  for (int k = 0; k < 3; ++k) {
    cx[k] = px[o[k]];
    cy[k] = py[o[k]];
  }
  // The planes' own determinant, from the corners they are built from.
  const double det = (cx[1] - cx[0]) * (cy[2] - cy[0]) - (cx[2] - cx[0]) * (cy[1] - cy[0]);
  const double inverseArea = det != 0.0 && std::isfinite(1.0 / det) ? 1.0 / det : 0.0;
  // The anchor: the top-left of the triangle's box in the frame.
  const int ox = static_cast<int>(
      std::clamp(std::floor(std::min({cx[0], cx[1], cx[2]})), 0.0, static_cast<double>(width - 1)));
  const int oy = static_cast<int>(std::clamp(std::floor(std::min({cy[0], cy[1], cy[2]})), 0.0,
                                             static_cast<double>(height - 1)));

  // Every field a span routine or the row walk reads is set below; the
  // planes of flat colours are left as they are (nothing reads them).
  sh.state = stateIndex;
  sh.ox = ox;
  sh.oy = oy;
  const TLVertex* v[3] = {in[o[0]], in[o[1]], in[o[2]]};
  const double rhw[3] = {v[0]->rhw, v[1]->rhw, v[2]->rhw};
  sh.perspective =
      !(rhw[0] == rhw[1] && rhw[1] == rhw[2]) && rhwPerspective(v[0]->rhw, v[1]->rhw, v[2]->rhw);
  // Perspective interpolation divides by q; a common scale of the three
  // rhw changes nothing, so q is taken relative to the largest.
  double q[3] = {1, 1, 1};
  if (sh.perspective) {
    const double qMax = std::max({rhw[0], rhw[1], rhw[2]});
    for (int k = 0; k < 3; ++k) q[k] = rhw[k] / qMax;
  }
  {
    // z, q, u q and v q.
    Double4 values[3];
    for (int k = 0; k < 3; ++k) {
      values[k] = Double4{v[k]->z, q[k], static_cast<double>(tu[o[k]]) * q[k],
                          static_cast<double>(tv[o[k]]) * q[k]};
    }
    Planes4 p;
    makePlanes4(cx, cy, inverseArea, values, ox, oy, p);
    sh.u = lane(p, 2);
    sh.v = lane(p, 3);
    sh.zx = static_cast<float>(p.ax[0]);
    sh.qx = static_cast<float>(p.ax[1]);
    sh.qy = static_cast<float>(p.ay[1]);
    // The row start values: q only under perspective (else 1), u and v
    // only with a texture (else 0).
    std::memcpy(sh.rowA0, &p.a0, sizeof p.a0);
    std::memcpy(sh.rowAy, &p.ay, sizeof p.ay);
    if (!sh.perspective) {
      sh.rowA0[1] = 1.0;
      sh.rowAy[1] = 0.0;
    }
    if (st.levelCount == 0) {
      sh.rowA0[2] = sh.rowA0[3] = 0.0;
      sh.rowAy[2] = sh.rowAy[3] = 0.0;
    }
  }
  const BlendMode blend = blendModeOf(st.state);
  sh.diffuse = v[0]->diffuse;
  sh.flatDiffuse = v[0]->diffuse == v[1]->diffuse && v[1]->diffuse == v[2]->diffuse;
  sh.whiteDiffuse = sh.flatDiffuse && (sh.diffuse & 0xFFFFFF) == 0xFFFFFF && blend != kGeneric;
  const Float4 noSteps = {0.0f, 0.0f, 0.0f, 0.0f};
  std::memcpy(sh.dx, &noSteps, sizeof sh.dx);
  std::memcpy(sh.sx, &noSteps, sizeof sh.sx);
  const Double4 zeros = {0.0, 0.0, 0.0, 0.0};
  if (!sh.flatDiffuse) {
    Double4 values[3];
    for (int k = 0; k < 3; ++k) channels(v[k]->diffuse, q[k], values[k]);
    Planes4 p;
    makePlanes4(cx, cy, inverseArea, values, ox, oy, p);
    std::memcpy(sh.rowA0 + 4, &p.a0, sizeof p.a0);
    std::memcpy(sh.rowAy + 4, &p.ay, sizeof p.ay);
    const Float4 steps = __builtin_convertvector(p.ax, Float4);
    std::memcpy(sh.dx, &steps, sizeof sh.dx);
  } else {
    std::memcpy(sh.rowA0 + 4, &zeros, sizeof zeros);
    std::memcpy(sh.rowAy + 4, &zeros, sizeof zeros);
  }
  const uint32_t spec0 = v[0]->specular & 0xFFFFFF;
  const uint32_t spec1 = v[1]->specular & 0xFFFFFF;
  const uint32_t spec2 = v[2]->specular & 0xFFFFFF;
  sh.flatSpecular = spec0 == spec1 && spec1 == spec2;
  sh.specularColour = spec0;
  sh.specular = st.state.specularEnable && !(sh.flatSpecular && spec0 == 0);
  if (sh.specular && !sh.flatSpecular) {
    // The fourth lane (no channel) has all values 0.
    Double4 values[3];
    for (int k = 0; k < 3; ++k) channels(v[k]->specular & 0xFFFFFF, q[k], values[k]);
    Planes4 p;
    makePlanes4(cx, cy, inverseArea, values, ox, oy, p);
    std::memcpy(sh.rowA0 + 8, &p.a0, sizeof p.a0);
    std::memcpy(sh.rowAy + 8, &p.ay, sizeof p.ay);
    sh.rowA0[11] = sh.rowAy[11] = 0.0;
    for (int ch = 0; ch < 3; ++ch) sh.sx[ch] = static_cast<float>(p.ax[ch]);
  } else {
    std::memcpy(sh.rowA0 + 8, &zeros, sizeof zeros);
    std::memcpy(sh.rowAy + 8, &zeros, sizeof zeros);
  }
  sh.ux = static_cast<float>(sh.u.ax);
  sh.vx = static_cast<float>(sh.v.ax);
  const bool textured = st.levelCount > 0;
  sh.uxs = sh.vxs = sh.uys = sh.vys = 0;
  sh.rho2 = 0;
  if (textured) {
    const double w0 = st.texWidth;
    const double h0 = st.texHeight;
    sh.uxs = static_cast<float>(sh.u.ax * w0);
    sh.vxs = static_cast<float>(sh.v.ax * h0);
    sh.uys = static_cast<float>(sh.u.ay * w0);
    sh.vys = static_cast<float>(sh.v.ay * h0);
    if (!sh.perspective) {
      const double ax = sh.u.ax * w0, bx = sh.v.ax * h0;
      const double ay = sh.u.ay * w0, by = sh.v.ay * h0;
      sh.rho2 = static_cast<float>(std::max(ax * ax + bx * bx, ay * ay + by * by));
    }
  }
  // Without perspective the level is the same at every pixel; unless two
  // levels are blended, the texels can be stepped along the row.
  const bool stepped =
      textured && !sh.perspective &&
      !(st.state.mipFilter == MipFilter::Linear && sh.rho2 > 1.0f && st.levelCount > 1);
  sh.level = 0;
  sh.linear = true;
  sh.stepU = 0;
  sh.stepV = 0;
  if (stepped) {
    sh.level = levelFor(st, sh.rho2);
    sh.linear = linearFor(st, sh.rho2);
    const LevelView& l = st.levels[sh.level];
    sh.stepU = wrapFixed24(sh.u.ax * l.width, l.width);
    sh.stepV = wrapFixed24(sh.v.ax * l.height, l.height);
    stepLanes(sh.stepU, l.width, sh.lanesU);
    stepLanes(sh.stepV, l.height, sh.lanesV);
  }
  const Sampler sampler = stepped ? kSteppedTexture : textured ? kPixelTexture : kNoTexture;
  sh.span = st.spans[sampler][sh.perspective];

  EdgeFunction edges[3];
  for (int k = 0; k < 3; ++k) {
    const int i = o[k];
    const int j = o[kNext[k]];
    edges[k] = inBand[i] && inBand[j]
                   ? snappedEdge(X[i], Y[i], X[j], Y[j])
                   : farEdge(in[i]->x, in[i]->y, in[j]->x, in[j]->y, frame.scaleX, frame.scaleY);
  }
  // The box of pixel centres the corners enclose, within the frame.
  auto pixelBound = [](double v, double hi, bool up) {
    const double r = up ? std::ceil(v) : std::floor(v);
    return static_cast<int64_t>(std::clamp(r, -1.0, hi));
  };
  const int64_t x0 = std::max<int64_t>(pixelBound(std::min({px[0], px[1], px[2]}), width, true), 0);
  const int64_t x1 =
      std::min<int64_t>(pixelBound(std::max({px[0], px[1], px[2]}), width, false), width - 1);
  const int64_t y0 =
      std::max<int64_t>(pixelBound(std::min({py[0], py[1], py[2]}), height, true), 0);
  const int64_t y1 =
      std::min<int64_t>(pixelBound(std::max({py[0], py[1], py[2]}), height, false), height - 1);
  if (x0 > x1 || y0 > y1) return false;
  for (int i = 0; i < 3; ++i) {
    cover.a[i] = edges[i].a;
    cover.b[i] = edges[i].b;
    cover.c[i] = edges[i].c;
    const int64_t a = edges[i].a;
    const int64_t b = edges[i].b;
    cover.stepQ[i] = 0;
    cover.stepR[i] = 0;
    if (a != 0) {
      // Rounded down, with the remainder 0 <= r < |a|.
      const int64_t n = a > 0 ? -b : b;
      const int64_t d = a > 0 ? a : -a;
      cover.stepQ[i] = n / d;
      cover.stepR[i] = n % d;
      if (cover.stepR[i] < 0) {
        cover.stepQ[i] -= 1;
        cover.stepR[i] += d;
      }
    }
  }
  cover.x0 = static_cast<int>(x0);
  cover.x1 = static_cast<int>(x1);
  cover.y0 = static_cast<int>(y0);
  cover.y1 = static_cast<int>(y1);
  return true;
}

#if defined(__x86_64__) || defined(__i386__)
// With AVX2's encoding the scalar double arithmetic needs no register
// copies, and floor, ceil and nearbyint are single instructions rather than
// library calls. (The same operations: no multiply-add is fused.)
__attribute__((target("avx2,popcnt"))) bool setUpAvx2(const TLVertex* const in[3],
                                                      const StateRecord& st, uint32_t stateIndex,
                                                      const FrameMapping& frame, Shade& sh,
                                                      Cover& cover) {
  return setUp(in, st, stateIndex, frame, sh, cover);
}

// And with AVX-512's 32 vector registers, fewer values go to the stack.
__attribute__((target("avx2,popcnt,avx512f,avx512vl,avx512bw,avx512dq"))) bool setUpAvx512(
    const TLVertex* const in[3], const StateRecord& st, uint32_t stateIndex,
    const FrameMapping& frame, Shade& sh, Cover& cover) {
  return setUp(in, st, stateIndex, frame, sh, cover);
}
#endif

// The baseline build, out of line too: the choice among the three is then
// a bare jump.
__attribute__((noinline)) bool setUpBase(const TLVertex* const in[3], const StateRecord& st,
                                         uint32_t stateIndex, const FrameMapping& frame, Shade& sh,
                                         Cover& cover) {
  return setUp(in, st, stateIndex, frame, sh, cover);
}

}  // namespace

bool setUpTriangle(const TLVertex* const in[3], const StateRecord& st, uint32_t stateIndex,
                   const FrameMapping& frame, Shade& sh, Cover& cover) {
#if defined(__x86_64__) || defined(__i386__)
  if (avx512Chosen()) return setUpAvx512(in, st, stateIndex, frame, sh, cover);
  if (avx2Chosen()) return setUpAvx2(in, st, stateIndex, frame, sh, cover);
#endif
  return setUpBase(in, st, stateIndex, frame, sh, cover);
}

}  // namespace gfx
