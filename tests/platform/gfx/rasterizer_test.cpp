// The software device's rasterization: coverage and the fill rule, depth,
// colour combination and blending, texture sampling and level selection,
// perspective, the wrap rule, hostile coordinates, the render scale and any
// output size, that bands and threads change nothing, and that every fast
// build draws the reference build's pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/gfx/pixel_math.h"
#include "platform/gfx/raster/pool.h"
#include "platform/gfx/simd_choice.h"
#include "platform/gfx/software_device.h"
#include "support/case_name.h"
#include "support/frame_compare.h"
#include "support/pixel_hash.h"

namespace {

namespace Blend = gfx::Blend;
using gfx::Primitive;
using gfx::RenderState;
using gfx::TextureStageState;
using gfx::TLVertex;

TLVertex vtx(float x, float y, uint32_t diffuse = 0xFFFFFF, float u = 0, float v = 0, float z = 0,
             float rhw = 1, uint32_t specular = 0) {
  return TLVertex{x, y, z, rhw, diffuse, specular, u, v};
}

// The six corners of a rectangle as the overlays write them.
std::vector<TLVertex> rect(float l, float t, float r, float b, uint32_t diffuse = 0xFFFFFF,
                           float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1, float z = 0) {
  return {vtx(l, t, diffuse, u0, v0, z), vtx(l, b, diffuse, u0, v1, z),
          vtx(r, t, diffuse, u1, v0, z), vtx(l, b, diffuse, u0, v1, z),
          vtx(r, b, diffuse, u1, v1, z), vtx(r, t, diffuse, u1, v0, z)};
}

struct Raster : ::testing::Test {
  gfx::SoftwareContext context{1, 1};
  gfx::Device& device = context.device();

  void SetUp() override { context.clear(gfx::ClearFlags::Target | gfx::ClearFlags::Depth); }

  void draw(const std::vector<TLVertex>& v, Primitive type = Primitive::TriangleList) {
    device.drawPrimitive(type, gfx::kFvfTLVertex, v.data(), static_cast<uint32_t>(v.size()), 0);
  }
  void additive() {
    device.setRenderState(RenderState::AlphaBlendEnable, 1);
    device.setRenderState(RenderState::SrcBlend, Blend::One);
    device.setRenderState(RenderState::DestBlend, Blend::One);
  }
  void pointSampling() {
    device.setTextureStageState(0, TextureStageState::MinFilter, gfx::Filter::Point);
    device.setTextureStageState(0, TextureStageState::MagFilter, gfx::Filter::Point);
    device.setTextureStageState(0, TextureStageState::MipFilter, gfx::MipFilter::None);
  }
  uint32_t at(int x, int y) {
    const gfx::Frame& f = context.frame();
    return f.colour.pixels[static_cast<size_t>(y) * f.width() + x];
  }
  // The box of pixels whose colour is not black, as {x0, x1, y0, y1}.
  std::vector<int> litBox() {
    const gfx::Frame& f = context.frame();
    std::vector<int> box{f.width(), -1, f.height(), -1};
    for (int y = 0; y < f.height(); ++y) {
      for (int x = 0; x < f.width(); ++x) {
        if (f.colour.pixels[static_cast<size_t>(y) * f.width() + x] == 0) continue;
        box[0] = std::min(box[0], x);
        box[1] = std::max(box[1], x);
        box[2] = std::min(box[2], y);
        box[3] = std::max(box[3], y);
      }
    }
    return box;
  }
  int litCount() {
    const gfx::Frame& f = context.frame();
    return static_cast<int>(std::count_if(f.colour.pixels.begin(), f.colour.pixels.end(),
                                          [](uint32_t c) { return c != 0; }));
  }
};

std::unique_ptr<gfx::Texture> solidTexture(uint32_t colour) {
  return gfx::Texture::fromPixels(1, 1, {colour});
}

// ---------------------------------------------------------------------------
// Coverage

struct RectCase {
  float l, t, r, b;
  int x0, x1, y0, y1;
};

class RectCoverage : public Raster, public ::testing::WithParamInterface<RectCase> {};

TEST_P(RectCoverage, CoversPixelCentresInsideAndOnTopLeftEdges) {
  const RectCase& c = GetParam();
  draw(rect(c.l, c.t, c.r, c.b));
  EXPECT_EQ(litBox(), (std::vector<int>{c.x0, c.x1, c.y0, c.y1}));
  EXPECT_EQ(litCount(), (c.x1 - c.x0 + 1) * (c.y1 - c.y0 + 1));
}

INSTANTIATE_TEST_SUITE_P(Rects, RectCoverage,
                         ::testing::Values(RectCase{50, 50, 418, 157, 50, 417, 50, 156},
                                           RectCase{0, 0, 640, 480, 0, 639, 0, 479},
                                           RectCase{10.5f, 20.25f, 30.5f, 40.75f, 11, 30, 21, 40},
                                           RectCase{0.5f, 0.5f, 2.5f, 2.5f, 1, 2, 1, 2},
                                           RectCase{-80, -80, 3, 526, 0, 2, 0, 479},
                                           RectCase{5.99f, 6.99f, 6.01f, 7.01f, 6, 6, 7, 7}),
                         [](const auto& info) {
                           return caseParts(info.param.l, info.param.t, info.param.r, info.param.b);
                         });

TEST_F(Raster, BothWindingsAndEveryCornerOrderCoverTheSamePixels) {
  const TLVertex a = vtx(13.3f, 7.7f), b = vtx(90.2f, 40.5f), c = vtx(31.0f, 77.25f);
  const TLVertex orders[6][3] = {{a, b, c}, {b, c, a}, {c, a, b}, {a, c, b}, {c, b, a}, {b, a, c}};
  std::vector<uint32_t> first;
  for (const auto& o : orders) {
    context.clear(gfx::ClearFlags::Target);
    draw({o[0], o[1], o[2]});
    const std::vector<uint32_t> pixels = context.frame().colour.pixels;
    if (first.empty()) {
      first = pixels;
      EXPECT_GT(litCount(), 1000);
    } else {
      EXPECT_EQ(pixels, first);
    }
  }
}

// Meshes of triangles sharing edges, drawn additively with a colour of 1:
// every pixel of the covered region must come out exactly 1.
struct MeshCase {
  const char* name;
  std::vector<TLVertex> triangles;
  float l, t, r, b;  // the region the mesh tiles exactly
};

std::vector<TLVertex> jitteredGrid(int cells, float l, float t, float size, uint32_t seed,
                                   bool snapToCentres) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> jitter(-0.2f, 0.2f);
  const float step = size / static_cast<float>(cells);
  std::vector<TLVertex> grid;
  for (int j = 0; j <= cells; ++j) {
    for (int i = 0; i <= cells; ++i) {
      float x = l + static_cast<float>(i) * step;
      float y = t + static_cast<float>(j) * step;
      if (i > 0 && i < cells) x += jitter(rng) * step;
      if (j > 0 && j < cells) y += jitter(rng) * step;
      if (snapToCentres) {
        x = std::round(x);
        y = std::round(y);
      }
      grid.push_back(vtx(x, y, 0x010101));
    }
  }
  std::vector<TLVertex> tris;
  for (int j = 0; j < cells; ++j) {
    for (int i = 0; i < cells; ++i) {
      const TLVertex& p00 = grid[static_cast<size_t>(j * (cells + 1) + i)];
      const TLVertex& p10 = grid[static_cast<size_t>(j * (cells + 1) + i + 1)];
      const TLVertex& p01 = grid[static_cast<size_t>((j + 1) * (cells + 1) + i)];
      const TLVertex& p11 = grid[static_cast<size_t>((j + 1) * (cells + 1) + i + 1)];
      if ((i + j) & 1) {
        tris.insert(tris.end(), {p00, p10, p11, p00, p11, p01});
      } else {
        tris.insert(tris.end(), {p00, p10, p01, p10, p01, p11});
      }
    }
  }
  return tris;
}

