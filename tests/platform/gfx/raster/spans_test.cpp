// The stepped sampler's spans (affine textured triangles of one level) in
// the cases their register routines take apart: spans of every length from
// one pixel to past two registers, columns stepping up and down, wrapping at
// the right edge and at the last row, rows that change along a span, sides
// that are not powers of two, point and bilinear taps, the replace and add
// blends and the depth test. Each frame must hash to what the rasterizer
// drew before its span routines were made faster, and be the reference
// build's frame pixel for pixel, whichever instruction set runs them (CTest
// runs this under TOZZIMAR_SIMD=sse2 and =avx2 too).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gfx/simd_choice.h"
#include "platform/gfx/software_device.h"
#include "support/case_name.h"
#include "support/frame_compare.h"
#include "support/pixel_hash.h"

namespace {

using gfx::RenderState;
using gfx::TextureStageState;
using gfx::TLVertex;

struct SteppedCase {
  const char* name;
  int texWidth, texHeight;
  bool linear;
  bool add;
  bool depthTest;
  // Texture coordinates at pixel (0, 0) and their steps per pixel.
  double u0, v0, dudx, dvdx, dudy, dvdy;
  uint64_t hash;
};

class SteppedSpans : public ::testing::TestWithParam<SteppedCase> {};

gfx::Image drawCase(const SteppedCase& c) {
  // The frame of 640 x 480 pixels, the units of the corners below.
  gfx::SoftwareContext context(1, 1);
  gfx::Device& device = context.device();
  context.clear(gfx::ClearFlags::Target | gfx::ClearFlags::Depth);
  device.setRenderState(RenderState::CullMode, gfx::Cull::None);
  auto vertex = [&](float x, float y, uint32_t diffuse, float z) {
    const double u = c.u0 + c.dudx * x + c.dudy * y;
    const double v = c.v0 + c.dvdx * x + c.dvdy * y;
    return TLVertex{x, y, z, 1, diffuse, 0, static_cast<float>(u), static_cast<float>(v)};
  };
  auto draw = [&](const std::vector<TLVertex>& v) {
    device.drawPrimitive(gfx::Primitive::TriangleList, gfx::kFvfTLVertex, v.data(),
                         static_cast<uint32_t>(v.size()), 0);
  };
  if (c.depthTest) {
    // A nearer untextured band across the middle: the textured triangles'
    // pixels pass on one side of it and fail on the other.
    device.setRenderState(RenderState::ZEnable, 1);
    device.setRenderState(RenderState::ZWriteEnable, 1);
    draw({TLVertex{0, 0, 0.45f, 1, 0x204060, 0, 0, 0}, TLVertex{96, 0, 0.2f, 1, 0x204060, 0, 0, 0},
          TLVertex{0, 64, 0.7f, 1, 0x204060, 0, 0, 0}, TLVertex{96, 0, 0.2f, 1, 0x204060, 0, 0, 0},
          TLVertex{96, 64, 0.45f, 1, 0x204060, 0, 0, 0},
          TLVertex{0, 64, 0.7f, 1, 0x204060, 0, 0, 0}});
  }
  // Added pixels only test the depth; replaced ones write it too.
  device.setRenderState(RenderState::ZWriteEnable, c.add ? 0 : 1);
  if (c.add) {
    device.setRenderState(RenderState::AlphaBlendEnable, 1);
    device.setRenderState(RenderState::SrcBlend, gfx::Blend::One);
    device.setRenderState(RenderState::DestBlend, gfx::Blend::One);
  }
  const auto texture =
      gfx::Texture::fromPixels(c.texWidth, c.texHeight, distinctTexels(c.texWidth, c.texHeight));
  device.setTexture(0, texture.get());
  const uint32_t filter = c.linear ? gfx::Filter::Linear : gfx::Filter::Point;
  device.setTextureStageState(0, TextureStageState::MinFilter, filter);
  device.setTextureStageState(0, TextureStageState::MagFilter, filter);
  device.setTextureStageState(0, TextureStageState::MipFilter, gfx::MipFilter::None);
  // Right triangles whose rows are 1 .. 24 pixels long, one starting at
  // the left of a register and one ending at the right, with a colour that
  // changes over them; then a band of 70-pixel rows, flat and white.
  draw({vertex(0.5f, 0.5f, 0xFFFFFF, 0.1f), vertex(24.5f, 0.5f, 0x80FF40, 0.5f),
        vertex(0.5f, 24.5f, 0x4080FF, 0.9f)});
  draw({vertex(61.25f, 0.5f, 0xFFFFFF, 0.9f), vertex(61.25f, 24.5f, 0xFF8040, 0.1f),
        vertex(37.25f, 24.5f, 0x40FF80, 0.5f)});
  draw({vertex(3.7f, 30, 0xFFFFFF, 0.0f), vertex(73.7f, 30, 0xFFFFFF, 0.9f),
        vertex(3.7f, 60, 0xFFFFFF, 0.3f), vertex(73.7f, 30, 0xFFFFFF, 0.9f),
        vertex(73.7f, 60, 0xFFFFFF, 0.6f), vertex(3.7f, 60, 0xFFFFFF, 0.3f)});
  return context.readBack();
}

TEST_P(SteppedSpans, DrawTheReferenceFrame) {
  const SteppedCase& c = GetParam();
  gfx::Image expected;
  {
    const BuildInForce reference(gfx::SimdBuild::kReference);
    expected = drawCase(c);
  }
  EXPECT_EQ(imageHash(expected), c.hash) << c.name << " from the reference build";
  const gfx::Image image = drawCase(c);
  EXPECT_TRUE(
      sameFrame(expected, image,
                std::string("stepped-") + c.name + "-" + gfx::simdBuildName(gfx::simdBuild())));
  EXPECT_EQ(imageHash(image), c.hash) << c.name;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, SteppedSpans,
    ::testing::Values(
        // A large texture a little magnified: every register's taps in one
        // pair of rows, near to one another.
        SteppedCase{"magnified", 256, 256, true, false, false, 0.1, 0.2, 0.6 / 256, 0.0, 0.0, 0.7 / 256, 0xe4b3b2085d92da1bull},
        SteppedCase{"magnified leftwards", 256, 256, true, false, false, 0.3, 0.2, -0.45 / 256, 0.0, 0.0, 0.7 / 256, 0x9eeb1092b1ff2314ull},
        // Across the right edge and the last row into the first.
        SteppedCase{"wrapping at the edges", 256, 256, true, false, false, 0.93, 0.85, 1.1 / 256, 0.0, 0.0, 0.9 / 256, 0xcc93aaff9e511972ull},
        SteppedCase{"magnified across the right edge", 256, 256, true, false, false, 255.5 / 256, 0.3, 0.3 / 256, 0.0, 0.0, 0.7 / 256, 0x5c26697a3ba677d7ull},
        SteppedCase{"leftwards across the edge", 64, 64, true, false, false, 0.1, 0.3, -0.8 / 64, 0.0, 0.0, -0.6 / 64, 0xc60f3f3c276382e8ull},
        // Rows that change along a span, and steps of several texels.
        SteppedCase{"rotated", 128, 128, true, false, false, 0.2, 0.4, 0.7 / 128, 0.45 / 128, -0.45 / 128, 0.7 / 128, 0x320f8f9878da72a7ull},
        SteppedCase{"minified", 64, 64, true, false, false, 0.0, 0.0, 2.6 / 64, 0.3 / 64, 0.2 / 64, 2.2 / 64, 0x92effc6a718d1080ull},
        SteppedCase{"tiny texture many turns", 4, 4, true, false, false, -3.3, 2.1, 0.37, 0.05, 0.03, 0.29, 0xd3bdff8fdf675611ull},
        SteppedCase{"sides not powers of two", 12, 10, true, false, false, 0.3, 0.6, 0.9 / 12, 0.1 / 10, 0.05 / 12, 0.8 / 10, 0x872e88c8d6a1bfbaull},
        SteppedCase{"point taps", 128, 64, false, false, false, 0.7, 0.1, 0.8 / 128, 0.0, 0.0, 1.3 / 64, 0x22198e28ffa152acull},
        SteppedCase{"added", 256, 256, true, true, false, 0.96, 0.5, 0.9 / 256, 0.0, 0.0, 0.8 / 256, 0x2193010bbc2cb814ull},
        SteppedCase{"depth tested", 256, 256, true, false, true, 0.96, 0.97, 0.8 / 256, 0.0, 0.0, 0.8 / 256, 0x60f180e091ef0432ull},
        SteppedCase{"depth tested and added", 32, 32, true, true, true, 0.5, 0.2, -0.7 / 32, 0.2 / 32, 0.1 / 32, 0.9 / 32, 0x31290e190b582e03ull}),
    CaseName());
// clang-format on

}  // namespace
