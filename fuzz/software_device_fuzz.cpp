// The software device fed random draw streams through the device interface:
// render and texture-stage states (known and unknown, with any value),
// textures of any shape up to the side limit, vertex buffers of any size,
// draws from memory and from buffers with ranges and indices in or out of
// bounds, clears and presents; vertices with positions, depths and rhw that
// are ordinary, on the frame's edges, huge, infinite, not a number or
// repeated (degenerate triangles). What must hold: nothing is read or written
// out of bounds, no conversion overflows (the sanitizers check both), the
// frame keeps its size, one thread or several draw the same frame, and the
// plain reference build draws what the processor's best build draws.
//
// An input costs a fraction of a millisecond however the corpus grows:
// frames mostly small (the presentation's own size now and then), contexts
// kept between inputs and reset, textures of at most 4096 texels (sides
// still up to the limit), one rasterizing thread but when threads are
// compared, and a budget of work per input (Budget: the pixels of the
// triangles' boxes, clears and read-backs), past which draws are cut short
// and clears and read-backs skipped. The pure per-pixel code is built
// without coverage callbacks (coverage_ignore.txt says which and why).
// The stream is read from the input by playStream onto any context, so that
// the same stream can be drawn by another device and the frames compared.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "platform/gfx/simd_choice.h"
#include "platform/gfx/software_device.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kMax = std::numeric_limits<float>::max();

// Values at the edges of what a coordinate can be.
constexpr float kSpecial[] = {
    0.0f,      -0.0f,     1.0f,      -1.0f,     0.5f,       0.25f,      319.5f,      320.0f,
    240.0f,    639.0f,    639.999f,  640.0f,    479.999f,   480.0f,     -0.001f,     1.0e-30f,
    1.0e-45f,  1.0e5f,    -1.0e5f,   1048576.f, -1048577.f, 8388608.5f, 16777216.0f, 1.0e10f,
    -1.0e10f,  3.0e38f,   kMax,      -kMax,     kInf,       -kInf,      kNaN,        -kNaN,
    0.999999f, 1.000001f, 65535.99f, -65536.0f,
};

float anyFloat(FuzzedDataProvider& in, float lo, float hi) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return in.PickValueInArray(kSpecial);
    case 1: {
      const uint32_t bits = in.ConsumeIntegral<uint32_t>();
      float f;
      __builtin_memcpy(&f, &bits, sizeof f);
      return f;
    }
    default:
      return in.ConsumeFloatingPointInRange(lo, hi);
  }
}

gfx::TLVertex anyVertex(FuzzedDataProvider& in, const gfx::TLVertex& previous) {
  if (in.ConsumeIntegralInRange(0, 7) == 0) {
    // A repeat, perhaps with one coordinate moved: degenerate and sliver
    // triangles.
    gfx::TLVertex v = previous;
    if (in.ConsumeBool()) v.x = anyFloat(in, -1.0f, 1.0f) + previous.x;
    return v;
  }
  gfx::TLVertex v;
  v.x = anyFloat(in, -100.0f, 740.0f);
  v.y = anyFloat(in, -100.0f, 580.0f);
  v.z = anyFloat(in, 0.0f, 1.0f);
  v.rhw = anyFloat(in, 0.0f, 4.0f);
  v.diffuse = in.ConsumeIntegral<uint32_t>();
  v.specular = in.ConsumeIntegral<uint32_t>();
  v.tu = anyFloat(in, -4.0f, 4.0f);
  v.tv = anyFloat(in, -4.0f, 4.0f);
  return v;
}

// Up to `count` vertices into `v` (whose memory is kept from input to input).
void anyVertices(FuzzedDataProvider& in, size_t count, std::vector<gfx::TLVertex>& v) {
  v.clear();
  gfx::TLVertex previous{320, 240, 0.5f, 1, 0xFFFFFF, 0, 0, 0};
  for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    previous = anyVertex(in, previous);
    v.push_back(previous);
  }
}

// Texels that differ from each other, without a coverage callback per texel.
__attribute__((no_sanitize("coverage"))) void fillTexels(std::vector<uint32_t>& pixels,
                                                         uint32_t seed) {
  uint32_t* p = pixels.data();
  const size_t n = pixels.size();
  for (size_t i = 0; i < n; ++i) p[i] = seed ^ static_cast<uint32_t>(i * 0x9E3779B9u);
}

