#include "platform/gfx/rasterizer_setup.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/rasterizer_blend.h"
#include "platform/gfx/rasterizer_sampling.h"
#include "platform/gfx/rasterizer_spans.h"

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

inline void applyTopLeft(EdgeFunction& e) {
  // The edge's direction is (b, -a): left edges go up (a > 0), top edges
  // go right (a == 0, b > 0).
  if (!(e.a > 0 || (e.a == 0 && e.b > 0))) e.c -= 1;
}

// The edge from (X0, Y0) to (X1, Y1), snapped corners in 1/256 pixel: exact.
// Corners within the guard band keep every term below 2^60.
EdgeFunction snappedEdge(int64_t X0, int64_t Y0, int64_t X1, int64_t Y1) {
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

// The wrap rule for one coordinate of a triangle: along each edge in turn,
// an end more than 0.5 below the other gets 1 added.
void wrapCoordinates(float* t) {
  for (int i = 0; i < 3; ++i) {
    float& a = t[i];
    float& b = t[(i + 1) % 3];
    if (std::fabs(a - b) > 0.5f) {
      if (a < b) {
        a += 1.0f;
      } else {
        b += 1.0f;
      }
    }
  }
}

// Gradients of a plane through three values at three positions, anchored at
// (ox, oy).
Plane makePlane(const double* px, const double* py, double inverseArea, const double* value, int ox,
                int oy) {
  const double dx1 = px[1] - px[0];
  const double dy1 = py[1] - py[0];
  const double dx2 = px[2] - px[0];
  const double dy2 = py[2] - py[0];
  const double da1 = value[1] - value[0];
  const double da2 = value[2] - value[0];
  Plane p;
  p.ax = (da1 * dy2 - da2 * dy1) * inverseArea;
  p.ay = (da2 * dx1 - da1 * dx2) * inverseArea;
  p.a0 = value[0] + p.ax * (ox - px[0]) + p.ay * (oy - py[0]);
  return p;
}

}  // namespace

