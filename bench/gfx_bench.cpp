// The software device on its own: full-screen textured quads (pixels per
// second), many small triangles (triangles per second) and the tunnel's grid
// of wrapped strips, at several render scales and thread counts.
//
// Arguments: scale, threads (1: the calling thread only). Times and rates are
// wall-clock: the rasterizer's threads work while the main thread waits.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "platform/gfx/software_device.h"

namespace {

using gfx::Primitive;
using gfx::RenderState;
using gfx::TLVertex;

std::unique_ptr<gfx::Texture> benchTexture() {
  std::vector<uint32_t> px(256 * 256);
  std::mt19937 rng(3);
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      px[static_cast<size_t>(y * 256 + x)] = 0xFF000000u | static_cast<uint32_t>(x) << 16 |
                                             static_cast<uint32_t>(y) << 8 | (rng() & 0xFF);
    }
  }
  return gfx::Texture::fromPixels(256, 256, std::move(px), 8);
}

void setUp(gfx::Device& device) {
  device.setRenderState(RenderState::ZEnable, 1);
  device.setTextureStageState(0, gfx::TextureStageState::MinFilter, gfx::Filter::Linear);
  device.setTextureStageState(0, gfx::TextureStageState::MagFilter, gfx::Filter::Linear);
  device.setTextureStageState(0, gfx::TextureStageState::MipFilter, gfx::MipFilter::Point);
}

enum QuadKind { kOpaque, kAdditive, kPerspective };