std::vector<TLVertex> fan(float cx, float cy, float radius, int n) {
  // A regular polygon around a centre, its rim snapped to a square's border
  // so that the union is the square.
  std::vector<TLVertex> rim;
  for (int k = 0; k < n; ++k) {
    const float a = 6.2831853f * static_cast<float>(k) / static_cast<float>(n) + 0.1f;
    float dx = std::cos(a), dy = std::sin(a);
    const float m = std::max(std::fabs(dx), std::fabs(dy));
    rim.push_back(vtx(cx + dx / m * radius, cy + dy / m * radius, 0x010101));
  }
  // Square corners keep the union square.
  std::vector<TLVertex> tris;
  const TLVertex centre = vtx(cx + 0.37f, cy - 0.21f, 0x010101);
  std::vector<TLVertex> border;
  for (int k = 0; k < n; ++k) {
    border.push_back(rim[static_cast<size_t>(k)]);
    const TLVertex& a = rim[static_cast<size_t>(k)];
    const TLVertex& b = rim[static_cast<size_t>((k + 1) % n)];
    // Insert the square corner between rim points on different sides.
    const float ax = a.x - cx, ay = a.y - cy, bx = b.x - cx, by = b.y - cy;
    const bool aVertical = std::fabs(std::fabs(ax) - radius) < 1e-3f;
    const bool bVertical = std::fabs(std::fabs(bx) - radius) < 1e-3f;
    if (aVertical != bVertical) {
      const float kx = aVertical ? ax : bx;
      const float ky = aVertical ? by : ay;
      border.push_back(vtx(cx + kx, cy + ky, 0x010101));
    }
  }
  for (size_t k = 0; k < border.size(); ++k) {
    tris.insert(tris.end(), {centre, border[k], border[(k + 1) % border.size()]});
  }
  return tris;
}

class SharedEdges : public Raster, public ::testing::WithParamInterface<MeshCase> {};

TEST_P(SharedEdges, AdditiveMeshCoversEveryPixelOfItsRegionExactlyOnce) {
  const MeshCase& m = GetParam();
  additive();
  draw(m.triangles);
  const gfx::Frame& f = context.frame();
  int wrong = 0;
  for (int y = 0; y < f.height(); ++y) {
    for (int x = 0; x < f.width(); ++x) {
      const bool inside = x >= m.l && x < m.r && y >= m.t && y < m.b;
      const uint32_t expected = inside ? 0x010101 : 0;
      if (f.colour.pixels[static_cast<size_t>(y) * f.width() + x] != expected) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << m.name;
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, SharedEdges,
    ::testing::Values(
        MeshCase{"two triangles, diagonal", rect(50, 50, 418, 157, 0x010101), 50, 50, 418, 157},
        MeshCase{"fractional quad", rect(10.5f, 3.25f, 99.75f, 61.5f, 0x010101), 11, 4, 100, 62},
        MeshCase{"jittered grid", jitteredGrid(12, 100, 40, 300, 7, false), 100, 40, 400, 340},
        MeshCase{"grid on pixel centres", jitteredGrid(9, 20, 20, 180, 11, true), 20, 20, 200, 200},
        MeshCase{"fan", fan(320, 240, 100, 13), 220, 140, 420, 340}),
    CaseName());

TEST_F(Raster, IndexedStripGridCoversItsRectangleOnce) {
  // A 5 x 4 vertex grid as three strips, like the tunnel's.
  gfx::VertexBuffer* vb =
      device.createVertexBuffer(gfx::kVertexBufferWriteOnly, gfx::kFvfTLVertex, 20, 0);
  ASSERT_NE(vb, nullptr);
  TLVertex* p = vb->lock(0x1021);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 5; ++c) p[r * 5 + c] = vtx(10.0f * c + 0.3f * r, 10.0f * r, 0x010101);
  }
  vb->unlock();
  additive();
  for (int r = 0; r < 3; ++r) {
    std::vector<uint16_t> idx;
    for (int c = 0; c < 5; ++c) {
      idx.push_back(static_cast<uint16_t>((r + 1) * 5 + c));
      idx.push_back(static_cast<uint16_t>(r * 5 + c));
    }
    device.drawIndexedPrimitiveVB(Primitive::TriangleStrip, vb, 0, 20, idx.data(),
                                  static_cast<uint32_t>(idx.size()), 0);
  }
  int twice = 0;
  int covered = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 45; ++x) {
      twice += at(x, y) > 0x010101;
      covered += at(x, y) == 0x010101;
    }
  }
  EXPECT_EQ(twice, 0);
  // Each row y covers x from ceil(0.03 y) to the right edge before 40 + 0.03 y.
  EXPECT_EQ(covered, 40 * 30);
}

// ---------------------------------------------------------------------------
// Depth

struct DepthCase {
  const char* name;
  bool zEnable;
  bool zWrite;
  float firstZ;
  float secondZ;
  uint32_t expected;  // first is red, second green
};

