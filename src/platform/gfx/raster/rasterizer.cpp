#include "platform/gfx/rasterizer.h"

#include <algorithm>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/gfx/raster/edges.h"
#include "platform/gfx/raster/pool.h"
#include "platform/gfx/raster/records.h"
#include "platform/gfx/raster/reference.h"
#include "platform/gfx/raster/sampling.h"
#include "platform/gfx/raster/setup.h"
#include "platform/gfx/simd_choice.h"

namespace gfx {

namespace {

// A queue longer than this is rasterized before it grows further (a frame of
// the presentation queues some ten thousand triangles; each costs about half
// a kilobyte until the flush).
inline constexpr size_t kMaxQueuedTriangles = size_t{1} << 16;
// The tallest band a flush is split into.
inline constexpr int kBandRows = 32;
// With one thread a band is as tall as fits this many bytes of colour and
// depth (half a core's second-level cache, the rest for the textures), and
// at least kBandRows: bands exist only for the cache, and a triangle
// reaching into two of them starts its row walk twice.
inline constexpr int64_t kSingleThreadBandBytes = 512 * 1024;
// With more than one thread, about this many bands for each.
inline constexpr int kBandsPerThread = 16;
// A flush takes one thread more for every this many pixels its triangles'
// boxes (and clears) cover, up to the pool's size.
inline constexpr int64_t kPixelsPerThread = 100000;
// The queue is set up and binned on the pool in chunks of this many
// operations.
inline constexpr size_t kSetUpChunk = 64;

// n floats set to 1. (std::fill stores them one by one.)
void fillOnes(float* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 one = _mm_set1_ps(1.0f);
  for (; i + 16 <= n; i += 16) {
    _mm_storeu_ps(p + i, one);
    _mm_storeu_ps(p + i + 4, one);
    _mm_storeu_ps(p + i + 8, one);
    _mm_storeu_ps(p + i + 12, one);
  }
#endif
  for (; i < n; ++i) p[i] = 1.0f;
}

// The rows of a flush's bands.
int bandRows(int threads, int width, int height) {
  if (threads == 1) {
    const int64_t fit = kSingleThreadBandBytes / (int64_t{std::max(width, 1)} * 8);
    return static_cast<int>(
        std::clamp<int64_t>(std::max<int64_t>(fit, kBandRows), 1, std::max(height, 1)));
  }
  const int perBand = threads * kBandsPerThread;
  return std::clamp((height + perBand - 1) / perBand, 1, kBandRows);
}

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
  // Each band's work estimate, and the bands in the order they are handed
  // to the threads.
  std::vector<int64_t> bandWork;
  std::vector<int> bandOrder;
  bool stateSet = false;
  uint64_t stateSerial = 0;  // the serial of the texture of states.back()
  // The reference build draws this flush's triangles (read when it starts).
  bool reference = false;
  BandPool pool;

  Impl(int w, int h, int threads) : pool(threads) {
    mapping = frameMapping(w, h);
    frame.colour.width = w;
    frame.colour.height = h;
    frame.colour.pixels.assign(static_cast<size_t>(w) * h, 0);
    frame.depth.assign(static_cast<size_t>(w) * h, 1.0f);
  }

  // The record in force is kept across flushes, with views of its texture's
  // pixels; equal state is the same record only while its texture is the
  // same texture, which the address alone does not tell once the texture
  // has been freed and another made in its place: the serial does.
  void setState(const RasterState& s) {
    const uint64_t serial = s.texture ? s.texture->serial() : 0;
    if (stateSet && states.back().state == s && stateSerial == serial) return;
    states.push_back(makeStateRecord(s));
    chooseSpans(states.back());
    stateSet = true;
    stateSerial = serial;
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
    if (flags & ClearFlags::Depth) fillOnes(frame.depth.data() + from, to - from);
  }

  void runOp(const Op& op, int yBegin, int yEnd) {
    if (op.kind == Op::kClear) {
      clearRows(op.value, yBegin, yEnd);
      return;
    }
    const Cover& cv = covers[op.value];
    const int from = std::max(cv.y0, yBegin);
    const int to = std::min(cv.y1, yEnd);
    if (from > to) return;
    const Shade& sh = shades[op.value];
    if (reference) {
      referenceRows(cv, sh, states[sh.state], frame, from, to);
    } else {
      rasterizeRows(cv, sh, states[sh.state], frame, from, to);
    }
  }

  // A run of the queue's operations set up and sorted into bands by one
  // job: the triangles among them set up, and for each band b the
  // operations reaching it, in queue order (ops[start[b] .. start[b + 1])),
  // with the band's work estimated as the pixels of the triangles' boxes
  // within it. Each chunk has slots of its own, so the order of the work
  // changes nothing.
  struct Chunk {
    std::vector<uint32_t> start;
    std::vector<uint32_t> ops;
    std::vector<uint32_t> fill;
    std::vector<int64_t> work;
    int64_t pixels = 0;  // the pixels its operations touch at most
  };
  std::vector<Chunk> chunks;