bool setUpTriangle(const TLVertex* const in[3], const StateRecord& st, uint32_t stateIndex,
                   const FrameMapping& frame, Shade& sh, Cover& cover) {
  const int width = frame.width;
  const int height = frame.height;
  double x[3], y[3];
  for (int i = 0; i < 3; ++i) {
    const TLVertex& v = *in[i];
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z) ||
        !std::isfinite(v.rhw)) {
      return false;
    }
    // x W / 640: the product is exact, so the quotient is rounded once
    // (and is the exact multiple at whole scales).
    x[i] = static_cast<double>(v.x) * width / kBaseWidth;
    y[i] = static_cast<double>(v.y) * height / kBaseHeight;
  }
  // Wholly off the frame (a pixel of margin for the snapping).
  if (std::max({x[0], x[1], x[2]}) < -1.0 || std::min({x[0], x[1], x[2]}) > width ||
      std::max({y[0], y[1], y[2]}) < -1.0 || std::min({y[0], y[1], y[2]}) > height) {
    return false;
  }

  // Texture coordinates: not-a-number and infinities count as 0; then the
  // wrap rule, in the order the corners came.
  float tu[3], tv[3];
  for (int i = 0; i < 3; ++i) {
    tu[i] = std::isfinite(in[i]->tu) ? in[i]->tu : 0.0f;
    tv[i] = std::isfinite(in[i]->tv) ? in[i]->tv : 0.0f;
  }
  if (st.state.wrap & kWrapU) wrapCoordinates(tu);
  if (st.state.wrap & kWrapV) wrapCoordinates(tv);

  // Corners within the guard band are snapped to 1/256 pixel and their
  // edges are exact; an edge reaching beyond it gets a rounded line
  // equation of its own (farEdge).
  bool inBand[3];
  int64_t X[3] = {}, Y[3] = {};
  double px[3], py[3];
  for (int i = 0; i < 3; ++i) {
    inBand[i] = std::fabs(x[i]) <= kGuard && std::fabs(y[i]) <= kGuard;
    if (inBand[i]) {
      X[i] = static_cast<int64_t>(std::nearbyint(x[i] * kSubScale));
      Y[i] = static_cast<int64_t>(std::nearbyint(y[i] * kSubScale));
      px[i] = static_cast<double>(X[i]) / kSubScale;
      py[i] = static_cast<double>(Y[i]) / kSubScale;
    } else {
      px[i] = x[i];
      py[i] = y[i];
    }
  }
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
  int o[3];
  for (int k = 0; k < 3; ++k) o[k] = order[(first + k) % 3];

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

  sh = Shade{};
  sh.state = stateIndex;
  sh.ox = ox;
  sh.oy = oy;
  const TLVertex* v[3] = {in[o[0]], in[o[1]], in[o[2]]};
  const double rhw[3] = {v[0]->rhw, v[1]->rhw, v[2]->rhw};
  sh.perspective =
      !(rhw[0] == rhw[1] && rhw[1] == rhw[2]) && rhw[0] > 0 && rhw[1] > 0 && rhw[2] > 0;
  // Perspective interpolation divides by q; a common scale of the three
  // rhw changes nothing, so q is taken relative to the largest.
  double q[3] = {1, 1, 1};
  if (sh.perspective) {
    const double qMax = std::max({rhw[0], rhw[1], rhw[2]});
    for (int k = 0; k < 3; ++k) q[k] = rhw[k] / qMax;
  }
  auto plane = [&](const double* values) { return makePlane(cx, cy, inverseArea, values, ox, oy); };
  {
    const double zs[3] = {v[0]->z, v[1]->z, v[2]->z};
    sh.z = plane(zs);
    const double qs[3] = {q[0], q[1], q[2]};
    sh.q = plane(qs);
    double us[3], vs[3];
    for (int k = 0; k < 3; ++k) {
      us[k] = static_cast<double>(tu[o[k]]) * q[k];
      vs[k] = static_cast<double>(tv[o[k]]) * q[k];
    }
    sh.u = plane(us);
    sh.v = plane(vs);
  }
  sh.diffuse = v[0]->diffuse;
  sh.flatDiffuse = v[0]->diffuse == v[1]->diffuse && v[1]->diffuse == v[2]->diffuse;
  sh.whiteDiffuse =
      sh.flatDiffuse && (sh.diffuse & 0xFFFFFF) == 0xFFFFFF && blendModeOf(st.state) != kGeneric;
  if (!sh.flatDiffuse) {
    for (int ch = 0; ch < 4; ++ch) {
      double cs[3];
      for (int k = 0; k < 3; ++k) cs[k] = ((v[k]->diffuse >> (8 * ch)) & 0xFF) * q[k];
      sh.d[ch] = plane(cs);
      sh.dx[ch] = static_cast<float>(sh.d[ch].ax);
    }
  }
  const uint32_t spec0 = v[0]->specular & 0xFFFFFF;
  const uint32_t spec1 = v[1]->specular & 0xFFFFFF;
  const uint32_t spec2 = v[2]->specular & 0xFFFFFF;
  sh.flatSpecular = spec0 == spec1 && spec1 == spec2;
  sh.specularColour = spec0;
  sh.specular = st.state.specularEnable && !(sh.flatSpecular && spec0 == 0);
  if (sh.specular && !sh.flatSpecular) {
    for (int ch = 0; ch < 3; ++ch) {
      double cs[3];
      for (int k = 0; k < 3; ++k) cs[k] = ((v[k]->specular >> (8 * ch)) & 0xFF) * q[k];
      sh.s[ch] = plane(cs);
      sh.sx[ch] = static_cast<float>(sh.s[ch].ax);
    }
  }
  sh.zx = static_cast<float>(sh.z.ax);
  sh.qx = static_cast<float>(sh.q.ax);
  sh.qy = static_cast<float>(sh.q.ay);
  sh.ux = static_cast<float>(sh.u.ax);
  sh.vx = static_cast<float>(sh.v.ax);
  const bool textured = st.levelCount > 0;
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
  const ZMode zMode = zModeOf(st.state);
  const BlendMode blend = blendModeOf(st.state);
  // Without perspective the level is the same at every pixel; unless two
  // levels are blended, the texels can be stepped along the row.
  const bool stepped =
      textured && !sh.perspective &&
      !(st.state.mipFilter == MipFilter::Linear && sh.rho2 > 1.0f && st.levelCount > 1);
  if (stepped) {
    sh.level = levelFor(st, sh.rho2);
    sh.linear = linearFor(st, sh.rho2);
    const LevelView& l = st.levels[sh.level];
    sh.stepU = wrapFixed24(sh.u.ax * l.width, l.width);
    sh.stepV = wrapFixed24(sh.v.ax * l.height, l.height);
    stepLanes(sh.stepU, l.width, sh.lanesU);
    stepLanes(sh.stepV, l.height, sh.lanesV);
  }
  sh.span = pickSpan(stepped    ? kSteppedTexture
                     : textured ? kPixelTexture
                                : kNoTexture,
                     sh.perspective, zMode, blend);

  EdgeFunction edges[3];
  for (int k = 0; k < 3; ++k) {
    const int i = o[k];
    const int j = o[(k + 1) % 3];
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

}  // namespace gfx