class Depth : public Raster, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(Depth, TestsLessOrEqualAndWritesOnlyWhenAsked) {
  const DepthCase& c = GetParam();
  device.setRenderState(RenderState::ZEnable, c.zEnable);
  device.setRenderState(RenderState::ZWriteEnable, c.zWrite);
  draw(rect(0, 0, 64, 64, 0xFF0000, 0, 0, 1, 1, c.firstZ));
  device.setRenderState(RenderState::ZWriteEnable, 1);
  draw(rect(0, 0, 64, 64, 0x00FF00, 0, 0, 1, 1, c.secondZ));
  EXPECT_EQ(at(10, 10), c.expected) << c.name;
  EXPECT_EQ(at(63, 63), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    States, Depth,
    ::testing::Values(DepthCase{"nearer stays", true, true, 0.3f, 0.6f, 0xFF0000},
                      DepthCase{"farther replaced", true, true, 0.6f, 0.3f, 0x00FF00},
                      DepthCase{"equal passes", true, true, 0.4f, 0.4f, 0x00FF00},
                      DepthCase{"no write leaves depth", true, false, 0.3f, 0.6f, 0x00FF00},
                      DepthCase{"test off draws over", false, true, 0.3f, 0.6f, 0x00FF00},
                      DepthCase{"far plane passes cleared", true, true, 1.0f, 1.0f, 0x00FF00}),
    CaseName());

TEST_F(Raster, DepthIsLinearInScreenSpaceAndIgnoresRhw) {
  // z runs 0 -> 1 across x while rhw varies: the depth buffer must hold the
  // screen-linear value, not a perspective-corrected one.
  draw({vtx(0, 0, 0xFFFFFF, 0, 0, 0.0f, 1.0f), vtx(0, 100, 0xFFFFFF, 0, 0, 0.0f, 1.0f),
        vtx(100, 0, 0xFFFFFF, 0, 0, 1.0f, 0.1f), vtx(0, 100, 0xFFFFFF, 0, 0, 0.0f, 1.0f),
        vtx(100, 100, 0xFFFFFF, 0, 0, 1.0f, 0.1f), vtx(100, 0, 0xFFFFFF, 0, 0, 1.0f, 0.1f)});
  const gfx::Frame& f = context.frame();
  for (int x : {0, 25, 50, 99}) {
    EXPECT_NEAR(f.depth[static_cast<size_t>(50 * f.width() + x)], x / 100.0f, 1e-5f) << x;
  }
}

TEST_F(Raster, ClearsAreQueuedInOrderWithDraws) {
  draw(rect(0, 0, 10, 10, 0xFF0000, 0, 0, 1, 1, 0.2f));
  context.clear(gfx::ClearFlags::Target);
  draw(rect(0, 0, 10, 10, 0x00FF00, 0, 0, 1, 1, 0.5f));  // behind the kept depth
  EXPECT_EQ(at(5, 5), 0u);
  context.clear(gfx::ClearFlags::Depth);
  draw(rect(0, 0, 10, 10, 0x0000FF, 0, 0, 1, 1, 0.5f));
  EXPECT_EQ(at(5, 5), 0x0000FFu);
}

// ---------------------------------------------------------------------------
// Colour: modulate, specular, blending

struct ColourCase {
  const char* name;
  bool textured;
  uint32_t texel;
  uint32_t diffuse;
  uint32_t specular;
  bool specularEnable;
  uint32_t expected;
};

class Colour : public Raster, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(Colour, StageZeroModulatesThenAddsSpecular) {
  const ColourCase& c = GetParam();
  const auto texture = solidTexture(c.texel);
  device.setTexture(0, c.textured ? texture.get() : nullptr);
  device.setRenderState(RenderState::SpecularEnable, c.specularEnable);
  std::vector<TLVertex> v = rect(0, 0, 8, 8, c.diffuse);
  for (TLVertex& x : v) x.specular = c.specular;
  draw(v);
  EXPECT_EQ(at(3, 3), c.expected) << c.name;
}

// round(a b / 255) per channel.
INSTANTIATE_TEST_SUITE_P(
    Cases, Colour,
    ::testing::Values(
        ColourCase{"white texel keeps diffuse", true, 0xFFFFFFFF, 0x123456, 0, false, 0x123456},
        ColourCase{"white diffuse keeps texel", true, 0xFF80FF40, 0xFFFFFF, 0, false, 0x80FF40},
        ColourCase{"modulate rounds", true, 0xFF80FF40, 0x8080FF, 0, false, 0x408040},
        ColourCase{"black diffuse is black", true, 0xFFABCDEF, 0x000000, 0, false, 0},
        ColourCase{"no texture is diffuse", false, 0, 0x00C0FFEE, 0, false, 0xC0FFEE},
        ColourCase{"diffuse alpha never reaches the frame", false, 0, 0xFF102030, 0, false,
                   0x102030},
        ColourCase{"specular adds after texturing", true, 0xFF808080, 0xFFFFFF, 0x102030, true,
                   0x90A0B0},
        ColourCase{"specular saturates", true, 0xFFF0F0F0, 0xFFFFFF, 0x20FF05, true, 0xFFFFF5},
        ColourCase{"specular off adds nothing", true, 0xFF808080, 0xFFFFFF, 0x102030, false,
                   0x808080}),
    CaseName());

struct BlendCase {
  const char* name;
  bool enable;
  uint32_t src;
  uint32_t dst;
  uint32_t frame;
  uint32_t colour;
  uint32_t expected;
};

class Blending : public Raster, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(Blending, CombinesWithTheFrame) {
  const BlendCase& c = GetParam();
  draw(rect(0, 0, 8, 8, c.frame));
  device.setRenderState(RenderState::AlphaBlendEnable, c.enable);
  device.setRenderState(RenderState::SrcBlend, c.src);
  device.setRenderState(RenderState::DestBlend, c.dst);
  draw(rect(0, 0, 8, 8, c.colour));
  EXPECT_EQ(at(4, 4), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Blending,
    ::testing::Values(
        BlendCase{"off replaces", false, Blend::One, Blend::One, 0x405060, 0x010203, 0x010203},
        BlendCase{"one/one adds", true, Blend::One, Blend::One, 0x405060, 0x010203, 0x415263},
        BlendCase{"one/one saturates", true, Blend::One, Blend::One, 0x80C0FF, 0x804010, 0xFFFFFF},
        BlendCase{"one/zero replaces", true, Blend::One, Blend::Zero, 0x405060, 0x010203, 0x010203},
        BlendCase{"zero/one keeps", true, Blend::Zero, Blend::One, 0x405060, 0x010203, 0x405060},
        BlendCase{"zero/zero clears", true, Blend::Zero, Blend::Zero, 0x405060, 0x010203, 0},
        BlendCase{"dest colour modulates", true, 9, Blend::Zero, 0x808080, 0xFF4000, 0x802000},
        BlendCase{"source alpha mixes", true, 5, 6, 0x0000FF, 0x80FF0000, 0x80007F}),
    CaseName());

TEST_F(Raster, AdditiveFullScreenQuadBrightensEveryPixel) {
  draw(rect(0, 0, 640, 480, 0x102030));
  additive();
  draw(rect(0, 0, 640, 480, 0x050505));
  const gfx::Frame& f = context.frame();
  EXPECT_TRUE(std::all_of(f.colour.pixels.begin(), f.colour.pixels.end(),
                          [](uint32_t c) { return c == 0x152535; }));
}

// More triangles than the queue holds between flushes (it flushes itself
// then): every one is drawn once, in order, with the state in force, across
// each flush it makes on its own.
TEST_F(Raster, AQueueThatFlushesItselfDrawsEveryTriangleOnceWithItsState) {
  additive();
  std::vector<TLVertex> quads;
  constexpr int kQuads = 40000;  // 80,000 triangles a pass
  for (int i = 0; i < kQuads; ++i) {
    const float x = static_cast<float>(i % 640), y = static_cast<float>(i / 640);
    const std::vector<TLVertex> q = rect(x, y, x + 1, y + 1, 0x010203);
    quads.insert(quads.end(), q.begin(), q.end());
  }
  draw(quads);
  draw(quads);
  const gfx::Frame& f = context.frame();
  for (int i = 0; i < 640 * 480; ++i) {
    const uint32_t expected = i < kQuads ? 0x020406u : 0u;
    ASSERT_EQ(f.colour.pixels[static_cast<size_t>(i)], expected) << "pixel " << i;
  }
}

TEST_F(Raster, GouraudColoursReachTheCornerValues) {
  draw({vtx(0, 0, 0xFF0000), vtx(200, 0, 0x00FF00), vtx(0, 200, 0x0000FF)});
  EXPECT_EQ(at(0, 0), 0xFF0000u);
  const uint32_t mid = at(100, 0);  // halfway along the top edge... just inside
  EXPECT_NEAR(static_cast<int>((mid >> 16) & 0xFF), 128, 1);
  EXPECT_NEAR(static_cast<int>((mid >> 8) & 0xFF), 128, 1);
}

// ---------------------------------------------------------------------------
// Texture sampling

TEST_F(Raster, BilinearAtTexelCentresReturnsTheTexels) {
  const auto texture = gfx::Texture::fromPixels(4, 4, distinctTexels(4, 4));
  device.setTexture(0, texture.get());
  // Pixel centre i sits at u = (i + 0.5) / 4: the centre of texel i.
  draw(rect(0, 0, 4, 4, 0xFFFFFF, 0.125f, 0.125f, 1.125f, 1.125f));
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(at(x, y), texture->level(0).pixels[static_cast<size_t>(y * 4 + x)] & 0xFFFFFF);
    }
  }
}

TEST_F(Raster, PictureDrawnAtItsSizeWithoutOffsetIsHalfATexelSoft) {
  // u = x / 4 at pixel x: the sample lies between texel x - 1 (wrapping) and
  // texel x, at weight 1/2 each, in both directions.
  const auto texture = gfx::Texture::fromPixels(4, 4, distinctTexels(4, 4));
  device.setTexture(0, texture.get());
  draw(rect(0, 0, 4, 4));
  const auto& t = texture->level(0).pixels;
  auto texel = [&](int x, int y) {
    return t[static_cast<size_t>(((y + 4) % 4) * 4 + (x + 4) % 4)];
  };
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const uint32_t expected = gfx::bilinearPortable(texel(x - 1, y - 1), texel(x, y - 1),
                                                      texel(x - 1, y), texel(x, y), 128, 128);
      EXPECT_EQ(at(x, y), expected & 0xFFFFFF) << x << "," << y;
    }
  }
}

TEST_F(Raster, BilinearWeightsFollowTheFraction) {
  // A 2 x 1 black/white texture stretched over 64 pixels: the ramp between
  // the texel centres follows the sample position.
  const auto texture = gfx::Texture::fromPixels(2, 1, {0xFF000000, 0xFFFFFFFF});
  device.setTexture(0, texture.get());
  draw(rect(0, 0, 64, 1, 0xFFFFFF, 0.25f, 0.5f, 0.75f, 0.5f));
  for (int x = 0; x < 64; ++x) {
    // u = 0.25 + x / 128; texel space s = 2u - 0.5 = x / 64.
    EXPECT_NEAR(static_cast<int>(at(x, 0) & 0xFF), x * 4, 1) << x;
  }
}

TEST_F(Raster, TexturesWrapOutsideZeroToOne) {
  const auto texture = gfx::Texture::fromPixels(4, 1, distinctTexels(4, 1));
  device.setTexture(0, texture.get());
  pointSampling();
  // u from -2 to 2 over 16 pixels: every 4 pixels the four texels again.
  draw(rect(0, 0, 16, 1, 0xFFFFFF, -2.0f + 0.125f, 0.5f, 2.0f + 0.125f, 0.5f));
  for (int x = 0; x < 16; ++x) {
    EXPECT_EQ(at(x, 0), texture->level(0).pixels[static_cast<size_t>(x % 4)] & 0xFFFFFF) << x;
  }
}

// A texture replaced in place between frames (the same address, another
// picture of another size) is drawn as the new picture: the state kept from
// the frame before must not be taken for it, since its views of the old
// pixels are gone with them.
TEST_F(Raster, ATextureRemadeAtTheSameAddressIsTheNewPicture) {
  gfx::Texture texture = *gfx::Texture::fromPixels(4, 4, std::vector<uint32_t>(16, 0xFF0000));
  device.setTexture(0, &texture);
  draw(rect(0, 0, 32, 32));
  EXPECT_EQ(at(16, 16), 0xFF0000u);
  texture = *gfx::Texture::fromPixels(8, 8, std::vector<uint32_t>(64, 0x00FF00));
  device.setTexture(0, &texture);
  draw(rect(0, 0, 32, 32));
  EXPECT_EQ(at(16, 16), 0x00FF00u);
}

// A ramp in red, 4 per texel along u, so that texel 0 of level k holds a
// value no other level has there.
std::unique_ptr<gfx::Texture> rampTexture() {
  std::vector<uint32_t> px(64 * 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) px[static_cast<size_t>(y * 64 + x)] = 0xFF000000u | (4u * x) << 16;
  }
  return gfx::Texture::fromPixels(64, 64, px, 8);
}

