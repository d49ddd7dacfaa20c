// SoftwareContext::reset: a context that has drawn, then been reset, draws
// every later frame exactly as a new context of its size and thread count.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/gfx/software_device.h"

namespace {

using gfx::Primitive;
using gfx::RenderState;
using gfx::TextureStageState;
using gfx::TLVertex;

TLVertex vtx(float x, float y, float z, uint32_t diffuse, float u, float v) {
  return TLVertex{x, y, z, 1.0f, diffuse, 0x102030, u, v};
}

// Two overlapping triangles at different depths over most of the screen.
std::vector<TLVertex> overlap(uint32_t diffuse) {
  return {vtx(20, 20, 0.6f, diffuse, 0, 0),
          vtx(620, 40, 0.6f, diffuse, 2, 0),
          vtx(60, 460, 0.6f, diffuse, 0, 3),
          vtx(600, 460, 0.3f, diffuse ^ 0x5A5A5A, 1, 1),
          vtx(30, 300, 0.3f, diffuse ^ 0x5A5A5A, 0, 2),
          vtx(500, 10, 0.3f, diffuse, 3, 0)};
}

std::unique_ptr<gfx::Texture> texture(int side, uint32_t seed) {
  std::vector<uint32_t> pixels(static_cast<size_t>(side) * side);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = (seed ^ static_cast<uint32_t>(i * 0x9E3779B9u)) & 0xFFFFFF;
  return gfx::Texture::fromPixels(side, side, std::move(pixels), 4);
}

// A write-only vertex buffer holding `v`; null when the device has none.
gfx::VertexBuffer* vertexBufferOf(gfx::Device& device, const std::vector<TLVertex>& v) {
  gfx::VertexBuffer* buffer = device.createVertexBuffer(
      gfx::kVertexBufferWriteOnly, gfx::kFvfTLVertex, static_cast<uint32_t>(v.size()), 0);
  if (!buffer) return nullptr;
  TLVertex* p = buffer->lock(0);
  for (size_t i = 0; i < v.size(); ++i) p[i] = v[i];
  buffer->unlock();
  return buffer;
}

// Leaves every kind of state the device keeps away from its default: depth
// test and writes, additive blending, specular, wrapping, filters, a texture,
// a vertex buffer, and a frame that is neither black nor at depth 1.
void drawWithEverythingChanged(gfx::SoftwareContext& context, const gfx::Texture& tex) {
  gfx::Device& device = context.device();
  device.setRenderState(RenderState::ZEnable, 1);
  device.setRenderState(RenderState::ZWriteEnable, 1);
  device.setRenderState(RenderState::AlphaBlendEnable, 1);
  device.setRenderState(RenderState::SrcBlend, gfx::Blend::One);
  device.setRenderState(RenderState::DestBlend, gfx::Blend::One);
  device.setRenderState(RenderState::SpecularEnable, 1);
  device.setRenderState(RenderState::Wrap0, 3);
  device.setTextureStageState(0, TextureStageState::MinFilter, gfx::Filter::Point);
  device.setTextureStageState(0, TextureStageState::MagFilter, gfx::Filter::Point);
  device.setTexture(0, &tex);
  const std::vector<TLVertex> v = overlap(0x80C0FF);
  device.drawPrimitive(Primitive::TriangleList, gfx::kFvfTLVertex, v.data(), 6, 0);
  gfx::VertexBuffer* buffer = vertexBufferOf(device, {v.rbegin(), v.rend()});
  ASSERT_NE(buffer, nullptr);
  device.drawPrimitiveVB(Primitive::TriangleStrip, buffer, 0, 6, 0);
  context.flush();
}

// A frame that shows any state left behind: the same overlapping triangles
// with only a texture set (a depth test, blending, specular or another
// filter left on would change pixels), drawn over whatever the frame held.
void drawProbe(gfx::SoftwareContext& context, const gfx::Texture& tex) {
  gfx::Device& device = context.device();
  device.setTexture(0, &tex);
  const std::vector<TLVertex> v = overlap(0xFFE0A0);
  device.drawPrimitive(Primitive::TriangleList, gfx::kFvfTLVertex, v.data(), 3, 0);
  gfx::VertexBuffer* buffer = vertexBufferOf(device, v);
  ASSERT_NE(buffer, nullptr);
  device.drawPrimitiveVB(Primitive::TriangleList, buffer, 3, 3, 0);
  context.flush();
}

bool sameFrame(const gfx::Frame& a, const gfx::Frame& b) {
  return a.width() == b.width() && a.height() == b.height() && a.colour.pixels == b.colour.pixels &&
         a.depth.size() == b.depth.size() &&
         std::memcmp(a.depth.data(), b.depth.data(), a.depth.size() * sizeof(float)) == 0;
}

struct Shape {
  int width;
  int height;
  int threads;
};

TEST(SoftwareReset, DrawsAsANewContextAfterAnyWork) {
  const Shape shapes[] = {{640, 480, 1}, {640, 480, 3}, {37, 23, 1}, {96, 72, 3}, {1, 1, 1}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(testing::Message()
                 << s.width << " x " << s.height << ", " << s.threads << " threads");
    const auto first = texture(16, 0x1234);
    const auto second = texture(8, 0xBEEF);

    gfx::SoftwareContext fresh(s.width, s.height, s.threads);
    drawProbe(fresh, *second);

    gfx::SoftwareContext reused(s.width, s.height, s.threads);
    drawWithEverythingChanged(reused, *first);
    reused.reset();
    drawProbe(reused, *second);
    EXPECT_TRUE(sameFrame(reused.frame(), fresh.frame()));

    // Reset twice in a row, and with work still queued: the same again.
    drawWithEverythingChanged(reused, *first);
    const std::vector<TLVertex> queued = overlap(0x00FF00);
    reused.device().drawPrimitive(Primitive::TriangleList, gfx::kFvfTLVertex, queued.data(), 6, 0);
    reused.clear(gfx::ClearFlags::Depth);
    reused.reset();
    reused.reset();
    drawProbe(reused, *second);
    EXPECT_TRUE(sameFrame(reused.frame(), fresh.frame()));

    // Without the reset the probe shows what was left: the comparison sees it.
    if (s.width > 1) {
      gfx::SoftwareContext kept(s.width, s.height, s.threads);
      drawWithEverythingChanged(kept, *first);
      drawProbe(kept, *second);
      EXPECT_FALSE(sameFrame(kept.frame(), fresh.frame()));
    }
  }
}

TEST(SoftwareReset, LeavesTheFrameOfANewContext) {
  const auto tex = texture(4, 7);
  gfx::SoftwareContext context(33, 17, 3);
  drawWithEverythingChanged(context, *tex);
  context.reset();
  gfx::SoftwareContext fresh(33, 17, 3);
  EXPECT_TRUE(sameFrame(context.frame(), fresh.frame()));
  EXPECT_EQ(context.frame().colour.pixels, std::vector<uint32_t>(33 * 17, 0u));
  EXPECT_EQ(context.frame().depth, std::vector<float>(33 * 17, 1.0f));
}

}  // namespace