// A texture of any shape up to the side limit; the area is bounded so that a
// run stays fast (a long thin texture reaches the largest side).
std::unique_ptr<gfx::Texture> anyTexture(FuzzedDataProvider& in) {
  constexpr size_t kMaxTexels = size_t{1} << 12;
  const int sides[] = {1, 2, 3, 8, 64, 255, 256, 4096, gfx::kMaxTextureSide};
  int width = in.ConsumeBool() ? in.PickValueInArray(sides)
                               : in.ConsumeIntegralInRange(1, gfx::kMaxTextureSide);
  int height = in.ConsumeBool() ? in.PickValueInArray(sides)
                                : in.ConsumeIntegralInRange(1, gfx::kMaxTextureSide);
  while (static_cast<size_t>(width) * static_cast<size_t>(height) > kMaxTexels) {
    (width > height ? width : height) /= 2;
  }
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  fillTexels(pixels, in.ConsumeIntegral<uint32_t>());
  auto texture =
      gfx::Texture::fromPixels(width, height, std::move(pixels), in.ConsumeIntegralInRange(0, 9));
  check(texture != nullptr);
  return texture;
}

uint32_t anyStateValue(FuzzedDataProvider& in) {
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 16)
                          : in.ConsumeIntegral<uint32_t>();
}

gfx::Primitive anyPrimitive(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      return static_cast<gfx::Primitive>(in.ConsumeIntegral<uint32_t>());
    case 1:
      return gfx::Primitive::TriangleStrip;
    default:
      return gfx::Primitive::TriangleList;
  }
}

uint32_t anyFvf(FuzzedDataProvider& in) {
  return in.ConsumeIntegralInRange(0, 15) == 0 ? in.ConsumeIntegral<uint32_t>() : gfx::kFvfTLVertex;
}

// What an input draws twice to compare (one in sixteen each): the stream
// with one thread and with three, or with the reference build and the best.
enum class Compare { kNone, kThreads, kBuilds };

struct Setup {
  int width;
  int height;
  Compare compare;
};

// The frame shapes. Contexts are kept for every shape (contextFor), so
// the set is bounded: small frames of every width up to 32 (each tail of a
// register of 4, 8 or 16 lanes, widths a multiple of 5 where the mapping is
// exact) and a few heights, larger ones of a few shapes, and the
// presentation's screen. Several threads draw a few shapes only (each
// context of them holds two threads more), the presentation's screen one
// time in sixteen: only there does a flush's banding take several threads
// (a small queue runs on one), and it costs a hundred small streams.
constexpr int kSmallHeights[] = {1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 23, 24};
constexpr int kLargerWidths[] = {33, 40, 47, 63, 64, 65, 80, 96};
constexpr int kLargerHeights[] = {25, 30, 31, 32, 33, 45, 64, 72};
constexpr int kThreadShapes[][2] = {{1, 1},   {3, 2},   {17, 9},  {32, 24}, {33, 25},
                                    {48, 30}, {64, 48}, {65, 33}, {80, 60}, {96, 72},
                                    {95, 71}, {7, 24},  {32, 1},  {25, 15}, {40, 45}};

Setup anySetup(FuzzedDataProvider& in) {
  // Now and then the presentation's screen; mostly a small frame (1 x 1,
  // odd sizes, other shapes, several bands now and then), where the same
  // rules run many times faster: a stream's cost is mostly its pixels.
  Setup setup{gfx::kBaseWidth, gfx::kBaseHeight, Compare::kNone};
  const int compare = in.ConsumeIntegralInRange(0, 15);
  const int pick = in.ConsumeIntegralInRange(0, 255);
  if (compare == 0) {
    setup.compare = Compare::kThreads;
    const size_t shape = in.ConsumeIntegralInRange<size_t>(0, std::size(kThreadShapes));
    if (shape < std::size(kThreadShapes)) {
      setup.width = kThreadShapes[shape][0];
      setup.height = kThreadShapes[shape][1];
    }
    return setup;
  }
  if (compare == 1) setup.compare = Compare::kBuilds;
  if (pick >= 32) {
    setup.width = in.ConsumeIntegralInRange(1, 32);
    setup.height = in.PickValueInArray(kSmallHeights);
  } else if (pick != 0) {
    setup.width = in.PickValueInArray(kLargerWidths);
    setup.height = in.PickValueInArray(kLargerHeights);
  }
  return setup;
}