// A full-screen quad as the background overlay draws it (z 0, rhw 1, white),
// blended additively like the credit pictures, or with rhw varying across
// the screen like a wall seen at an angle (Gouraud-lit, depth-tested).
void fullScreenQuad(benchmark::State& state, QuadKind kind) {
  const int scale = static_cast<int>(state.range(0));
  gfx::SoftwareContext context(scale, static_cast<int>(state.range(1)));
  gfx::Device& device = context.device();
  setUp(device);
  const auto texture = benchTexture();
  device.setTexture(0, texture.get());
  device.setRenderState(RenderState::ZEnable, kind == kPerspective);
  device.setRenderState(RenderState::AlphaBlendEnable, kind == kAdditive);
  device.setRenderState(RenderState::SrcBlend, gfx::Blend::One);
  device.setRenderState(RenderState::DestBlend, gfx::Blend::One);
  const float nearRhw = 1.0f;
  const float farRhw = kind == kPerspective ? 0.4f : 1.0f;
  const uint32_t dim = kind == kPerspective ? 0xC08040 : 0xFFFFFF;
  auto v = [&](float x, float y, float u, float tv, float rhw, uint32_t c) {
    return TLVertex{x, y, 0.5f, rhw, c, 0, u, tv};
  };
  const TLVertex quad[6] = {v(0, 0, 0, 0, nearRhw, 0xFFFFFF),  v(0, 480, 0, 1, nearRhw, dim),
                            v(640, 0, 1, 0, farRhw, 0xFFFFFF), v(0, 480, 0, 1, nearRhw, dim),
                            v(640, 480, 1, 1, farRhw, dim),    v(640, 0, 1, 0, farRhw, 0xFFFFFF)};
  for (auto _ : state) {
    context.clear(gfx::ClearFlags::Depth);
    device.drawPrimitive(Primitive::TriangleList, gfx::kFvfTLVertex, quad, 6, 0);
    context.flush();
  }
  state.SetItemsProcessed(state.iterations() * context.width() * context.height());
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FullScreenQuadOpaque(benchmark::State& state) {
  fullScreenQuad(state, kOpaque);
}
void BM_FullScreenQuadAdditive(benchmark::State& state) {
  fullScreenQuad(state, kAdditive);
}
void BM_FullScreenQuadPerspective(benchmark::State& state) {
  fullScreenQuad(state, kPerspective);
}

void scalesAndThreads(benchmark::internal::Benchmark* b) {
  for (int scale : {1, 2, 3}) b->Args({scale, 1});
  b->Args({2, 4});
  b->Args({3, 4});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_FullScreenQuadOpaque)->Apply(scalesAndThreads);
BENCHMARK(BM_FullScreenQuadAdditive)->Apply(scalesAndThreads);
BENCHMARK(BM_FullScreenQuadPerspective)->Apply(scalesAndThreads);

// 10000 small perspective, Gouraud-lit, textured, depth-tested triangles of
// about 60 pixels each at scale 1, as tessellated patches give.
void BM_SmallTriangles(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  gfx::SoftwareContext context(scale, static_cast<int>(state.range(1)));
  gfx::Device& device = context.device();
  setUp(device);
  const auto texture = benchTexture();
  device.setTexture(0, texture.get());
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0, 1);
  std::vector<TLVertex> tris;
  for (int i = 0; i < 10000; ++i) {
    const float x = 20 + 600 * unit(rng), y = 20 + 440 * unit(rng);
    const float rhw = 0.2f + unit(rng);
    for (int k = 0; k < 3; ++k) {
      const float a = static_cast<float>(k) * 2.094f + unit(rng);
      tris.push_back(TLVertex{
          x + 7 * std::cos(a), y + 7 * std::sin(a), unit(rng), rhw * (0.9f + 0.2f * unit(rng)),
          static_cast<uint32_t>(0x808080u + (rng() & 0x3F3F3F)), 0, unit(rng), unit(rng)});
    }
  }
  for (auto _ : state) {
    context.clear(gfx::ClearFlags::Target | gfx::ClearFlags::Depth);
    device.drawPrimitive(Primitive::TriangleList, gfx::kFvfTLVertex, tris.data(),
                         static_cast<uint32_t>(tris.size()), 0);
    context.flush();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_SmallTriangles)
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({2, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The tunnel: a 65 x 49 vertex grid, one vertex every 10 pixels, drawn as 48
// indexed strips of 130 indices with the wrap mask on, u along the axis and
// v around it (with seams), grey Gouraud shading, no depth test.
void BM_TunnelStrips(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  gfx::SoftwareContext context(scale, static_cast<int>(state.range(1)));
  gfx::Device& device = context.device();
  setUp(device);
  const auto texture = benchTexture();
  gfx::VertexBuffer* vb =
      device.createVertexBuffer(gfx::kVertexBufferWriteOnly, gfx::kFvfTLVertex, 3185, 0);
  TLVertex* p = vb->lock(0x1021);
  for (int r = 0; r < 49; ++r) {
    for (int c = 0; c < 65; ++c) {
      const float dx = static_cast<float>(c * 10 - 320), dy = static_cast<float>(r * 10 - 240);
      const float d = std::sqrt(dx * dx + dy * dy) + 1;
      const float depth = 256.0f * 256.0f / d;
      const float u = depth * 0.001f - std::floor(depth * 0.001f);
      const float v = (std::atan2(dy, dx) + 3.1416f) * 0.15915457f;
      const int n = std::clamp(static_cast<int>(256 - depth * 0.15f), 0, 255);
      p[r * 65 + c] = TLVertex{static_cast<float>(c * 10),
                               static_cast<float>(r * 10),
                               0,
                               1,
                               static_cast<uint32_t>(n) * 0x010101u,
                               0,
                               u,
                               v};
    }
  }
  vb->unlock();
  std::vector<uint16_t> indices(48 * 130);
  for (int r = 0; r < 48; ++r) {
    for (int c = 0; c < 65; ++c) {
      indices[static_cast<size_t>(r * 130 + 2 * c)] = static_cast<uint16_t>((r + 1) * 65 + c);
      indices[static_cast<size_t>(r * 130 + 2 * c + 1)] = static_cast<uint16_t>(r * 65 + c);
    }
  }
  device.setRenderState(RenderState::ZEnable, 0);
  device.setRenderState(RenderState::Wrap0, 15);
  device.setTexture(0, texture.get());
  for (auto _ : state) {
    for (int r = 0; r < 48; ++r) {
      device.drawIndexedPrimitiveVB(Primitive::TriangleStrip, vb, 0, 3185,
                                    indices.data() + static_cast<size_t>(r) * 130, 130, 0);
    }
    context.flush();
  }
  state.SetItemsProcessed(state.iterations() * context.width() * context.height());
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TunnelStrips)->Apply(scalesAndThreads);

}  // namespace
