// The records of the software rasterizer's queue, shared by its stages: the
// state a draw is rasterized with (with its texture's levels), a triangle's
// covered pixels (Cover) and what its pixels are computed from (Shade), and
// what a span routine is handed for one row (SpanArgs).
#pragma once

#include <cstdint>

#include "platform/gfx/rasterizer.h"

#define TOZZIMAR_ALWAYS_INLINE inline __attribute__((always_inline))

namespace gfx {

inline constexpr int kMaxLevels = 16;
// The levels a register of pixels may read in one pass (one register's
// worth of table entries).
inline constexpr int kLaneLevels = 8;
// Pixels are shaded in chunks: first the depth test for the chunk, then the
// perspective divide and the texture coordinates of all its pixels, then the
// texels and colours. Each pass is a short loop of independent iterations,
// which the processor overlaps far better than one long chain per pixel.
// (At most 64: a chunk's drawn pixels are the bits of one 64-bit word.)
inline constexpr int kChunk = 32;

struct LevelView {
  const uint32_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  // size - 1 for a power of two, else -1: how texel indices wrap.
  int32_t maskU = -1;
  int32_t maskV = -1;
  float fw = 0;
  float fh = 0;
};

enum ZMode { kZOff, kZTest, kZTestWrite };
enum BlendMode { kReplace, kAdd, kKeep, kGeneric };
// How a span finds its texels: none; one level for the whole triangle,
// stepped in fixed point along the row (linear interpolation, point mip
// filtering or none); or level and coordinates computed at every pixel.
enum Sampler { kNoTexture, kSteppedTexture, kPixelTexture };

struct SpanArgs;
using SpanFn = void (*)(const SpanArgs&, int xl, int xr);

// A queued draw's state with what the span routines derive from it.
struct StateRecord {
  RasterState state;
  LevelView levels[kMaxLevels];
  int levelCount = 0;
  float texWidth = 0;  // level 0, for rho
  float texHeight = 0;
  bool magLinear = true;
  bool minLinear = true;
  bool trilinear = false;   // linear mip filtering over more than one level
  bool powerOfTwo = false;  // both sides of level 0, hence of every level
  // The first kLaneLevels levels' sides as tables indexed by level, for
  // looking a register of pixels' levels up at once (unused levels 0).
  float levelFw[kLaneLevels] = {}, levelFh[kLaneLevels] = {};
  int32_t levelMaskU[kLaneLevels] = {}, levelMaskV[kLaneLevels] = {};
  int32_t levelShift[kLaneLevels] = {};  // log2 of the width
  // The span routine for each sampler, without and with perspective (set by
  // chooseSpans when the record is made).
  SpanFn spans[3][2] = {};
};

// An attribute over the screen: its value at the shade's anchor (ox, oy)
// and its steps per device pixel.
struct Plane {
  double a0 = 0;
  double ax = 0;
  double ay = 0;
  double at(int y, int oy) const { return a0 + ay * static_cast<double>(y - oy); }
};

// What a triangle's pixels are computed from.
struct Shade {
  // The values a row starts with (at x = ox), in RowValues order (z, q, u,
  // v, d[4], s[4]): a0 + ay (y - oy) in double precision rounded to float,
  // as Plane::at gives it. The ones the triangle leaves out are RowValues'
  // defaults with ay = 0. Under perspective q is relative, and u, v and the
  // colours are times q.
  alignas(32) double rowA0[12] = {};
  double rowAy[12] = {};
  uint32_t state = 0;
  SpanFn span = nullptr;
  int ox = 0;
  int oy = 0;
  bool perspective = false;
  bool flatDiffuse = true;
  bool whiteDiffuse = false;
  bool specular = false;
  bool flatSpecular = true;
  uint32_t diffuse = 0;
  uint32_t specularColour = 0;
  float rho2 = 0;  // linear interpolation only: constant over the triangle
  Plane u, v;      // u q and v q under perspective (the stepped sampler's start)
  // Per-pixel steps as the span routines use them.
  float zx = 0, qx = 0, qy = 0, ux = 0, vx = 0;
  float dx[4] = {}, sx[4] = {};
  // Derivative terms of rho, in level-0 texels: U x W, V x H, ...
  float uxs = 0, vxs = 0, uys = 0, vys = 0;
  // The stepped sampler: its level and filter, and the steps per pixel in
  // 2^-24 texels of that level, reduced to one turn of the texture.
  int level = 0;
  bool linear = true;
  int64_t stepU = 0;
  int64_t stepV = 0;
  // Those steps taken k = 0 .. 8 times, each within one turn: how far the
  // lanes of a register of pixels are from its first, and a register's step.
  int64_t lanesU[9] = {};
  int64_t lanesV[9] = {};
};

// Row start values of a shade (at x = ox).
struct RowValues {
  float z = 0, q = 1, u = 0, v = 0;
  float d[4] = {};
  float s[4] = {};
};

struct SpanArgs {
  const Shade* shade;
  const StateRecord* state;
  int y;
  uint32_t* colour;  // the row
  float* depth;
  RowValues row;
};

// Covered pixels: E_i(px, py) = a px + b py + c >= 0 for the three edges
// (the top-left rule is folded into c). Bounds are inclusive, in the frame.
struct Cover {
  int64_t a[3], b[3], c[3];
  // How far an edge's entry or exit moves from row to row, as a quotient
  // and remainder by |a| (edges with a != 0): floor(-b / a) and its
  // remainder for a > 0, floor(b / -a) and its remainder for a < 0.
  int64_t stepQ[3], stepR[3];
  int x0, x1, y0, y1;
};

}  // namespace gfx