struct MipCase {
  float rhoU;  // level-0 texels per 640 x 480 pixel along x
  float rhoV;  // along y
  int scale;
  int level;
};

class MipSelection : public ::testing::TestWithParam<MipCase> {};

TEST_P(MipSelection, NearestLevelFromTheLargerDerivative) {
  const MipCase& c = GetParam();
  gfx::SoftwareContext context(c.scale, 1);
  gfx::Device& device = context.device();
  const auto texture = rampTexture();
  ASSERT_EQ(texture->levelCount(), 7);
  device.setTexture(0, texture.get());
  device.setTextureStageState(0, TextureStageState::MinFilter, gfx::Filter::Point);
  device.setTextureStageState(0, TextureStageState::MagFilter, gfx::Filter::Point);
  device.setTextureStageState(0, TextureStageState::MipFilter, gfx::MipFilter::Point);
  // Texel 0 of every level is sampled at the top left.
  // 64 x 64 pixels of the 640 x 480 screen spanning rho texels per pixel;
  // at scale s that is 64 s device pixels.
  const std::vector<TLVertex> v = rect(0, 0, 64, 64, 0xFFFFFF, 0, 0, c.rhoU, c.rhoV);
  device.drawPrimitive(Primitive::TriangleList, gfx::kFvfTLVertex, v.data(), 6, 0);
  const uint32_t got = context.frame().colour.pixels[0];
  EXPECT_EQ(got, texture->level(c.level).pixels[0] & 0xFFFFFF)
      << "rho " << c.rhoU << " x " << c.rhoV << " at scale " << c.scale;
}

// lambda = log2 rho: level 0 up to 0.5, then round(lambda), at most level 6.
INSTANTIATE_TEST_SUITE_P(
    Rho, MipSelection,
    ::testing::Values(MipCase{0.5f, 0, 1, 0}, MipCase{1.0f, 0, 1, 0}, MipCase{1.40f, 0, 1, 0},
                      MipCase{1.43f, 0, 1, 1}, MipCase{2.0f, 0, 1, 1}, MipCase{2.8f, 0, 1, 1},
                      MipCase{2.85f, 0, 1, 2}, MipCase{4.0f, 0, 1, 2}, MipCase{8.0f, 0, 1, 3},
                      MipCase{1000.0f, 0, 1, 6}, MipCase{0.1f, 2.0f, 1, 1},
                      MipCase{3.0f, 0.5f, 1, 2},
                      // Finer device pixels see smaller derivatives.
                      MipCase{2.0f, 0, 2, 0}, MipCase{4.0f, 0, 2, 1}, MipCase{8.0f, 0, 4, 1}),
    [](const auto& info) {
      return caseParts("u", info.param.rhoU, "v", info.param.rhoV, "scale", info.param.scale);
    });

TEST(MipLinear, BlendsTheTwoLevelsAroundLambda) {
  const auto texture = rampTexture();
  for (const auto& [rho, expected] : {std::pair{2.0f, 2}, std::pair{2.828427f, 4}}) {
    gfx::SoftwareContext context(1, 1);
    gfx::Device& device = context.device();
    device.setTexture(0, texture.get());
    device.setTextureStageState(0, TextureStageState::MinFilter, gfx::Filter::Point);
    device.setTextureStageState(0, TextureStageState::MagFilter, gfx::Filter::Point);
    device.setTextureStageState(0, TextureStageState::MipFilter, gfx::MipFilter::Linear);
    const std::vector<TLVertex> v = rect(0, 0, 64, 64, 0xFFFFFF, 0, 0, rho, 0);
    device.drawPrimitive(Primitive::TriangleList, gfx::kFvfTLVertex, v.data(), 6, 0);
    // Texel 0 holds red 2 on level 1 and 6 on level 2; lambda 1 is level 1,
    // lambda 1.5 halfway to level 2.
    EXPECT_NEAR(static_cast<int>(context.frame().colour.pixels[0] >> 16), expected, 1) << rho;
  }
}

TEST_F(Raster, RecedingCheckerboardIsPerspectiveCorrect) {
  // A floor from depth 1 to 8 below the eye, 8 x 8 checker squares of one
  // texel each; every pixel away from a square's border must show the square
  // the exact inverse projection gives.
  std::vector<uint32_t> checker(64);
  for (int j = 0; j < 8; ++j) {
    for (int i = 0; i < 8; ++i)
      checker[static_cast<size_t>(j * 8 + i)] = ((i + j) & 1) ? 0xFFFFFFFF : 0xFF000000;
  }
  const auto texture = gfx::Texture::fromPixels(8, 8, checker, 1);
  device.setTexture(0, texture.get());
  pointSampling();
  const float f = 300;  // projection scale
  auto project = [&](float X, float Z, float u, float v) {
    const float rhw = 1.0f / Z;
    return vtx(320 + X * f * rhw, 100 + 100 * f * rhw / 100, 0xFFFFFF, u, v, 0.5f, rhw);
  };
  const float zn = 1, zf = 8;
  draw({project(-1, zn, 0, 0), project(-1, zf, 0, 1), project(1, zn, 1, 0), project(-1, zf, 0, 1),
        project(1, zf, 1, 1), project(1, zn, 1, 0)});
  // Screen y = 100 + f / Z, x = 320 + X f / Z.
  int checked = 0;
  int wrong = 0;
  for (int y = 0; y < 480; ++y) {
    const double Z = f / (y - 100.0);
    if (!(Z > zn && Z < zf)) continue;
    for (int x = 0; x < 640; ++x) {
      const double X = (x - 320.0) * Z / f;
      if (!(X > -1 && X < 1)) continue;
      const double u = (X + 1) / 2, v = (Z - zn) / (zf - zn);
      const double su = u * 8, sv = v * 8;
      // Skip pixels within a pixel's footprint of a border.
      const double du = 8 * Z / f / 2 * 1.5, dv = 8 * Z * Z / f / (zf - zn) * 1.5;
      if (std::fabs(su - std::round(su)) < du || std::fabs(sv - std::round(sv)) < dv) continue;
      const bool white = ((static_cast<int>(su) + static_cast<int>(sv)) & 1) != 0;
      ++checked;
      wrong += at(x, y) != (white ? 0xFFFFFFu : 0u);
    }
  }
  EXPECT_GT(checked, 20000);
  EXPECT_EQ(wrong, 0);
}

TEST_F(Raster, PerspectiveBilinearWeightsFollowTheCorrectedCoordinate) {
  // A black and a white texel, u from 0.25 to 0.75 across a quad whose right
  // side is four times as far: the ramp between the texel centres follows
  // the perspective-corrected u, not the screen position.
  const auto texture = gfx::Texture::fromPixels(2, 1, {0xFF000000, 0xFFFFFFFF}, 1);
  device.setTexture(0, texture.get());
  const float farRhw = 0.25f;
  draw({vtx(0, 0, 0xFFFFFF, 0.25f, 0.5f, 0, 1), vtx(0, 8, 0xFFFFFF, 0.25f, 0.5f, 0, 1),
        vtx(256, 0, 0xFFFFFF, 0.75f, 0.5f, 0, farRhw),
        vtx(256, 8, 0xFFFFFF, 0.75f, 0.5f, 0, farRhw)},
       Primitive::TriangleStrip);
  for (int x = 0; x < 256; x += 5) {
    const double t = x / 256.0;
    const double u = (0.25 * (1 - t) + 0.75 * farRhw * t) / ((1 - t) + farRhw * t);
    const double s = 2 * u - 0.5;  // texel space: 0 at the black centre, 1 at the white
    EXPECT_NEAR(static_cast<int>(at(x, 4) & 0xFF), s * 255, 2.0) << x;
  }
}

TEST_F(Raster, PerspectiveMipLevelGrowsWithDistance) {
  const auto texture = rampTexture();
  device.setTexture(0, texture.get());
  device.setTextureStageState(0, TextureStageState::MinFilter, gfx::Filter::Point);
  device.setTextureStageState(0, TextureStageState::MagFilter, gfx::Filter::Point);
  // A floor receding from depth 1 to 64; texel 0 along the left edge.
  auto p = [](float X, float Z, float u, float v) {
    return vtx(X * 400 / Z, 50 + 400 / Z, 0xFFFFFF, u, v, 0.5f, 1.0f / Z);
  };
  draw({p(0, 1, 0, 0), p(0, 64, 0, 8), p(1, 1, 1, 0), p(0, 64, 0, 8), p(1, 64, 1, 8),
        p(1, 1, 1, 0)});
  // Down the left column the sampled texel stays texel 0 of ever coarser levels.
  std::vector<int> levels;
  for (int y = 449; y > 57; y -= 4) {
    const uint32_t c = at(0, y);
    int level = -1;
    for (int k = 0; k < texture->levelCount(); ++k) {
      if ((texture->level(k).pixels[0] & 0xFFFFFF) == c) level = k;
    }
    ASSERT_GE(level, 0) << y;
    levels.push_back(level);
  }
  EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end()));
  EXPECT_EQ(levels.front(), 0);
  EXPECT_GE(levels.back(), 4);
}

