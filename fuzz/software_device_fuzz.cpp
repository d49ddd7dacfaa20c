// The software device fed random draw streams through the device interface:
// render and texture-stage states (known and unknown, with any value),
// textures of any shape up to the side limit, vertex buffers of any size,
// draws from memory and from buffers with ranges and indices in or out of
// bounds, clears and presents; vertices with positions, depths and rhw that
// are ordinary, on the frame's edges, huge, infinite, not a number or
// repeated (degenerate triangles). What must hold: nothing is read or written
// out of bounds, no conversion overflows (the sanitizers check both), the
// frame keeps its size, and one thread or several draw the same frame.
//
// Each input costs well under a millisecond: frames mostly small (the
// presentation's own size now and then), contexts kept between inputs and
// reset, textures of at most 4096 texels (sides still up to the limit), one
// rasterizing thread but when threads are compared. The stream is read from
// the input by playStream onto any context, so that the same stream can be
// drawn by another device and the frames compared with one call.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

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

std::vector<gfx::TLVertex> anyVertices(FuzzedDataProvider& in, size_t count) {
  std::vector<gfx::TLVertex> v;
  gfx::TLVertex previous{320, 240, 0.5f, 1, 0xFFFFFF, 0, 0, 0};
  for (size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    previous = anyVertex(in, previous);
    v.push_back(previous);
  }
  return v;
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
  const uint32_t seed = in.ConsumeIntegral<uint32_t>();
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = seed ^ static_cast<uint32_t>(i * 0x9E3779B9u);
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

struct Setup {
  int width;
  int height;
  bool compareThreads;
};

Setup anySetup(FuzzedDataProvider& in) {
  // Now and then the presentation's screen; mostly any small frame (1 x 1,
  // odd sizes, other shapes, several bands now and then), where the same
  // rules run many times faster: a stream's cost is mostly its pixels.
  Setup setup{gfx::kBaseWidth, gfx::kBaseHeight, false};
  const int pick = in.ConsumeIntegralInRange(0, 255);
  if (pick >= 32) {
    setup.width = in.ConsumeIntegralInRange(1, 32);
    setup.height = in.ConsumeIntegralInRange(1, 24);
  } else if (pick != 0) {
    setup.width = in.ConsumeIntegralInRange(1, 96);
    setup.height = in.ConsumeIntegralInRange(1, 72);
  }
  setup.compareThreads = in.ConsumeIntegralInRange(0, 7) == 0;
  return setup;
}

// Plays the stream the rest of the input describes on `context` (of the
// setup's size), with the textures it makes kept in `textures`, which must
// outlive the context's last flush. The caller flushes it and takes its frame.
void playStream(FuzzedDataProvider& in, gfx::Context& context,
                std::vector<std::unique_ptr<gfx::Texture>>& textures) {
  gfx::Device& device = context.device();
  const int textureCount = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < textureCount; ++i) textures.push_back(anyTexture(in));

  std::vector<gfx::VertexBuffer*> buffers;
  const int bufferCount = in.ConsumeIntegralInRange(1, 3);
  for (int i = 0; i < bufferCount; ++i) {
    const uint32_t count = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 64)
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
        const std::vector<gfx::TLVertex> v =
            anyVertices(in, in.ConsumeIntegralInRange<size_t>(0, 24));
        // The count may claim fewer vertices than there are, never more.
        const uint32_t count =
            in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(v.size()));
        device.drawPrimitive(type, fvf, v.data(), count, 0);
        break;
      }
      case 6: {
        gfx::VertexBuffer* b = anyBuffer();
        if (!b) break;
        gfx::TLVertex* p = b->lock(0x1021);
        if (!p) break;
        const std::vector<gfx::TLVertex> v =
            anyVertices(in, in.ConsumeIntegralInRange<size_t>(0, 48));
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
        const uint32_t count = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>()
                                                : in.ConsumeIntegralInRange<uint32_t>(0, 60);
        device.drawPrimitiveVB(type, b, first, count, 0);
        break;
      }
      case 8: {
        gfx::VertexBuffer* b = anyBuffer();
        if (!b) break;
        const gfx::Primitive type = anyPrimitive(in);
        const uint32_t first = in.ConsumeIntegralInRange<uint32_t>(0, b->size() + 8);
        const uint32_t vertexCount = in.ConsumeIntegralInRange<uint32_t>(0, b->size() + 8);
        std::vector<uint16_t> indices(in.ConsumeIntegralInRange<size_t>(0, 40));
        for (uint16_t& i : indices) {
          i = in.ConsumeBool()
                  ? in.ConsumeIntegralInRange<uint16_t>(
                        0, static_cast<uint16_t>(std::min<uint32_t>(vertexCount, 65535)))
                  : in.ConsumeIntegral<uint16_t>();
        }
        const uint32_t indexCount =
            in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(indices.size()));
        device.drawIndexedPrimitiveVB(type, b, first, vertexCount, indices.data(), indexCount, 0);
        break;
      }
      case 9:
        context.clear(in.ConsumeIntegralInRange<uint32_t>(0, 3));
        break;
      case 10:
        context.updateFrame(0);
        break;
      case 11: {
        const gfx::Image image = context.readBack();
        check(image.pixels.size() == static_cast<size_t>(image.width) * image.height);
        break;
      }
    }
  }
}

// A context of the size and thread count asked for, as a new one is: the
// few used last are kept and reset, since making one (its frame, its queues'
// memory grown again on the first flush, its threads) cost more than most
// streams.
gfx::SoftwareContext& contextFor(int width, int height, int threads) {
  struct Kept {
    int width;
    int height;
    int threads;
    std::unique_ptr<gfx::SoftwareContext> context;
  };
  constexpr size_t kKept = 16;
  static std::vector<Kept> kept;  // the one used last at the back
  for (size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].width != width || kept[i].height != height || kept[i].threads != threads) continue;
    std::rotate(kept.begin() + static_cast<std::ptrdiff_t>(i),
                kept.begin() + static_cast<std::ptrdiff_t>(i) + 1, kept.end());
    kept.back().context->reset();
    return *kept.back().context;
  }
  if (kept.size() == kKept) kept.erase(kept.begin());
  kept.push_back(
      {width, height, threads, std::make_unique<gfx::SoftwareContext>(width, height, threads)});
  return *kept.back().context;
}

// The input's stream drawn by the software device with `threads` threads:
// its finished frame.
gfx::Frame drawStream(const uint8_t* data, size_t size, int threads) {
  FuzzedDataProvider in(data, size);
  const Setup setup = anySetup(in);
  // Textures outlive every flush of the context, which ends before them.
  std::vector<std::unique_ptr<gfx::Texture>> textures;
  gfx::SoftwareContext& context = contextFor(setup.width, setup.height, threads);
  playStream(in, context, textures);
  context.flush();
  check(context.frame().width() == setup.width && context.frame().height() == setup.height);
  return context.frame();
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

}  // namespace

// Every thread count must give the same frame, bit for bit: now and then the
// stream is drawn with one thread and again with three.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider peek(data, size);
  if (!anySetup(peek).compareThreads) {
    drawStream(data, size, 1);
    return 0;
  }
  const gfx::Frame one = drawStream(data, size, 1);
  const gfx::Frame three = drawStream(data, size, 3);
  check(one.colour.pixels == three.colour.pixels);
  check(sameBits(one.depth, three.depth));
  return 0;
}
