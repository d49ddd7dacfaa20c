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
  const Int4 lanes = __builtin_bit_cast(Int4, words);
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

using Int64x4 = int64_t __attribute__((vector_size(32)));

// The corner after corner k, going round.
inline constexpr int kNext[3] = {1, 2, 0};

// The corners mapped onto the frame, x W / 640 and y H / 480, in the first
// three lanes, the first again in the fourth (which changes no minimum or
// maximum). False where the triangle lies wholly off the frame (a pixel of
// margin for the snapping).
TOZZIMAR_ALWAYS_INLINE bool mapCorners(const TLVertex* const in[3], const FrameMapping& frame,
                                       Double4& xs, Double4& ys) {
  xs = Double4{in[0]->x, in[1]->x, in[2]->x, in[0]->x};
  ys = Double4{in[0]->y, in[1]->y, in[2]->y, in[0]->y};
  // The product is exact, so the quotient is rounded once (and is the
  // exact multiple at whole scales). Where W / 640 is a short binary
  // fraction, x times it is that same exact value.
  if (frame.exactScaleX) {
    xs *= frame.scaleX;
  } else {
    xs = xs * static_cast<double>(frame.width) / static_cast<double>(kBaseWidth);
  }
  if (frame.exactScaleY) {
    ys *= frame.scaleY;
  } else {
    ys = ys * static_cast<double>(frame.height) / static_cast<double>(kBaseHeight);
  }
  return !(
      std::max({xs[0], xs[1], xs[2]}) < -1.0 || std::min({xs[0], xs[1], xs[2]}) > frame.width ||
      std::max({ys[0], ys[1], ys[2]}) < -1.0 || std::min({ys[0], ys[1], ys[2]}) > frame.height);
}

// The texture coordinates: not-a-number and infinities count as 0; then the
// wrap rule, in the order the corners came.
TOZZIMAR_ALWAYS_INLINE void texCoordsOf(const TLVertex* const in[3], const StateRecord& st,
                                        float* tu, float* tv) {
  for (int i = 0; i < 3; ++i) {
    tu[i] = texCoordOrZero(in[i]->tu);
    tv[i] = texCoordOrZero(in[i]->tv);
  }
  if (st.state.wrap & kWrapU) wrapCoordinates(tu[0], tu[1], tu[2]);
  if (st.state.wrap & kWrapV) wrapCoordinates(tv[0], tv[1], tv[2]);
}

// The corners as the edges and planes take them.
struct SnappedCorners {
  bool inBand[3];
  int64_t X[3], Y[3];   // in 1/256 pixel (0 beyond the guard band)
  double px[3], py[3];  // snapped where in the band, else as mapped
};

// Corners within the guard band are snapped to 1/256 pixel and their edges
// are exact; an edge reaching beyond it gets a rounded line equation of its
// own (farEdge). Four lanes at a time: whole numbers of 1/256 pixel rounded
// to nearest (ties to even) by adding and taking away 1.5 2^52, exact below
// 2^51 (as nearbyint does it in the default rounding mode); the lanes beyond
// the band keep their corner and get X = Y = 0.
TOZZIMAR_ALWAYS_INLINE void snapCorners(const Double4& xs, const Double4& ys, SnappedCorners& c) {
  const Double4 guard = {kGuard, kGuard, kGuard, kGuard};
  const Int64x4 band = (xs <= guard) & (xs >= -guard) & (ys <= guard) & (ys >= -guard);
  constexpr double kRound = 6755399441055744.0;  // 1.5 2^52
  const Double4 sx = (xs * kSubScale + kRound) - kRound;
  const Double4 sy = (ys * kSubScale + kRound) - kRound;
  // Lanes chosen by the band's bits (bit casts, not conversions; the
  // builtin that std::bit_cast is, for std::bit_cast as a function would
  // return a 32-byte vector by another convention without AVX): the
  // snapped corner, 0.0 beyond the band for X and Y, the corner as it came
  // for px and py.
  const Int64x4 sxBits = __builtin_bit_cast(Int64x4, sx) & band;
  const Int64x4 syBits = __builtin_bit_cast(Int64x4, sy) & band;
  const Double4 snappedX = __builtin_bit_cast(Double4, sxBits);
  const Double4 snappedY = __builtin_bit_cast(Double4, syBits);
  const Int64x4 XV = __builtin_convertvector(snappedX, Int64x4);
  const Int64x4 YV = __builtin_convertvector(snappedY, Int64x4);
  const Int64x4 unitX = __builtin_bit_cast(Int64x4, snappedX * (1.0 / kSubScale));
  const Int64x4 unitY = __builtin_bit_cast(Int64x4, snappedY * (1.0 / kSubScale));
  const Double4 pxv =
      __builtin_bit_cast(Double4, (unitX & band) | (__builtin_bit_cast(Int64x4, xs) & ~band));
  const Double4 pyv =
      __builtin_bit_cast(Double4, (unitY & band) | (__builtin_bit_cast(Int64x4, ys) & ~band));
  for (int k = 0; k < 3; ++k) {
    c.inBand[k] = band[k] != 0;
    c.X[k] = XV[k];
    c.Y[k] = YV[k];
    c.px[k] = pxv[k];
    c.py[k] = pyv[k];
  }
}