  void setUpChunk(Chunk& chunk, size_t opBegin, size_t opEnd, int bands, int rows) {
    chunk.start.assign(static_cast<size_t>(bands) + 1, 0);
    chunk.work.assign(static_cast<size_t>(bands), 0);
    chunk.pixels = 0;
    // The bands each operation of the chunk (at most kSetUpChunk) reaches,
    // found once for both passes (none: first > last).
    int firsts[kSetUpChunk], lasts[kSetUpChunk];
    // The first and last band an operation reaches (false: none).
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
    for (size_t k = opBegin; k < opEnd; ++k) {
      const Op& op = ops[k];
      if (op.kind == Op::kTriangle) {
        const uint32_t i = op.value;
        const QueuedTriangle& t = triangles[i];
        const TLVertex* corners[3] = {&t.corner[0], &t.corner[1], &t.corner[2]};
        covering[i] =
            setUpTriangle(corners, states[t.state], t.state, mapping, shades[i], covers[i]);
      }
      int& first = firsts[k - opBegin];
      int& last = lasts[k - opBegin];
      if (!range(op, first, last)) {
        first = 1;
        last = 0;
        continue;
      }
      for (int b = first; b <= last; ++b) ++chunk.start[static_cast<size_t>(b) + 1];
      if (op.kind == Op::kClear) {
        chunk.pixels += static_cast<int64_t>(mapping.width) * mapping.height;
        // A clear is a fill of each band's rows: cheap next to shading.
        for (int b = first; b <= last; ++b) chunk.work[b] += mapping.width;
      } else {
        const Cover& cv = covers[op.value];
        const int64_t width = cv.x1 - cv.x0 + 1;
        chunk.pixels += width * (cv.y1 - cv.y0 + 1);
        for (int b = first; b <= last; ++b) {
          const int from = std::max(cv.y0, b * rows);
          const int to = std::min(cv.y1, b * rows + rows - 1);
          chunk.work[b] += width * (to - from + 1);
        }
      }
    }
    for (int b = 0; b < bands; ++b) chunk.start[b + 1] += chunk.start[b];
    chunk.ops.resize(chunk.start.back());
    chunk.fill.assign(chunk.start.begin(), chunk.start.end() - 1);
    for (size_t k = opBegin; k < opEnd; ++k) {
      const int first = firsts[k - opBegin], last = lasts[k - opBegin];
      for (int b = first; b <= last; ++b) chunk.ops[chunk.fill[b]++] = static_cast<uint32_t>(k);
    }
  }

  void flush() {
    if (!ops.empty()) {
      reference = referenceChosen();
      const int height = mapping.height;
      // Bands short enough that a band's colour and depth stay in the
      // processor's cache while every operation reaching it is applied, and
      // enough of them that the threads share the work evenly however
      // uneven the frame (a thread that the machine holds up for a while
      // holds up no more than one short band).
      const int rows = bandRows(pool.threads(), mapping.width, height);
      const int bands = (height + rows - 1) / rows;
      // Every queued triangle set up and every operation binned, in chunks
      // of the queue on the pool.
      const size_t n = triangles.size();
      shades.resize(n);
      covers.resize(n);
      covering.resize(n);
      const size_t chunkCount = (ops.size() + kSetUpChunk - 1) / kSetUpChunk;
      if (chunks.size() < chunkCount) chunks.resize(chunkCount);
      pool.run(static_cast<int>(chunkCount), [&](int c) {
        const size_t from = static_cast<size_t>(c) * kSetUpChunk;
        setUpChunk(chunks[c], from, std::min(ops.size(), from + kSetUpChunk), bands, rows);
      });
      int64_t pixels = 0;
      bandWork.assign(static_cast<size_t>(bands), 0);
      for (size_t c = 0; c < chunkCount; ++c) {
        pixels += chunks[c].pixels;
        for (int b = 0; b < bands; ++b) bandWork[b] += chunks[c].work[b];
      }
      // The bands with the most work first, so that the last ones handed
      // out are short and the threads finish together. (Which thread runs
      // a band, and when, never changes a pixel.)
      bandOrder.resize(static_cast<size_t>(bands));
      for (int b = 0; b < bands; ++b) bandOrder[b] = b;
      std::stable_sort(bandOrder.begin(), bandOrder.end(),
                       [&](int a, int b) { return bandWork[a] > bandWork[b]; });
      auto band = [&](int job) {
        const int b = bandOrder[job];
        const int from = b * rows;
        const int to = std::min(height, from + rows) - 1;
        // The chunks in queue order, each band's operations in queue order.
        for (size_t c = 0; c < chunkCount; ++c) {
          const Chunk& chunk = chunks[c];
          for (uint32_t i = chunk.start[b]; i < chunk.start[b + 1]; ++i) {
            runOp(ops[chunk.ops[i]], from, to);
          }
        }
      };
      // A thread for every kPixelsPerThread pixels the queue may touch: a
      // small queue is not worth waking the whole pool for, but one of a
      // 640 x 480 frame's size is worth a few threads.
      pool.run(bands, band, static_cast<int>(pixels / kPixelsPerThread) + 1);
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