// The work one input may make the device do, so that an input of a grown
// corpus (a hundred operations, buffers of thousands of vertices, triangles
// over the whole frame) still costs a fraction of a millisecond: a short
// stream meets the same rules many times faster. Counted in pixels: a
// triangle costs the pixels of its box within the frame and kTriangleCost
// more for its set-up, a clear a quarter of the frame's pixels (a fill), a
// read-back all of them (a copy into new memory). An input may spend
// kPixels, or the frame's pixels once where that is more (the
// presentation's screen: a triangle over all of it, or four clears). Once
// the budget is spent, draws draw nothing more (the draw that spends it is
// cut after the triangle that does) and clears and read-backs are left out.
// Only the device's own rules decide what a draw covers; this is an
// estimate of its cost.
class Budget {
 public:
  static constexpr int64_t kPixels = int64_t{1} << 15;
  // A triangle's set-up costs about as much as shading this many pixels.
  static constexpr int64_t kTriangleCost = 256;

  Budget(int width, int height)
      : width_(width), height_(height), left_(std::max(kPixels, int64_t{width} * height)) {}

  // Whether a clear is made (and then paid for).
  bool clear() { return frameOperation(int64_t{width_} * height_ / 4 + 1); }
  // Whether a read-back is made.
  bool readBack() { return frameOperation(int64_t{width_} * height_); }

  // `count` (the vertices of a list or strip, or its indices) cut after the
  // triangle that spends the budget: the triangles as the device finds them
  // (gfx::forEachTriangle), corners at `vertexCount` or past counted as the
  // set-up alone.
  __attribute__((no_sanitize("coverage"))) uint32_t cut(gfx::Primitive type,
                                                        const gfx::TLVertex* vertices,
                                                        uint32_t vertexCount,
                                                        const uint16_t* indices, uint32_t count) {
    const bool list = type == gfx::Primitive::TriangleList;
    if (!list && type != gfx::Primitive::TriangleStrip) return count;  // draws nothing
    for (uint32_t k = 0; k + 3 <= count; k += list ? 3 : 1) {
      if (left_ <= 0) return list ? k : k + 2;
      left_ -= kTriangleCost;
      const gfx::TLVertex* corner[3];
      bool inside = true;
      for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t at = indices ? indices[k + i] : k + i;
        inside = inside && at < vertexCount;
        corner[i] = inside ? vertices + at : nullptr;
      }
      if (inside) left_ -= boxPixels(corner);
    }
    return count;
  }

 private:
  // The pixels of the frame within the corners' box (as the device maps
  // them: x W / 640, y H / 480); none for corners that are not finite.
  __attribute__((no_sanitize("coverage"))) int64_t boxPixels(
      const gfx::TLVertex* const corner[3]) const {
    if (!gfx::positionsFinite(corner)) return 0;
    return span(corner[0]->x, corner[1]->x, corner[2]->x, width_, width_ / 640.0) *
           span(corner[0]->y, corner[1]->y, corner[2]->y, height_, height_ / 480.0);
  }
  // The pixels 0 .. size - 1 within the three coordinates' range.
  __attribute__((no_sanitize("coverage"))) static int64_t span(float a, float b, float c, int size,
                                                               double scale) {
    const double lo = std::floor(std::min(a, std::min(b, c)) * scale);
    const double hi = std::ceil(std::max(a, std::max(b, c)) * scale);
    const double from = std::max(lo, 0.0);
    const double to = std::min(hi, static_cast<double>(size - 1));
    return to < from ? 0 : static_cast<int64_t>(to - from) + 1;
  }

  bool frameOperation(int64_t cost) {
    if (left_ <= 0) return false;
    left_ -= cost;
    return true;
  }

  int width_;
  int height_;
  int64_t left_;
};