// The corners' one order whatever order or winding they came in, so that
// the same triangle always gets the same planes: counter-clockwise on
// screen, starting from the top (then left) corner. False where the
// triangle has no area (exactly, for snapped corners) or not a finite one.
TOZZIMAR_ALWAYS_INLINE bool cornerOrder(const SnappedCorners& c, int* o) {
  const double* px = c.px;
  const double* py = c.py;
  double area = (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
  if (c.inBand[0] && c.inBand[1] && c.inBand[2]) {
    // The sign decides which side is inside: exact for snapped corners.
    const int64_t exact =
        (c.X[1] - c.X[0]) * (c.Y[2] - c.Y[0]) - (c.Y[1] - c.Y[0]) * (c.X[2] - c.X[0]);
    if (exact == 0) return false;
    if ((exact > 0) != (area > 0)) area = -area;
  }
  if (!(area != 0.0) || !std::isfinite(area)) return false;
  int order[3] = {0, 1, 2};
  if (area < 0) std::swap(order[1], order[2]);
  int first = 0;
  for (int k = 1; k < 3; ++k) {
    const int a = order[k];
    const int b = order[first];
    if (py[a] < py[b] || (py[a] == py[b] && px[a] < px[b])) first = k;
  }
  o[0] = order[first];
  o[1] = order[kNext[first]];
  o[2] = order[kNext[kNext[first]]];
  return true;
}

// The corners in their order, with what every plane is built from.
struct PlaneCorners {
  double cx[3], cy[3];
  double inverseArea;  // of the planes' own determinant (0 if none)
  double q[3];         // rhw relative to the largest (1 without perspective)
  const TLVertex* v[3];
};

// The planes of z, q, u q and v q, and the row start values: q only under
// perspective (else 1), u and v only with a texture (else 0).
TOZZIMAR_ALWAYS_INLINE void geometryPlanes(const PlaneCorners& pc, const int* o, const float* tu,
                                           const float* tv, const StateRecord& st, Shade& sh) {
  Double4 values[3];
  for (int k = 0; k < 3; ++k) {
    values[k] = Double4{pc.v[k]->z, pc.q[k], static_cast<double>(tu[o[k]]) * pc.q[k],
                        static_cast<double>(tv[o[k]]) * pc.q[k]};
  }
  Planes4 p;
  makePlanes4(pc.cx, pc.cy, pc.inverseArea, values, sh.ox, sh.oy, p);
  sh.u = lane(p, 2);
  sh.v = lane(p, 3);
  sh.zx = static_cast<float>(p.ax[0]);
  sh.qx = static_cast<float>(p.ax[1]);
  sh.qy = static_cast<float>(p.ay[1]);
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

// The diffuse and specular colours: flat, or planes of their channels
// times q (the specular's alpha lane all 0). The planes of flat colours
// are 0.
TOZZIMAR_ALWAYS_INLINE void colourPlanes(const PlaneCorners& pc, const StateRecord& st,
                                         BlendMode blend, Shade& sh) {
  const TLVertex* const* v = pc.v;
  sh.diffuse = v[0]->diffuse;
  sh.flatDiffuse = v[0]->diffuse == v[1]->diffuse && v[1]->diffuse == v[2]->diffuse;
  sh.whiteDiffuse = sh.flatDiffuse && (sh.diffuse & 0xFFFFFF) == 0xFFFFFF && blend != kGeneric;
  const Float4 noSteps = {0.0f, 0.0f, 0.0f, 0.0f};
  std::memcpy(sh.dx, &noSteps, sizeof sh.dx);
  std::memcpy(sh.sx, &noSteps, sizeof sh.sx);
  const Double4 zeros = {0.0, 0.0, 0.0, 0.0};
  if (!sh.flatDiffuse) {
    Double4 values[3];
    for (int k = 0; k < 3; ++k) channels(v[k]->diffuse, pc.q[k], values[k]);
    Planes4 p;
    makePlanes4(pc.cx, pc.cy, pc.inverseArea, values, sh.ox, sh.oy, p);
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
    Double4 values[3];
    for (int k = 0; k < 3; ++k) channels(v[k]->specular & 0xFFFFFF, pc.q[k], values[k]);
    Planes4 p;
    makePlanes4(pc.cx, pc.cy, pc.inverseArea, values, sh.ox, sh.oy, p);
    std::memcpy(sh.rowA0 + 8, &p.a0, sizeof p.a0);
    std::memcpy(sh.rowAy + 8, &p.ay, sizeof p.ay);
    sh.rowA0[11] = sh.rowAy[11] = 0.0;
    for (int ch = 0; ch < 3; ++ch) sh.sx[ch] = static_cast<float>(p.ax[ch]);
  } else {
    std::memcpy(sh.rowA0 + 8, &zeros, sizeof zeros);
    std::memcpy(sh.rowAy + 8, &zeros, sizeof zeros);
  }
}

// rho's parts, and the sampler with its span routine. Without perspective
// the level is the same at every pixel; unless two levels are blended, the
// texels can be stepped along the row.
TOZZIMAR_ALWAYS_INLINE void chooseSampler(const StateRecord& st, Shade& sh) {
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
}

// The edge functions in the corners' order and the box of pixel centres
// the corners enclose, within the frame, with each edge's step per row
// (rounded down, the remainder 0 <= r < |a|). False where the box is
// empty.
TOZZIMAR_ALWAYS_INLINE bool coverOf(const TLVertex* const in[3], const SnappedCorners& c,
                                    const int* o, const FrameMapping& frame, Cover& cover) {
  const int width = frame.width;
  const int height = frame.height;
  EdgeFunction edges[3];
  for (int k = 0; k < 3; ++k) {
    const int i = o[k];
    const int j = o[kNext[k]];
    edges[k] = c.inBand[i] && c.inBand[j]
                   ? snappedEdge(c.X[i], c.Y[i], c.X[j], c.Y[j])
                   : farEdge(in[i]->x, in[i]->y, in[j]->x, in[j]->y, frame.scaleX, frame.scaleY);
  }
  auto pixelBound = [](double v, double hi, bool up) {
    const double r = up ? std::ceil(v) : std::floor(v);
    return static_cast<int64_t>(std::clamp(r, -1.0, hi));
  };
  const double* px = c.px;
  const double* py = c.py;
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

// The set-up itself, compiled for each instruction set below, its steps
// in order: finiteness, the mapping onto the frame, the wrap rule,
// snapping, the area's sign and the corners' one order, the anchor, the
// planes of z, q, u, v and the colours, rho and the sampler, the edge
// functions, the box. The steps are inlined: it runs once per triangle on
// every frame's ten thousand, and they share the corners' lanes.
TOZZIMAR_ALWAYS_INLINE bool setUp(const TLVertex* const in[3], const StateRecord& st,
                                  uint32_t stateIndex, const FrameMapping& frame, Shade& sh,
                                  Cover& cover) {
  if (!positionsFinite(in)) return false;
  Double4 xs, ys;
  if (!mapCorners(in, frame, xs, ys)) return false;
  float tu[3], tv[3];
  texCoordsOf(in, st, tu, tv);
  SnappedCorners c;
  snapCorners(xs, ys, c);
  int o[3];
  if (!cornerOrder(c, o)) return false;

  PlaneCorners pc;
  for (int k = 0; k < 3; ++k) {
    pc.cx[k] = c.px[o[k]];
    pc.cy[k] = c.py[o[k]];
    pc.v[k] = in[o[k]];
  }
  const double* cx = pc.cx;
  const double* cy = pc.cy;
  // The planes' own determinant, from the corners they are built from.
  const double det = (cx[1] - cx[0]) * (cy[2] - cy[0]) - (cx[2] - cx[0]) * (cy[1] - cy[0]);
  pc.inverseArea = det != 0.0 && std::isfinite(1.0 / det) ? 1.0 / det : 0.0;
  // Every field a span routine or the row walk reads is set below; the
  // planes of flat colours are left as they are (nothing reads them).
  sh.state = stateIndex;
  // The anchor: the top-left of the triangle's box in the frame.
  sh.ox = static_cast<int>(std::clamp(std::floor(std::min({cx[0], cx[1], cx[2]})), 0.0,
                                      static_cast<double>(frame.width - 1)));
  sh.oy = static_cast<int>(std::clamp(std::floor(std::min({cy[0], cy[1], cy[2]})), 0.0,
                                      static_cast<double>(frame.height - 1)));
  const double rhw[3] = {pc.v[0]->rhw, pc.v[1]->rhw, pc.v[2]->rhw};
  sh.perspective = !(rhw[0] == rhw[1] && rhw[1] == rhw[2]) &&
                   rhwPerspective(pc.v[0]->rhw, pc.v[1]->rhw, pc.v[2]->rhw);
  // Perspective interpolation divides by q; a common scale of the three
  // rhw changes nothing, so q is taken relative to the largest.
  for (int k = 0; k < 3; ++k) pc.q[k] = 1;
  if (sh.perspective) {
    const double qMax = std::max({rhw[0], rhw[1], rhw[2]});
    for (int k = 0; k < 3; ++k) pc.q[k] = rhw[k] / qMax;
  }
  geometryPlanes(pc, o, tu, tv, st, sh);
  colourPlanes(pc, st, blendModeOf(st.state), sh);
  chooseSampler(st, sh);
  return coverOf(in, c, o, frame, cover);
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
