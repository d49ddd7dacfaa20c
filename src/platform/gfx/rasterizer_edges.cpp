#include "platform/gfx/rasterizer_edges.h"

#include <algorithm>
#include <cstdint>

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

// Where one edge's inside begins on a row (a > 0: the first px with
// a px + e >= 0, e = b py + c) or ends (a < 0: the last such px), exactly,
// stepped from row to row without a division: x with the remainder of the
// division it stands for, 0 <= rem < |a|. x is exact however far the edge
// reaches; only its side of the frame matters there.
struct EdgeStep {
  int64_t x = 0;
  int64_t rem = 0;
  int64_t q = 0;  // floor(step / |a|), step = -b entering, b leaving
  int64_t r = 0;  // step - q |a|
  int64_t d = 1;  // |a|
  bool entering = true;

  // The edge at row y; q and r are the cover's step for it.
  void start(int64_t a, int64_t b, int64_t c, int64_t y, int64_t stepQ, int64_t stepR) {
    const int64_t e = b * y + c;
    int64_t quotient, remainder;
    q = stepQ;
    r = stepR;
    if (a > 0) {
      entering = true;
      d = a;
      // x = ceil(-e / a), rem = x a + e.
      floorDivide(-e, d, quotient, remainder);
      x = remainder == 0 ? quotient : quotient + 1;
      rem = remainder == 0 ? 0 : d - remainder;
    } else {
      entering = false;
      d = -a;
      // x = floor(e / |a|), rem = e - x |a|.
      floorDivide(e, d, x, rem);
    }
  }
  void next() {
    if (entering) {
      // -e grows by q d + r: x d - rem becomes (x + q) d - (rem - r).
      const int64_t t = rem - r;
      x += q + (t < 0);
      rem = t < 0 ? t + d : t;
    } else {
      // e grows by q d + r: x d + rem becomes (x + q) d + (rem + r).
      const int64_t t = rem + r;
      x += q + (t >= d);
      rem = t >= d ? t - d : t;
    }
  }
};

}  // namespace

void rasterizeRows(const Cover& cv, const Shade& sh, const StateRecord& st, Frame& frame,
                   int yBegin, int yEnd) {
  const int width = frame.width();
  SpanArgs args;
  args.shade = &sh;
  args.state = &st;
  args.y = 0;
  const bool textured = args.state->levelCount > 0;
  EdgeStep steps[3];
  for (int i = 0; i < 3; ++i) {
    if (cv.a[i] != 0) {
      steps[i].start(cv.a[i], cv.b[i], cv.c[i], yBegin, cv.stepQ[i], cv.stepR[i]);
    }
  }
  for (int y = yBegin; y <= yEnd; ++y) {
    int64_t left = cv.x0;
    int64_t right = cv.x1;
    bool empty = false;
    for (int i = 0; i < 3; ++i) {
      const int64_t a = cv.a[i];
      if (a > 0) {
        left = std::max(left, steps[i].x);
        steps[i].next();
      } else if (a < 0) {
        right = std::min(right, steps[i].x);
        steps[i].next();
      } else if (cv.b[i] * y + cv.c[i] < 0) {
        empty = true;
      }
    }
    if (empty || left > right) continue;
    args.y = y;
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width);
    args.colour = frame.colour.pixels.data() + row;
    args.depth = frame.depth.data() + row;
    RowValues& r = args.row;
    r.z = static_cast<float>(sh.z.at(y, sh.oy));
    if (sh.perspective) r.q = static_cast<float>(sh.q.at(y, sh.oy));
    if (textured) {
      r.u = static_cast<float>(sh.u.at(y, sh.oy));
      r.v = static_cast<float>(sh.v.at(y, sh.oy));
    }
    if (!sh.flatDiffuse) {
      for (int k = 0; k < 4; ++k) r.d[k] = static_cast<float>(sh.d[k].at(y, sh.oy));
    }
    if (sh.specular && !sh.flatSpecular) {
      for (int k = 0; k < 3; ++k) r.s[k] = static_cast<float>(sh.s[k].at(y, sh.oy));
    }
    sh.span(args, static_cast<int>(left), static_cast<int>(right));
  }
}

}  // namespace gfx