// ---------------------------------------------------------------------------
// The wrap rule

TEST_F(Raster, WrapMaskMakesAStripTakeTheShortWayThroughOne) {
  // A grey ramp 256 texels wide, point sampled: the red byte is floor(256 u).
  std::vector<uint32_t> ramp(256);
  for (uint32_t i = 0; i < 256; ++i) ramp[i] = 0xFF000000u | i << 16 | i << 8 | i;
  const auto texture = gfx::Texture::fromPixels(256, 1, ramp, 1);
  device.setTexture(0, texture.get());
  pointSampling();
  const std::vector<TLVertex> strip = {
      vtx(0, 0, 0xFFFFFF, 0.9f, 0.5f), vtx(0, 8, 0xFFFFFF, 0.9f, 0.5f),
      vtx(200, 0, 0xFFFFFF, 0.1f, 0.5f), vtx(200, 8, 0xFFFFFF, 0.1f, 0.5f)};
  for (const uint32_t mask : {15u, 0u}) {
    device.setRenderState(RenderState::Wrap0, mask);
    context.clear(gfx::ClearFlags::Target);
    draw(strip, Primitive::TriangleStrip);
    for (int x = 0; x < 200; x += 7) {
      const double t = x / 200.0;
      const double u = mask ? 0.9 + 0.2 * t : 0.9 - 0.8 * t;
      const int expected = static_cast<int>(std::floor((u - std::floor(u)) * 256));
      const int got = static_cast<int>(at(x, 4) & 0xFF);
      EXPECT_NEAR(got, expected, 1) << "mask " << mask << " x " << x;
    }
  }
}

TEST_F(Raster, WrapRuleAppliesToEachCoordinateOnItsOwn) {
  // Only v wraps: u goes the long way, v the short way.
  std::vector<uint32_t> grid(256 * 256);
  for (uint32_t j = 0; j < 256; ++j) {
    for (uint32_t i = 0; i < 256; ++i) grid[j * 256 + i] = 0xFF000000u | i << 16 | j;
  }
  const auto texture = gfx::Texture::fromPixels(256, 256, grid, 1);
  device.setTexture(0, texture.get());
  pointSampling();
  device.setRenderState(RenderState::Wrap0, gfx::kWrapV);
  draw({vtx(0, 0, 0xFFFFFF, 0.9f, 0.9f), vtx(0, 8, 0xFFFFFF, 0.9f, 0.9f),
        vtx(200, 0, 0xFFFFFF, 0.1f, 0.1f), vtx(200, 8, 0xFFFFFF, 0.1f, 0.1f)},
       Primitive::TriangleStrip);
  const uint32_t c = at(100, 4);  // halfway: u 0.5 the long way, v 1.0 the short way
  EXPECT_NEAR(static_cast<int>((c >> 16) & 0xFF), 128, 1);
  EXPECT_TRUE((c & 0xFF) <= 1 || (c & 0xFF) >= 254) << std::hex << c;
}

// ---------------------------------------------------------------------------
// Hostile input