// Plays the stream the rest of the input describes on `context` (of the
// setup's size), with the textures it makes kept in `textures`, which must
// outlive the context's last flush. The caller flushes it and takes its frame.
void playStream(FuzzedDataProvider& in, const Setup& setup, gfx::Context& context,
                std::vector<std::unique_ptr<gfx::Texture>>& textures) {
  gfx::Device& device = context.device();
  Budget budget(setup.width, setup.height);
  // Scratch kept from input to input.
  static std::vector<gfx::TLVertex> v;
  static std::vector<uint16_t> indices;
  static std::vector<gfx::VertexBuffer*> buffers;

  const int textureCount = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < textureCount; ++i) textures.push_back(anyTexture(in));

  buffers.clear();
  const int bufferCount = in.ConsumeIntegralInRange(1, 3);
  for (int i = 0; i < bufferCount; ++i) {
    // Mostly short, one in four as long as the presentation's.
    const uint32_t count = in.ConsumeIntegralInRange(0, 3) != 0
                               ? in.ConsumeIntegralInRange<uint32_t>(0, 64)
                               : in.ConsumeIntegralInRange<uint32_t>(0, 3000);
    gfx::VertexBuffer* b =
        device.createVertexBuffer(gfx::kVertexBufferWriteOnly, gfx::kFvfTLVertex, count, 0);
    if (b) buffers.push_back(b);
  }
  auto anyBuffer = [&]() -> gfx::VertexBuffer* {
    if (buffers.empty()) return nullptr;
    return buffers[in.ConsumeIntegralInRange<size_t>(0, buffers.size() - 1)];
  };

  for (int op = 0; op < 100 && in.remaining_bytes() > 0; ++op) {
    switch (in.ConsumeIntegralInRange(0, 11)) {
      case 0:
        device.setRenderState(static_cast<gfx::RenderState>(
                                  in.ConsumeIntegralInRange<uint32_t>(0, gfx::kRenderStateCount)),
                              anyStateValue(in));
        break;
      case 1:
        device.setTextureStageState(
            in.ConsumeIntegralInRange<uint32_t>(0, 1),
            static_cast<gfx::TextureStageState>(
                in.ConsumeIntegralInRange<uint32_t>(0, gfx::kTextureStageStateCount)),
            anyStateValue(in));
        break;
      case 2: {
        const size_t pick = in.ConsumeIntegralInRange<size_t>(0, textures.size());
        device.setTexture(in.ConsumeIntegralInRange(0, 4) == 0 ? 1 : 0,
                          pick < textures.size() ? textures[pick].get() : nullptr);
        break;
      }
      case 3:
        if (in.ConsumeBool()) {
          device.beginScene();
        } else {
          check(device.endScene() == 0);
        }
        break;
      case 4:
      case 5: {
        const gfx::Primitive type = anyPrimitive(in);
        const uint32_t fvf = anyFvf(in);
        anyVertices(in, in.ConsumeIntegralInRange<size_t>(0, 24), v);
        // The count may claim fewer vertices than there are, never more.
        uint32_t count = in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(v.size()));
        count = budget.cut(type, v.data(), count, nullptr, count);
        device.drawPrimitive(type, fvf, v.data(), count, 0);
        break;
      }
      case 6: {
        gfx::VertexBuffer* b = anyBuffer();
        if (!b) break;
        gfx::TLVertex* p = b->lock(0x1021);
        if (!p) break;
        anyVertices(in, in.ConsumeIntegralInRange<size_t>(0, 48), v);
        const size_t n = std::min<size_t>(v.size(), b->size());
        const size_t at = n < b->size() ? in.ConsumeIntegralInRange<size_t>(0, b->size() - n) : 0;
        for (size_t i = 0; i < n; ++i) p[at + i] = v[i];
        b->unlock();
        break;
      }
      case 7: {
        gfx::VertexBuffer* b = anyBuffer();
        if (!b) break;
        const gfx::Primitive type = anyPrimitive(in);
        const uint32_t first = in.ConsumeIntegralInRange<uint32_t>(0, b->size() + 8);
        uint32_t count = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>()
                                          : in.ConsumeIntegralInRange<uint32_t>(0, 60);
        if (first < b->size()) {
          // What the device draws of it: the vertices from `first` on.
          const uint32_t drawn = std::min(count, b->size() - first);
          const uint32_t kept = budget.cut(type, b->data() + first, drawn, nullptr, drawn);
          if (kept < drawn) count = kept;
        }
        device.drawPrimitiveVB(type, b, first, count, 0);
        break;
      }
      case 8: {
        gfx::VertexBuffer* b = anyBuffer();
        if (!b) break;
        const gfx::Primitive type = anyPrimitive(in);
        const uint32_t first = in.ConsumeIntegralInRange<uint32_t>(0, b->size() + 8);
        const uint32_t vertexCount = in.ConsumeIntegralInRange<uint32_t>(0, b->size() + 8);
        indices.resize(in.ConsumeIntegralInRange<size_t>(0, 40));
        for (uint16_t& i : indices) {
          i = in.ConsumeBool()
                  ? in.ConsumeIntegralInRange<uint16_t>(
                        0, static_cast<uint16_t>(std::min<uint32_t>(vertexCount, 65535)))
                  : in.ConsumeIntegral<uint16_t>();
        }
        uint32_t indexCount =
            in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(indices.size()));
        if (first < b->size()) {
          indexCount = budget.cut(type, b->data() + first, std::min(vertexCount, b->size() - first),
                                  indices.data(), indexCount);
        }
        device.drawIndexedPrimitiveVB(type, b, first, vertexCount,
                                      indices.empty() ? nullptr : indices.data(), indexCount, 0);
        break;
      }
      case 9: {
        const uint32_t flags = in.ConsumeIntegralInRange<uint32_t>(0, 3);
        if (budget.clear()) context.clear(flags);
        break;
      }
      case 10:
        context.updateFrame(0);
        break;
      case 11:
        if (budget.readBack()) {
          const gfx::Image image = context.readBack();
          check(image.pixels.size() == static_cast<size_t>(image.width) * image.height);
        }
        break;
    }
  }
}

