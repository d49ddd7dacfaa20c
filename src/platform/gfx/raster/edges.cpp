#include "platform/gfx/raster/edges.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/gfx/simd_choice.h"

namespace gfx {

namespace {

// n / d rounded down, and the remainder 0 <= r < d (d > 0).
inline void floorDivide(int64_t n, int64_t d, int64_t& q, int64_t& r) {
  q = n / d;
  r = n % d;
  if (r < 0) {
    q -= 1;
    r += d;
  }
}

// n / d rounded up (d > 0).
inline int64_t ceilDivide(int64_t n, int64_t d) {
  int64_t q, r;
  floorDivide(n, d, q, r);
  return r == 0 ? q : q + 1;
}

// Where one edge's inside begins on a row (entering, a > 0: the first px
// with a px + e >= 0, e = b py + c) or ends (leaving, a < 0: the last such
// px), exactly, stepped from row to row without a division: x with a
// remainder 0 <= u < |a| of the division it stands for. x is exact however
// far the edge reaches; only its side of the frame matters there. Both
// kinds step alike (u less r; on a borrow x moves one further and u wraps),
// so the four edges of a row walk step together in the lanes of one vector.
// An edge with q = r = u = 0 and x far outside the frame never bounds a
// row: it stands in for a missing one.
struct EdgeStep {
  int64_t x = 0;
  int64_t u = 0;
  int64_t q = 0;  // floor(step / |a|), step = -b entering, b leaving
  int64_t r = 0;  // step - q |a|
  int64_t d = 1;  // |a|

  // The edge at row y; q and r are the cover's step for it.
  void start(int64_t a, int64_t b, int64_t c, int64_t y, int64_t stepQ, int64_t stepR) {
    const int64_t e = b * y + c;
    int64_t quotient, remainder;
    q = stepQ;
    r = stepR;
    if (a > 0) {
      d = a;
      // x = ceil(-e / a), u = x a + e: -e grows by q d + r from row to row,
      // so x d - u becomes (x + q) d - (u - r).
      floorDivide(-e, d, quotient, remainder);
      x = remainder == 0 ? quotient : quotient + 1;
      u = remainder == 0 ? 0 : d - remainder;
    } else {
      d = -a;
      // x = floor(e / |a|) with e - x |a| = d - 1 - u: e grows by q d + r,
      // so x d + (d - 1 - u) becomes (x + q) d + (d - 1 - (u - r)).
      floorDivide(e, d, x, remainder);
      u = d - 1 - remainder;
    }
  }
};

// Beyond any frame and any exact edge's reach in a row, with room to step
// by nothing.
inline constexpr int64_t kFarLeft = -(int64_t{1} << 62);
inline constexpr int64_t kFarRight = int64_t{1} << 62;

// The attributes a row starts with (Shade::rowA0, rowAy).
inline constexpr int kRowValues = 12;
static_assert(sizeof(RowValues) == kRowValues * sizeof(float));
static_assert(sizeof(Shade::rowA0) == kRowValues * sizeof(double));

// Four of them at a time, as the span routines load them (values stored one
// by one could not be forwarded to a wider load, which would then wait for
// the stores to reach the cache). Generic vectors: two SSE2 registers each
// in the baseline build, one AVX register in the AVX2 one.
using Double4 = double __attribute__((vector_size(32)));
using Float4 = float __attribute__((vector_size(16)));
inline constexpr int kRowGroups = kRowValues / 4;

// The rows an edge walk covers at a time: their ends are found first, and
// then the rows are handed out.
inline constexpr int kWalkRows = 64;

// Four edges' x, u, q, r and d, one edge to a lane: left, left, right,
// right.
using Int64x4 = int64_t __attribute__((vector_size(32)));

// The rows of yFirst .. yLast that the horizontal edges (a == 0) leave: such
// an edge is inside on every pixel of a row or on none, the rows with
// b y + c >= 0, so it bounds the rows once. False where no row is left.
TOZZIMAR_ALWAYS_INLINE bool horizontalBounds(const Cover& cv, int64_t& yFirst, int64_t& yLast) {
  for (int i = 0; i < 3; ++i) {
    if (cv.a[i] != 0) continue;
    const int64_t b = cv.b[i];
    const int64_t c = cv.c[i];
    if (b > 0) {
      yFirst = std::max(yFirst, ceilDivide(-c, b));
    } else if (b < 0) {
      int64_t q, r;
      floorDivide(c, -b, q, r);
      yLast = std::min(yLast, q);
    } else if (c < 0) {
      return false;
    }
  }
  return yFirst <= yLast;
}

// The edges bounding a row's left end (a > 0) and right end (a < 0), two of
// each, in the lanes of one vector each of x, u, q, r and d (EdgeStep's),
// stepped a row at a time together.
struct EdgeLanes {
  Int64x4 x, u, q, r, d;