struct HostileCase {
  const char* name;
  std::vector<TLVertex> vertices;
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const float kMax = std::numeric_limits<float>::max();

class Hostile : public Raster, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(Hostile, NonFiniteCornersDrawNothing) {
  const auto texture = solidTexture(0xFFFFFFFF);
  device.setTexture(0, texture.get());
  draw(GetParam().vertices);
  EXPECT_EQ(litCount(), 0) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Corners, Hostile,
    ::testing::Values(
        HostileCase{"nan x", {vtx(kNaN, 0), vtx(100, 0), vtx(0, 100)}},
        HostileCase{"inf y", {vtx(0, 0), vtx(100, kInf), vtx(0, 100)}},
        HostileCase{"-inf x", {vtx(0, 0), vtx(100, 0), vtx(-kInf, 100)}},
        HostileCase{"nan z", {vtx(0, 0, 0xFFFFFF, 0, 0, kNaN), vtx(100, 0), vtx(0, 100)}},
        HostileCase{"inf rhw", {vtx(0, 0, 0xFFFFFF, 0, 0, 0, kInf), vtx(100, 0), vtx(0, 100)}},
        HostileCase{"nan rhw", {vtx(0, 0, 0xFFFFFF, 0, 0, 0, kNaN), vtx(100, 0), vtx(0, 100)}},
        HostileCase{"all off screen", {vtx(-kMax, -kMax), vtx(-1e30f, -kMax), vtx(-kMax, -1e30f)}},
        HostileCase{"degenerate huge", {vtx(-kMax, -kMax), vtx(kMax, kMax), vtx(0, 0)}}),
    CaseName());

TEST_F(Raster, NonFiniteTextureCoordinatesStillDraw) {
  const auto texture = solidTexture(0xFFFFFFFF);
  device.setTexture(0, texture.get());
  draw({vtx(0, 0, 0xFFFFFF, kNaN, kInf), vtx(100, 0, 0xFFFFFF, 1e30f, -kInf),
        vtx(0, 100, 0xFFFFFF, -1e38f, kNaN)});
  EXPECT_EQ(litCount(), 100 * 101 / 2);
}

TEST_F(Raster, ExtremeAttributesStayInsideTheTriangle) {
  // Finite but extreme depths, rhw, colours' planes and texture coordinates,
  // on ordinary and sliver triangles: pixels outside the triangles' box stay
  // black, and nothing faults (the sanitizer build checks every conversion).
  const auto texture = gfx::Texture::fromPixels(4, 4, distinctTexels(4, 4));
  device.setTexture(0, texture.get());
  device.setRenderState(RenderState::SpecularEnable, 1);
  device.setRenderState(RenderState::Wrap0, 15);
  additive();
  const float big = 3e38f, tiny = 1e-38f;
  draw({vtx(10, 10, 0xFF00FF, big, -big, big, tiny, 0x123456),
        vtx(60, 12, 0x00FF00, -big, big, -big, big, 0xFFFFFF),
        vtx(30, 60, 0x0000FF, 1e-30f, 7e37f, 0.5f, 1.0f)});
  draw({vtx(10, 10, 0xFFFFFF, 0, 0, 0, tiny), vtx(60, 10.001f, 0xFFFFFF, 1e20f, 0, 1, big),
        vtx(60, 10.002f, 0, 0, 1e20f, 0.5f, 1)});
  const gfx::Frame& f = context.frame();
  for (int y = 0; y < f.height(); ++y) {
    for (int x = 0; x < f.width(); ++x) {
      if (x >= 10 && x <= 60 && y >= 10 && y <= 60) continue;
      ASSERT_EQ(f.colour.pixels[static_cast<size_t>(y * f.width() + x)], 0u) << x << "," << y;
    }
  }
}

TEST_F(Raster, HugeTrianglesAreClippedNotLostAndShareTheirEdge) {
  // Two triangles far beyond the guard band meeting along the diagonal
  // y = x: together they cover the frame exactly once.
  additive();
  for (const float big : {1e7f, 1e12f, 1e30f, kMax / 8}) {
    context.clear(gfx::ClearFlags::Target);
    draw({vtx(-big, -big, 0x010101), vtx(big, big, 0x010101), vtx(-big, big, 0x010101),
          vtx(-big, -big, 0x020202), vtx(big, -big, 0x020202), vtx(big, big, 0x020202)});
    const gfx::Frame& f = context.frame();
    int wrong = 0;
    for (int y = 0; y < f.height(); ++y) {
      for (int x = 0; x < f.width(); ++x) {
        const uint32_t c = f.colour.pixels[static_cast<size_t>(y * f.width() + x)];
        const bool ok = y > x   ? c == 0x010101
                        : y < x ? c == 0x020202
                                : c == 0x010101 || c == 0x020202;
        wrong += !ok;
      }
    }
    EXPECT_EQ(wrong, 0) << big;
  }
}

TEST_F(Raster, NearPlaneVertexTriangleKeepsItsVisiblePart) {
  // A vertex pinned close to the eye projects far off the screen, as the
  // submission does for vertices on the near plane; the textured, perspective
  // triangle must still fill the part of the screen it covers.
  const auto texture = gfx::Texture::fromPixels(2, 2, distinctTexels(2, 2));
  device.setTexture(0, texture.get());
  const float e = 320;
  const float zNear = 1e-6f;
  draw({vtx(320 + -1 * e / 2, 240 + 1 * e / 2, 0xFFFFFF, 0, 0, 0.5f, e / 2),
        vtx(320 + 1 * e / 2, 240 + 1 * e / 2, 0xFFFFFF, 1, 0, 0.5f, e / 2),
        vtx(320 + 0 * e / zNear, 240 + 5 * e / zNear, 0xFFFFFF, 0.5f, 1, 0.0f, e / zNear)});
  // Everything below the top edge between the two near corners' x is covered.
  for (int y : {241 + 160, 479}) {
    for (int x : {170, 320, 470}) EXPECT_NE(at(x, y), 0u) << x << "," << y;
  }
  EXPECT_EQ(at(320, 300), 0u);
}

// ---------------------------------------------------------------------------
// Render scale, deferral, threads

TEST(RasterScale, ScaleMultipliesPositionsOnly) {
  for (int scale : {2, 3, 4}) {
    gfx::SoftwareContext context(scale, 1);
    EXPECT_EQ(context.width(), 640 * scale);
    const std::vector<TLVertex> v = rect(50, 50, 418, 157, 0x00FF00);
    context.device().drawPrimitive(Primitive::TriangleList, gfx::kFvfTLVertex, v.data(), 6, 0);
    const gfx::Frame& f = context.frame();
    int x0 = f.width(), x1 = -1, y0 = f.height(), y1 = -1, n = 0;
    for (int y = 0; y < f.height(); ++y) {
      for (int x = 0; x < f.width(); ++x) {
        if (f.colour.pixels[static_cast<size_t>(y) * f.width() + x] != 0x00FF00) continue;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        ++n;
      }
    }
    EXPECT_EQ(x0, 50 * scale);
    EXPECT_EQ(x1, 418 * scale - 1);
    EXPECT_EQ(y0, 50 * scale);
    EXPECT_EQ(y1, 157 * scale - 1);
    EXPECT_EQ(n, 368 * scale * 107 * scale);
  }
}

TEST_F(Raster, DrawsSeeTheBufferAsItWasAtTheCall) {
  gfx::VertexBuffer* vb =
      device.createVertexBuffer(gfx::kVertexBufferWriteOnly, gfx::kFvfTLVertex, 6, 0);
  const std::vector<TLVertex> red = rect(0, 0, 10, 10, 0xFF0000);
  const std::vector<TLVertex> green = rect(20, 0, 30, 10, 0x00FF00);
  std::copy(red.begin(), red.end(), vb->lock(0x1021));
  vb->unlock();
  device.drawPrimitiveVB(Primitive::TriangleList, vb, 0, 6, 0);
  std::copy(green.begin(), green.end(), vb->lock(0x1021));
  vb->unlock();
  device.drawPrimitiveVB(Primitive::TriangleList, vb, 0, 6, 0);
  EXPECT_EQ(at(5, 5), 0xFF0000u);
  EXPECT_EQ(at(25, 5), 0x00FF00u);
}

TEST_F(Raster, DrawsPastTheBufferDrawOnlyWhatIsThere) {
  gfx::VertexBuffer* vb =
      device.createVertexBuffer(gfx::kVertexBufferWriteOnly, gfx::kFvfTLVertex, 4, 0);
  const std::vector<TLVertex> v = rect(0, 0, 10, 10, 0xFF0000);
  std::copy(v.begin(), v.begin() + 4, vb->lock(0x1021));
  vb->unlock();
  device.drawPrimitiveVB(Primitive::TriangleList, vb, 0, 6, 0);  // one whole triangle
  device.drawPrimitiveVB(Primitive::TriangleList, vb, 9, 6, 0);
  const uint16_t indices[] = {0, 1, 2, 7, 8, 9};
  device.drawIndexedPrimitiveVB(Primitive::TriangleStrip, vb, 0, 4, indices, 6, 0);
  device.drawPrimitive(Primitive::TriangleList, 0x142, v.data(), 6, 0);  // not our format
  EXPECT_EQ(at(1, 1), 0xFF0000u);
  EXPECT_EQ(at(9, 9), 0u);
}

TEST_F(Raster, PresenterReceivesTheFinishedFrame) {
  int calls = 0;
  uint32_t seen = 0;
  context.setPresenter([&](const gfx::Image& image) {
    ++calls;
    seen = image.pixels[5 * 640 + 5];
  });
  draw(rect(0, 0, 10, 10, 0x123456));
  context.updateFrame(0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, 0x123456u);
  EXPECT_EQ(context.readBack().pixels[5 * 640 + 5], 0x123456u);
}

// A busy scene: many overlapping triangles, textured and not, perspective,
// Gouraud, specular, additive and opaque, depth on and off.
void drawBusyScene(gfx::SoftwareContext& context, const gfx::Texture* texture) {
  gfx::Device& device = context.device();
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> pos(-100, 740);
  std::uniform_real_distribution<float> unit(0, 1);
  context.clear(gfx::ClearFlags::Target | gfx::ClearFlags::Depth);
  for (int i = 0; i < 400; ++i) {
    device.setTexture(0, (i % 3) ? texture : nullptr);
    device.setRenderState(RenderState::AlphaBlendEnable, (i % 4) == 0);
    device.setRenderState(RenderState::SrcBlend, Blend::One);
    device.setRenderState(RenderState::DestBlend, Blend::One);
    device.setRenderState(RenderState::ZEnable, (i % 5) != 0);
    device.setRenderState(RenderState::SpecularEnable, (i % 2) == 0);
    device.setRenderState(RenderState::Wrap0, (i % 7) == 0 ? 15 : 0);
    TLVertex v[3];
    for (TLVertex& corner : v) {
      // One draw after another: the order in which a call's arguments are
      // evaluated is the compiler's (this is the order GCC took).
      const uint32_t specular = static_cast<uint32_t>(rng()) & 0x3F3F3F;
      const float rhw = 0.1f + unit(rng);
      const float z = unit(rng);
      const float tv = unit(rng) * 3;
      const float tu = unit(rng) * 3;
      const uint32_t diffuse = static_cast<uint32_t>(rng()) & 0xFFFFFF;
      const float y = pos(rng) * 0.75f;
      const float x = pos(rng);
      corner = vtx(x, y, diffuse, tu, tv, z, rhw, specular);
    }
    device.drawPrimitive(Primitive::TriangleList, gfx::kFvfTLVertex, v, 3, 0);
  }
}

TEST(RasterThreads, EveryThreadCountGivesTheSameFrame) {
  std::vector<uint32_t> px(128 * 128);
  std::mt19937 rng(5);
  for (uint32_t& p : px) p = rng();
  const auto texture = gfx::Texture::fromPixels(128, 128, px);
  std::vector<uint32_t> reference;
  std::vector<float> referenceDepth;
  for (int threads : {1, 2, 3, 8}) {
    gfx::SoftwareContext context(2, threads);
    drawBusyScene(context, texture.get());
    const gfx::Frame& f = context.frame();
    if (reference.empty()) {
      reference = f.colour.pixels;
      referenceDepth = f.depth;
      EXPECT_GT(
          std::count_if(reference.begin(), reference.end(), [](uint32_t c) { return c != 0; }),
          500000);
    } else {
      EXPECT_EQ(f.colour.pixels, reference) << threads << " threads";
      EXPECT_EQ(f.depth, referenceDepth) << threads << " threads";
    }
  }
}

// The pool runs every band of a run exactly once, on no more threads than
// the run asks for, however runs asking for different numbers follow each
// other (a worker left out of one run must take part in the next).
TEST(RasterThreads, PoolRunsEveryBandOnceOnTheThreadsAsked) {
  gfx::BandPool pool(8);
  constexpr int kBands = 64;
  for (int run = 0; run < 40; ++run) {
    const int asked = std::vector<int>{1, 8, 2, 3, 20}[run % 5];
    std::vector<std::atomic<int>> times(kBands);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    pool.run(
        kBands,
        [&](int band) {
          times[band].fetch_add(1);
          std::lock_guard<std::mutex> lock(mutex);
          threads.insert(std::this_thread::get_id());
        },
        asked);
    for (int band = 0; band < kBands; ++band) {
      ASSERT_EQ(times[band].load(), 1) << "band " << band << ", run " << run;
    }
    EXPECT_LE(static_cast<int>(threads.size()), std::min(asked, 8)) << "run " << run;
  }
}

// ---------------------------------------------------------------------------
// Any output size: the 640 x 480 screen mapped onto W x H

// The frame's colour and depth, hashed (64-bit FNV-1a over their bytes).
uint64_t frameHash(const gfx::Frame& f) {
  return fnv1a(f.depth.data(), f.depth.size() * sizeof(float), imageHash(f.colour));
}

// Where a 640 x 480 coordinate lands on a side of `size` device pixels,
// snapped to 1/256 pixel.
double snappedDevice(float v, int size, int base) {
  return std::nearbyint(static_cast<double>(v) * size / base * 256.0) / 256.0;
}

struct SizeCase {
  int width, height;
};

std::string sizeName(const ::testing::TestParamInfo<SizeCase>& info) {
  return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
}

class AnySize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(AnySize, RectanglesCoverThePixelCentresOfTheirMappedArea) {
  const SizeCase& c = GetParam();
  gfx::SoftwareContext context(c.width, c.height, 1);
  ASSERT_EQ(context.width(), c.width);
  ASSERT_EQ(context.height(), c.height);
  const gfx::Frame& blank = context.frame();
  ASSERT_EQ(blank.colour.pixels.size(), static_cast<size_t>(c.width) * c.height);
  ASSERT_EQ(blank.depth.size(), blank.colour.pixels.size());
  struct Rect {
    float l, t, r, b;
  };
  for (const Rect& r :
       {Rect{0, 0, 640, 480}, Rect{10.5f, 20.25f, 300.3f, 401.7f}, Rect{-3, 100.1f, 333.3f, 481}}) {
    context.clear(gfx::ClearFlags::Target | gfx::ClearFlags::Depth);
    const std::vector<TLVertex> v = rect(r.l, r.t, r.r, r.b, 0x00FF00);
    context.device().drawPrimitive(Primitive::TriangleList, gfx::kFvfTLVertex, v.data(), 6, 0);
    // Left and top edges take the centres on them, right and bottom ones do not.
    auto first = [](double edge, int size) {
      return std::clamp(static_cast<int>(std::ceil(edge)), 0, size);
    };
    const int x0 = first(snappedDevice(r.l, c.width, 640), c.width);
    const int x1 = first(snappedDevice(r.r, c.width, 640), c.width);
    const int y0 = first(snappedDevice(r.t, c.height, 480), c.height);
    const int y1 = first(snappedDevice(r.b, c.height, 480), c.height);
    const gfx::Frame& f = context.frame();
    int wrong = 0;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
        wrong += f.colour.pixels[static_cast<size_t>(y) * c.width + x] != (inside ? 0x00FF00u : 0u);
      }
    }
    EXPECT_EQ(wrong, 0) << r.l << "," << r.t << " - " << r.r << "," << r.b;
  }
}