// A context of the size and thread count asked for, as a new one is: one
// for each shape, thread count and slot is kept, and reset once an input is
// done with it (so that the input frees what it made, its vertex buffers:
// an input that leaves more blocks allocated than it found has libFuzzer
// look for a leak). Making one (its frame, its queues' memory grown again
// on the first flush, its threads) cost more than most streams. `slot`
// tells two contexts of one kind apart, for an input drawn twice with one
// thread.
gfx::SoftwareContext& contextFor(int width, int height, int threads, int slot) {
  static std::map<uint64_t, std::unique_ptr<gfx::SoftwareContext>> kept;
  const uint64_t key =
      uint64_t{static_cast<uint16_t>(width)} | uint64_t{static_cast<uint16_t>(height)} << 16 |
      uint64_t{static_cast<uint8_t>(threads)} << 32 | uint64_t{static_cast<uint8_t>(slot)} << 40;
  std::unique_ptr<gfx::SoftwareContext>& context = kept[key];
  if (!context) context = std::make_unique<gfx::SoftwareContext>(width, height, threads);
  return *context;
}

// The input's stream drawn by the software device with `threads` threads
// on the context it returns, flushed: its frame is the finished one.
gfx::SoftwareContext& drawStream(const uint8_t* data, size_t size, int threads, int slot) {
  FuzzedDataProvider in(data, size);
  const Setup setup = anySetup(in);
  // Textures outlive every flush of the context, which ends before them.
  std::vector<std::unique_ptr<gfx::Texture>> textures;
  gfx::SoftwareContext& context = contextFor(setup.width, setup.height, threads, slot);
  playStream(in, setup, context, textures);
  context.flush();
  check(context.frame().width() == setup.width && context.frame().height() == setup.height);
  return context;
}

bool sameFrames(gfx::SoftwareContext& one, gfx::SoftwareContext& other) {
  const gfx::Frame& a = one.frame();
  const gfx::Frame& b = other.frame();
  return a.colour.pixels == b.colour.pixels && a.depth.size() == b.depth.size() &&
         (a.depth.empty() ||
          std::memcmp(a.depth.data(), b.depth.data(), a.depth.size() * sizeof(float)) == 0);
}

}  // namespace

// Every thread count and every build must give the same frame, bit for bit:
// now and then the stream is drawn with one thread and again with three, or
// by the plain reference build and again by the best this processor has.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const gfx::SimdBuild best = gfx::simdBuild();
  FuzzedDataProvider peek(data, size);
  switch (anySetup(peek).compare) {
    case Compare::kNone:
      drawStream(data, size, 1, 0).reset();
      break;
    case Compare::kThreads: {
      gfx::SoftwareContext& one = drawStream(data, size, 1, 0);
      gfx::SoftwareContext& three = drawStream(data, size, 3, 0);
      check(sameFrames(one, three));
      one.reset();
      three.reset();
      break;
    }
    case Compare::kBuilds: {
      gfx::chooseSimdBuild(gfx::SimdBuild::kReference);
      gfx::SoftwareContext& reference = drawStream(data, size, 1, 1);
      gfx::chooseSimdBuild(best);
      gfx::SoftwareContext& fast = drawStream(data, size, 1, 0);
      check(sameFrames(reference, fast));
      reference.reset();
      fast.reset();
      break;
    }
  }
  return 0;
}