  // The cover's edges at row y. A triangle's a sum to nothing but for
  // rounding, so it has at most two of either sign; a missing one stands
  // far outside.
  TOZZIMAR_ALWAYS_INLINE void start(const Cover& cv, int64_t y) {
    EdgeStep left[2], right[2];
    int lefts = 0, rights = 0;
    for (int k = 0; k < 2; ++k) {
      left[k].x = kFarLeft;
      right[k].x = kFarRight;
    }
    for (int i = 0; i < 3; ++i) {
      const int64_t a = cv.a[i];
      if (a == 0) continue;
      EdgeStep& e = a > 0 ? left[std::min(lefts++, 1)] : right[std::min(rights++, 1)];
      e.start(a, cv.b[i], cv.c[i], y, cv.stepQ[i], cv.stepR[i]);
    }
    x = Int64x4{left[0].x, left[1].x, right[0].x, right[1].x};
    u = Int64x4{left[0].u, left[1].u, right[0].u, right[1].u};
    q = Int64x4{left[0].q, left[1].q, right[0].q, right[1].q};
    r = Int64x4{left[0].r, left[1].r, right[0].r, right[1].r};
    d = Int64x4{left[0].d, left[1].d, right[0].d, right[1].d};
  }

  // The next row: u less r; on a borrow x moves one further and u wraps.
  TOZZIMAR_ALWAYS_INLINE void step() {
    const Int64x4 none = {0, 0, 0, 0};
    const Int64x4 t = u - r;
    const Int64x4 borrow = t < none;  // all ones in the lanes that borrow
    x = x + q - borrow;
    u = t + (d & borrow);
  }
};

// The attributes a row starts with, from the planes' values at the anchor
// row and their steps down (Shade::rowA0, rowAy), loaded as the set-up
// stored them, four to a vector.
struct RowStarts {
  Double4 a0[kRowGroups], ay[kRowGroups];
  // Only the groups that vary are computed at each row; the others keep
  // their values (RowValues' defaults, all 0).
  int groups;

  TOZZIMAR_ALWAYS_INLINE explicit RowStarts(const Shade& sh) {
    std::memcpy(a0, sh.rowA0, sizeof a0);
    std::memcpy(ay, sh.rowAy, sizeof ay);
    groups = sh.specular && !sh.flatSpecular ? 3 : !sh.flatDiffuse ? 2 : 1;
  }

