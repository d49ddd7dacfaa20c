#include "platform/gfx/rasterizer.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/gfx/rasterizer_edges.h"
#include "platform/gfx/rasterizer_pool.h"
#include "platform/gfx/rasterizer_records.h"
#include "platform/gfx/rasterizer_sampling.h"
#include "platform/gfx/rasterizer_setup.h"

namespace gfx {

namespace {

// A queue longer than this is rasterized before it grows further (a frame of
// the presentation queues some ten thousand triangles; each costs about half
// a kilobyte until the flush).
inline constexpr size_t kMaxQueuedTriangles = size_t{1} << 16;
// The tallest band a flush is split into.
inline constexpr int kBandRows = 32;
// Triangles are set up on the pool in chunks of this many.
inline constexpr size_t kSetUpChunk = 256;

struct Op {
  enum Kind : uint32_t { kClear, kTriangle };
  Kind kind;
  uint32_t value;  // clear flags or triangle index
};

// A triangle as queued: its corners as they were at the call and the state
// record it is drawn with.
struct QueuedTriangle {
  TLVertex corner[3];
  uint32_t state;
};

}  // namespace

struct Rasterizer::Impl {
  FrameMapping mapping;
  Frame frame;
  std::vector<StateRecord> states;
  std::vector<QueuedTriangle> triangles;
  std::vector<Op> ops;
  // Filled by flush, one of each per queued triangle: its set-up, and
  // whether it covers any pixel.
  std::vector<Shade> shades;
  std::vector<Cover> covers;
  std::vector<uint8_t> covering;
  // The queue sorted into bands by flush.
  std::vector<uint32_t> binStart, binFill, binOps;
  bool stateSet = false;
  BandPool pool;

  Impl(int w, int h, int threads) : pool(threads) {
    mapping.width = w;
    mapping.height = h;
    mapping.scaleX = static_cast<double>(w) / kBaseWidth;
    mapping.scaleY = static_cast<double>(h) / kBaseHeight;
    frame.colour.width = w;
    frame.colour.height = h;
    frame.colour.pixels.assign(static_cast<size_t>(w) * h, 0);
    frame.depth.assign(static_cast<size_t>(w) * h, 1.0f);
  }

  void setState(const RasterState& s) {
    if (stateSet && states.back().state == s) return;
    states.push_back(makeStateRecord(s));
    stateSet = true;
  }

  void clear(uint32_t flags) {
    if (!(flags & (ClearFlags::Target | ClearFlags::Depth))) return;
    ops.push_back({Op::kClear, flags});
  }

  void triangle(const TLVertex& a, const TLVertex& b, const TLVertex& c) {
    // A queue that is never flushed must not grow without bound.
    if (triangles.size() >= kMaxQueuedTriangles) flush();
    if (!stateSet) setState(RasterState{});
    ops.push_back({Op::kTriangle, static_cast<uint32_t>(triangles.size())});
    triangles.push_back({{a, b, c}, static_cast<uint32_t>(states.size() - 1)});
  }

  void clearRows(uint32_t flags, int yBegin, int yEnd) {
    const size_t from = static_cast<size_t>(yBegin) * static_cast<size_t>(mapping.width);
    const size_t to = static_cast<size_t>(yEnd + 1) * static_cast<size_t>(mapping.width);
    if (flags & ClearFlags::Target) {
      std::fill(frame.colour.pixels.begin() + static_cast<std::ptrdiff_t>(from),
                frame.colour.pixels.begin() + static_cast<std::ptrdiff_t>(to), 0u);
    }
    if (flags & ClearFlags::Depth) {
      std::fill(frame.depth.begin() + static_cast<std::ptrdiff_t>(from),
                frame.depth.begin() + static_cast<std::ptrdiff_t>(to), 1.0f);
    }
  }

  void runOp(const Op& op, int yBegin, int yEnd) {
    if (op.kind == Op::kClear) {
      clearRows(op.value, yBegin, yEnd);
      return;
    }
    const Cover& cv = covers[op.value];
    const int from = std::max(cv.y0, yBegin);
    const int to = std::min(cv.y1, yEnd);
    if (from <= to)
      rasterizeRows(cv, shades[op.value], states[shades[op.value].state], frame, from, to);
  }