TEST_P(AnySize, SharedEdgesCoverEachPixelOnce) {
  const SizeCase& c = GetParam();
  const MeshCase meshes[] = {
      {"jittered grid", jitteredGrid(12, 100, 40, 300, 7, false), 100, 40, 400, 340},
      {"fan", fan(320, 240, 100, 13), 220, 140, 420, 340},
      {"fractional quad", rect(10.5f, 3.25f, 99.75f, 61.5f, 0x010101), 10.5f, 3.25f, 99.75f, 61.5f},
  };
  for (const MeshCase& m : meshes) {
    // The mesh drawn additively must light exactly the pixels its outline
    // lights as one rectangle, each once.
    gfx::SoftwareContext mesh(c.width, c.height, 1);
    gfx::SoftwareContext outline(c.width, c.height, 1);
    mesh.device().setRenderState(RenderState::AlphaBlendEnable, 1);
    mesh.device().setRenderState(RenderState::SrcBlend, Blend::One);
    mesh.device().setRenderState(RenderState::DestBlend, Blend::One);
    mesh.clear(gfx::ClearFlags::Target | gfx::ClearFlags::Depth);
    mesh.device().drawPrimitive(Primitive::TriangleList, gfx::kFvfTLVertex, m.triangles.data(),
                                static_cast<uint32_t>(m.triangles.size()), 0);
    const std::vector<TLVertex> box = rect(m.l, m.t, m.r, m.b, 0x010101);
    outline.device().drawPrimitive(Primitive::TriangleList, gfx::kFvfTLVertex, box.data(), 6, 0);
    const std::vector<uint32_t>& got = mesh.frame().colour.pixels;
    const std::vector<uint32_t>& want = outline.frame().colour.pixels;
    EXPECT_EQ(got, want) << m.name;
    // (Tiny frames may miss the mesh's pixel centres altogether.)
    if (c.width >= 640) {
      EXPECT_GT(std::count(want.begin(), want.end(), 0x010101u), 100) << m.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, AnySize,
                         ::testing::Values(SizeCase{1440, 1080}, SizeCase{1000, 750},
                                           SizeCase{641, 481}, SizeCase{1920, 1080}, SizeCase{3, 2},
                                           SizeCase{1, 1}),
                         sizeName);

TEST(AnySizeLimits, SizesArePinnedIntoOneToTheLargestFrame) {
  struct Case {
    int width, height, wantWidth, wantHeight;
  } cases[] = {
      {0, 0, 1, 1}, {-7, 5, 1, 5}, {100000, 1, gfx::kMaxWidth, 1}, {2, 100000, 2, gfx::kMaxHeight}};
  for (const Case& c : cases) {
    gfx::SoftwareContext context(c.width, c.height, 2);
    EXPECT_EQ(context.width(), c.wantWidth);
    EXPECT_EQ(context.height(), c.wantHeight);
    const std::vector<TLVertex> v = rect(0, 0, 640, 480, 0x00FF00);
    context.device().drawPrimitive(Primitive::TriangleList, gfx::kFvfTLVertex, v.data(), 6, 0);
    const std::vector<uint32_t>& px = context.frame().colour.pixels;
    EXPECT_EQ(std::count(px.begin(), px.end(), 0x00FF00u),
              static_cast<std::ptrdiff_t>(c.wantWidth) * c.wantHeight);
  }
}

TEST(AnySizeLimits, WholeMultiplesOf640x480DrawTheScaledFrames) {
  // The busy scene's frames as the device drew them when it had only whole
  // render scales; sizes given either way must still give them.
  std::vector<uint32_t> px(128 * 128);
  std::mt19937 rng(5);
  for (uint32_t& p : px) p = rng();
  const auto texture = gfx::Texture::fromPixels(128, 128, px);
  const struct {
    int scale;
    uint64_t hash;
  } cases[] = {{1, 0x775631bba2980f03ull}, {2, 0x27c106f91290c5b4ull}, {3, 0x1853b8661b30e3c3ull}};
  for (const auto& c : cases) {
    gfx::SoftwareContext byScale(c.scale, 1);
    gfx::SoftwareContext bySize(640 * c.scale, 480 * c.scale, 3);
    EXPECT_EQ(byScale.scale(), c.scale);
    EXPECT_EQ(bySize.scale(), c.scale);
    drawBusyScene(byScale, texture.get());
    drawBusyScene(bySize, texture.get());
    EXPECT_EQ(frameHash(byScale.frame()), c.hash) << "scale " << c.scale;
    EXPECT_EQ(frameHash(bySize.frame()), c.hash) << "scale " << c.scale;
  }
  EXPECT_EQ(gfx::SoftwareContext(1000, 750, 1).scale(), 0);
}

// ---------------------------------------------------------------------------
// Pixel arithmetic

// Every fast build against the reference, pixel for pixel (colour and
// depth), over a table of states: each case draws a few hundred random
// triangles of every size, flat and shaded, perspective and affine, with and
// without specular, some reaching far past the frame, onto a frame whose
// size is no multiple of 640 x 480.
struct BuildCase {
  const char* name;
  int texture;  // 0 none, 1 64 x 64 with levels, 2 12 x 10, 3 128 x 16 one level
  uint32_t zEnable, zWrite;
  uint32_t blend, src, dest;
  uint32_t minFilter, magFilter, mipFilter;
  uint32_t wrap;
  uint32_t alphaOp;
};

namespace BlendFactor = gfx::BlendFactor;
constexpr uint32_t kLin = gfx::Filter::Linear, kPt = gfx::Filter::Point;
constexpr uint32_t kMipPt = gfx::MipFilter::Point, kMipLin = gfx::MipFilter::Linear,
                   kMipNone = gfx::MipFilter::None;
constexpr uint32_t kSel = gfx::TextureOp::SelectArg1, kMod = gfx::TextureOp::Modulate;
constexpr uint32_t kOne = Blend::One, kZero = Blend::Zero;

class AgainstReference : public ::testing::TestWithParam<BuildCase> {};

gfx::Frame drawRandomScene(const BuildCase& c, const gfx::Texture* texture) {
  gfx::SoftwareContext context(333, 257, 3);
  gfx::Device& device = context.device();
  context.clear(gfx::ClearFlags::Target | gfx::ClearFlags::Depth);
  // A shaded backdrop at the far plane, for the blends that read the frame.
  const TLVertex backdrop[6] = {vtx(0, 0, 0x103050, 0, 0, 1),     vtx(640, 0, 0x80A0C0, 0, 0, 1),
                                vtx(0, 480, 0xF0E0D0, 0, 0, 1),   vtx(640, 0, 0x80A0C0, 0, 0, 1),
                                vtx(640, 480, 0x204080, 0, 0, 1), vtx(0, 480, 0xF0E0D0, 0, 0, 1)};
  device.drawPrimitive(Primitive::TriangleList, gfx::kFvfTLVertex, backdrop, 6, 0);
  device.setRenderState(RenderState::ZEnable, c.zEnable);
  device.setRenderState(RenderState::ZWriteEnable, c.zWrite);
  device.setRenderState(RenderState::AlphaBlendEnable, c.blend);
  device.setRenderState(RenderState::SrcBlend, c.src);
  device.setRenderState(RenderState::DestBlend, c.dest);
  device.setRenderState(RenderState::Wrap0, c.wrap);
  device.setTextureStageState(0, TextureStageState::MinFilter, c.minFilter);
  device.setTextureStageState(0, TextureStageState::MagFilter, c.magFilter);
  device.setTextureStageState(0, TextureStageState::MipFilter, c.mipFilter);
  device.setTextureStageState(0, TextureStageState::AlphaOp, c.alphaOp);
  device.setTexture(0, texture);
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> unit(0, 1);
  for (int i = 0; i < 300; ++i) {
    device.setRenderState(RenderState::SpecularEnable, i % 3 == 0);
    // Mostly small triangles (short spans, every register tail), some
    // large, a few with a corner far outside the frame.
    const float size = i % 10 == 0 ? 2000.0f : i % 3 == 0 ? 300.0f : 24.0f;
    const float cx = unit(rng) * 700 - 30, cy = unit(rng) * 540 - 30;
    const bool flat = i % 4 == 0, affine = i % 5 == 0;
    const uint32_t flatColour = i % 8 == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rng());
    TLVertex v[3];
    for (TLVertex& corner : v) {
      const float x = cx + (unit(rng) - 0.5f) * size;
      const float y = cy + (unit(rng) - 0.5f) * size;
      const float z = unit(rng);
      const float rhw = affine ? 0.5f : 0.05f + unit(rng) * 2;
      const float tu = unit(rng) * 4 - 1, tv = unit(rng) * 4 - 1;
      const uint32_t diffuse = flat ? flatColour : static_cast<uint32_t>(rng());
      const uint32_t specular = static_cast<uint32_t>(rng()) & 0x7F7F7F;
      corner = vtx(x, y, diffuse, tu * (size > 100 ? 4.0f : 1.0f), tv, z, rhw, specular);
    }
    device.drawPrimitive(Primitive::TriangleList, gfx::kFvfTLVertex, v, 3, 0);
  }
  return context.frame();
}

TEST_P(AgainstReference, EveryFastBuildDrawsTheReferencePixels) {
  const BuildCase& c = GetParam();
  const int sides[4][2] = {{0, 0}, {64, 64}, {12, 10}, {128, 16}};
  std::unique_ptr<gfx::Texture> texture;
  if (c.texture > 0) {
    const int w = sides[c.texture][0], h = sides[c.texture][1];
    std::vector<uint32_t> px = distinctTexels(w, h);
    // Alpha that varies, for the blends that read it.
    for (size_t i = 0; i < px.size(); ++i)
      px[i] = (px[i] & 0xFFFFFF) | uint32_t(i * 37 % 256) << 24;
    texture = gfx::Texture::fromPixels(w, h, px, c.texture == 3 ? 1 : 8);
    ASSERT_NE(texture, nullptr);
  }
  gfx::Frame expected;
  {
    const BuildInForce reference(gfx::SimdBuild::kReference);
    expected = drawRandomScene(c, texture.get());
  }
  EXPECT_GT(std::count_if(expected.colour.pixels.begin(), expected.colour.pixels.end(),
                          [](uint32_t p) { return p != 0; }),
            10000)
      << c.name;
  for (const gfx::SimdBuild build : fastBuilds()) {
    const BuildInForce inForce(build);
    const gfx::Frame actual = drawRandomScene(c, texture.get());
    const std::string name = std::string("raster-") + c.name + "-" + gfx::simdBuildName(build);
    EXPECT_TRUE(sameFrame(expected.colour, actual.colour, name));
    const auto diff = std::mismatch(
        expected.depth.begin(), expected.depth.end(), actual.depth.begin(),
        [](float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); });
    EXPECT_TRUE(diff.first == expected.depth.end())
        << name << ": depth differs first at pixel " << (diff.first - expected.depth.begin());
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    States, AgainstReference,
    ::testing::Values(
        BuildCase{"untextured opaque", 0, 1, 1, 0, kOne, kZero, kLin, kLin, kMipPt, 0, kSel},
        BuildCase{"untextured added without depth", 0, 0, 0, 1, kOne, kOne, kLin, kLin, kMipPt, 0, kSel},
        BuildCase{"untextured depth tested only", 0, 1, 0, 0, kOne, kZero, kLin, kLin, kMipPt, 0, kSel},
        BuildCase{"depth only, frame kept", 0, 1, 1, 1, kZero, kOne, kLin, kLin, kMipPt, 0, kSel},
        BuildCase{"mipmapped bilinear", 1, 1, 1, 0, kOne, kZero, kLin, kLin, kMipPt, 0, kSel},
        BuildCase{"mipmapped added", 1, 1, 0, 1, kOne, kOne, kLin, kLin, kMipPt, 0, kSel},
        BuildCase{"mipmapped point", 1, 1, 1, 0, kOne, kZero, kPt, kPt, kMipPt, 0, kSel},
        BuildCase{"magnified point, minified linear", 1, 0, 0, 0, kOne, kZero, kLin, kPt, kMipPt, 0, kSel},
        BuildCase{"trilinear", 1, 1, 1, 0, kOne, kZero, kLin, kLin, kMipLin, 0, kSel},
        BuildCase{"trilinear added", 1, 0, 0, 1, kOne, kOne, kLin, kLin, kMipLin, 0, kSel},
        BuildCase{"no mip filter", 1, 1, 1, 0, kOne, kZero, kLin, kLin, kMipNone, 0, kSel},
        BuildCase{"wrapped both ways", 1, 1, 1, 1, kOne, kOne, kLin, kLin, kMipPt, 3, kSel},
        BuildCase{"wrapped u only", 3, 1, 1, 0, kOne, kZero, kLin, kLin, kMipPt, 1, kSel},
        BuildCase{"sides not powers of two", 2, 1, 1, 0, kOne, kZero, kLin, kLin, kMipPt, 0, kSel},
        BuildCase{"sides not powers of two, point, added", 2, 0, 0, 1, kOne, kOne, kPt, kPt, kMipPt, 3, kSel},
        BuildCase{"one level, wide", 3, 1, 1, 1, kOne, kOne, kLin, kLin, kMipPt, 0, kSel},
        BuildCase{"source alpha blend", 1, 1, 1, 1, BlendFactor::SrcAlpha, BlendFactor::InvSrcAlpha, kLin, kLin, kMipPt, 0, kSel},
        BuildCase{"modulated alpha blend", 1, 1, 0, 1, BlendFactor::SrcAlpha, kOne, kLin, kLin, kMipPt, 0, kMod},
        BuildCase{"colour factors", 2, 0, 0, 1, BlendFactor::DestColor, BlendFactor::InvSrcColor, kLin, kLin, kMipPt, 0, kSel},
        BuildCase{"both source alpha, untextured", 0, 1, 1, 1, BlendFactor::BothSrcAlpha, kZero, kLin, kLin, kMipPt, 0, kSel}),
    CaseName());
// clang-format on

TEST(PixelMath, ModulateIsRoundedProductForEveryPair) {
  for (uint32_t a = 0; a < 256; ++a) {
    for (uint32_t b = 0; b < 256; ++b) {
      ASSERT_EQ(gfx::mulChannel(a, b), (a * b + 127) / 255) << a << " " << b;
    }
  }
}

TEST(PixelMath, FastFormsMatchThePortableOnes) {
  std::mt19937 rng(99);
  for (int i = 0; i < 200000; ++i) {
    const uint32_t a = rng(), b = rng(), c = rng(), d = rng();
    const uint32_t fu = rng() & 0xFF, fv = rng() & 0xFF;
    ASSERT_EQ(gfx::bilinear(a, b, c, d, fu, fv), gfx::bilinearPortable(a, b, c, d, fu, fv));
    ASSERT_EQ(gfx::modulate(a, b), gfx::modulatePortable(a, b));
    ASSERT_EQ(gfx::addSat(a, b), gfx::addSatPortable(a, b));
  }
  EXPECT_EQ(gfx::bilinear(1, 2, 3, 4, 0, 0), 1u);
}

}  // namespace