  // The span arguments' row values (out) at dy rows from the anchor:
  // a0 + ay dy rounded to float, as Plane::at gives it.
  TOZZIMAR_ALWAYS_INLINE void at(double dy, char* out) const {
    const Double4 dy4 = {dy, dy, dy, dy};
    const Float4 values0 = __builtin_convertvector(a0[0] + ay[0] * dy4, Float4);
    std::memcpy(out, &values0, sizeof values0);
    if (groups > 1) {
      const Float4 values1 = __builtin_convertvector(a0[1] + ay[1] * dy4, Float4);
      std::memcpy(out + sizeof values1, &values1, sizeof values1);
    }
    if (groups > 2) {
      const Float4 values2 = __builtin_convertvector(a0[2] + ay[2] * dy4, Float4);
      std::memcpy(out + 2 * sizeof values2, &values2, sizeof values2);
    }
  }
};

// The row walk itself, compiled for each instruction set below: the rows'
// ends kWalkRows at a time, then their spans.
TOZZIMAR_ALWAYS_INLINE void rows(const Cover& cv, const Shade& sh, const StateRecord& st,
                                 Frame& frame, int yBegin, int yEnd) {
  int64_t yFirst = yBegin;
  int64_t yLast = yEnd;
  if (!horizontalBounds(cv, yFirst, yLast)) return;
  EdgeLanes edges;
  edges.start(cv, yFirst);
  const RowStarts starts(sh);
  SpanArgs args;
  args.shade = &sh;
  args.state = &st;
  char* out = reinterpret_cast<char*>(&args.row);
  for (int k = 1; k < kRowGroups; ++k) {
    const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    std::memcpy(out + k * sizeof zero, &zero, sizeof zero);
  }
  const int width = frame.width();
  const SpanFn span = sh.span;
  uint32_t* const colour = frame.colour.pixels.data();
  float* const depth = frame.depth.data();
  const int64_t x0 = cv.x0, x1 = cv.x1;
  // Each row's four edge positions, as they were before the step.
  Int64x4 ends[kWalkRows];
  for (int64_t from = yFirst; from <= yLast; from += kWalkRows) {
    const int n = static_cast<int>(std::min<int64_t>(kWalkRows, yLast - from + 1));
    // A loop of integer steps alone, four edges to a vector: its state
    // stays in registers, which each call to a span routine clobbers.
    for (int i = 0; i < n; ++i) {
      ends[i] = edges.x;
      edges.step();
    }
    // The span routine may not change its arguments, but the compiler
    // cannot know that: the row's own state lives in them and is stepped
    // there.
    args.y = static_cast<int>(from);
    args.colour = colour + static_cast<size_t>(from) * width;
    args.depth = depth + static_cast<size_t>(from) * width;
    double dy = static_cast<double>(from - sh.oy);  // whole numbers: stepped exactly
    for (int i = 0; i < n; ++i, ++args.y, args.colour += width, args.depth += width, dy += 1.0) {
      const int64_t first = std::max({x0, ends[i][0], ends[i][1]});
      const int64_t last = std::min({x1, ends[i][2], ends[i][3]});
      if (first > last) continue;
      starts.at(dy, out);
      span(args, static_cast<int>(first), static_cast<int>(last));
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
// With AVX2 the row values are computed four to a register, and the scalar
// arithmetic needs no register copies. (The same operations.)
__attribute__((target("avx2"))) void rowsAvx2(const Cover& cv, const Shade& sh,
                                              const StateRecord& st, Frame& frame, int yBegin,
                                              int yEnd) {
  rows(cv, sh, st, frame, yBegin, yEnd);
}

// And with AVX-512's 32 vector registers, fewer values go to the stack.
__attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512dq"))) void rowsAvx512(
    const Cover& cv, const Shade& sh, const StateRecord& st, Frame& frame, int yBegin, int yEnd) {
  rows(cv, sh, st, frame, yBegin, yEnd);
}
#endif

// The baseline build, out of line too: the choice among the three is then
// a bare jump.
__attribute__((noinline)) void rowsBase(const Cover& cv, const Shade& sh, const StateRecord& st,
                                        Frame& frame, int yBegin, int yEnd) {
  rows(cv, sh, st, frame, yBegin, yEnd);
}

}  // namespace

void rasterizeRows(const Cover& cv, const Shade& sh, const StateRecord& st, Frame& frame,
                   int yBegin, int yEnd) {
#if defined(__x86_64__) || defined(__i386__)
  if (avx512Chosen()) {
    rowsAvx512(cv, sh, st, frame, yBegin, yEnd);
    return;
  }
  if (avx2Chosen()) {
    rowsAvx2(cv, sh, st, frame, yBegin, yEnd);
    return;
  }
#endif
  rowsBase(cv, sh, st, frame, yBegin, yEnd);
}

}  // namespace gfx