  // Every queued triangle set up, in chunks on the pool; each has slots of
  // its own, so the order of the work changes nothing.
  void setUpQueue() {
    const size_t n = triangles.size();
    shades.resize(n);
    covers.resize(n);
    covering.assign(n, 0);
    const int chunks = static_cast<int>((n + kSetUpChunk - 1) / kSetUpChunk);
    pool.run(chunks, [&](int chunk) {
      const size_t end = std::min(n, (static_cast<size_t>(chunk) + 1) * kSetUpChunk);
      for (size_t i = static_cast<size_t>(chunk) * kSetUpChunk; i < end; ++i) {
        const QueuedTriangle& t = triangles[i];
        const TLVertex* corners[3] = {&t.corner[0], &t.corner[1], &t.corner[2]};
        covering[i] =
            setUpTriangle(corners, states[t.state], t.state, mapping, shades[i], covers[i]);
        covers[i].shade = static_cast<uint32_t>(i);
      }
    });
  }

  // Sorts the queue into bands of `rows` rows, once: each band's list holds
  // the operations that reach it, in queue order (binOps[binStart[b] ..
  // binStart[b + 1]) for band b). Returns the pixels the queue touches at
  // most.
  int64_t binQueue(int bands, int rows) {
    binStart.assign(static_cast<size_t>(bands) + 1, 0);
    int64_t pixels = 0;
    auto range = [&](const Op& op, int& first, int& last) {
      if (op.kind == Op::kClear) {
        first = 0;
        last = bands - 1;
        return true;
      }
      if (!covering[op.value]) return false;
      const Cover& cv = covers[op.value];
      first = cv.y0 / rows;
      last = cv.y1 / rows;
      return true;
    };
    for (const Op& op : ops) {
      int first, last;
      if (!range(op, first, last)) continue;
      for (int b = first; b <= last; ++b) ++binStart[static_cast<size_t>(b) + 1];
      if (op.kind == Op::kClear) {
        pixels += static_cast<int64_t>(mapping.width) * mapping.height;
      } else {
        const Cover& cv = covers[op.value];
        pixels += static_cast<int64_t>(cv.x1 - cv.x0 + 1) * (cv.y1 - cv.y0 + 1);
      }
    }
    for (int b = 0; b < bands; ++b) binStart[b + 1] += binStart[b];
    binOps.resize(binStart.back());
    binFill.assign(binStart.begin(), binStart.end() - 1);
    for (uint32_t i = 0; i < ops.size(); ++i) {
      int first, last;
      if (!range(ops[i], first, last)) continue;
      for (int b = first; b <= last; ++b) binOps[binFill[b]++] = i;
    }
    return pixels;
  }

  void flush() {
    if (!ops.empty()) {
      setUpQueue();
      const int height = mapping.height;
      // Bands short enough that a band's colour and depth stay in the
      // processor's cache while every operation reaching it is applied, and
      // enough of them that the threads share the work evenly.
      const int threads = pool.threads();
      const int rows = std::clamp((height + threads * 4 - 1) / (threads * 4), 1, kBandRows);
      const int bands = (height + rows - 1) / rows;
      const int64_t pixels = binQueue(bands, rows);
      auto band = [&](int b) {
        const int from = b * rows;
        const int to = std::min(height, from + rows) - 1;
        for (uint32_t i = binStart[b]; i < binStart[b + 1]; ++i) runOp(ops[binOps[i]], from, to);
      };
      // Small queues are not worth waking the pool for.
      if (pixels < 200000) {
        for (int b = 0; b < bands; ++b) band(b);
      } else {
        pool.run(bands, band);
      }
    }
    ops.clear();
    triangles.clear();
    // The current state stays in force for the draws to come.
    if (stateSet) {
      StateRecord keep = states.back();
      states.clear();
      states.push_back(keep);
    }
  }
};

Rasterizer::Rasterizer(int width, int height, int threads) {
  if (threads <= 0) {
    const unsigned hw = std::thread::hardware_concurrency();
    threads = static_cast<int>(std::clamp(hw, 1u, 8u));
  }
  impl_ = std::make_unique<Impl>(width, height, threads);
}

Rasterizer::~Rasterizer() = default;

Frame& Rasterizer::frame() {
  return impl_->frame;
}

void Rasterizer::clear(uint32_t flags) {
  impl_->clear(flags);
}

void Rasterizer::setState(const RasterState& state) {
  impl_->setState(state);
}

void Rasterizer::triangle(const TLVertex& a, const TLVertex& b, const TLVertex& c) {
  impl_->triangle(a, b, c);
}

void Rasterizer::flush() {
  impl_->flush();
}

}  // namespace gfx
