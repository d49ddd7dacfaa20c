#include <cmath>
#include <limits>

#include "render/device_state.h"
#include "render/render_list.h"

namespace {

inline constexpr float kDepthRange = 0.9999999f;

// Channels lie in 0..1 (lighting clamps at 1 from non-negative inputs, the
// clipper only interpolates); truncation toward zero as the packing has always
// done. Out-of-range values are pinned so that the conversion stays defined.
inline uint32_t packChannel(float c) {
  if (!(c > 0.0f)) return 0;
  if (c >= 1.0f) return 255;
  return static_cast<uint32_t>(c * 255.0f);
}

inline uint32_t pack(const Color3& c) {
  return (packChannel(c.red) << 16) | (packChannel(c.green) << 8) | packChannel(c.blue);
}

// A vertex the clipper left on the near plane (z about 0) would project to
// infinity; its depth is pinned to a tiny positive value so that rhw and the
// screen position stay finite (far off-screen, the rasterizer clips them).
inline constexpr float kNearestDepth = 1e-6f;

struct Projection {
  float e;
  float zMin;
  float depthScale;
};

inline void convert(const Vertex& v, const Projection& p, TLVertex& out) {
  float z = v.position.z;
  if (!(z > kNearestDepth)) z = kNearestDepth;
  out.rhw = p.e / z;
  out.x = halfWidth + v.position.x * out.rhw;
  out.y = halfHeight + v.position.y * out.rhw;
  out.z = (v.position.z - p.zMin) * p.depthScale;
  out.diffuse = pack(v.diffuse);
  out.specular = pack(v.specular);
  out.tu = v.u;
  out.tv = v.v;
}

}  // namespace

int32_t RenderList::submit(gfx::Context& context, gfx::Device& device, const Camera& camera) {
  // Depth range over the whole pool in use, whatever each vertex's state.
  float zMin = std::numeric_limits<float>::infinity();
  float zMax = -std::numeric_limits<float>::infinity();
  for (int32_t i = 0; i < vertexCount; ++i) {
    const float z = vertices[i].position.z;
    if (z < zMin) zMin = z;
    if (z > zMax) zMax = z;
  }
  // An empty pool, or one flat in depth, has no range: every depth becomes 0.
  const float range = zMax - zMin;
  const float depthScale = range > 0.0f && std::isfinite(range) ? kDepthRange / range : 0.0f;
  if (!(zMin <= zMax)) zMin = 0.0f;

  if (flags & RenderFlags::ClearTargetAndDepth) {
    context.clear(gfx::ClearFlags::Target | gfx::ClearFlags::Depth);
  }
  if (flags & RenderFlags::ClearTarget) context.clear(gfx::ClearFlags::Target);
  if (flags & RenderFlags::ClearDepth) context.clear(gfx::ClearFlags::Depth);

  using gfx::RenderState;
  device.setRenderState(RenderState::SpecularEnable, (flags & RenderFlags::Specular) ? 1 : 0);
  if (flags & RenderFlags::Additive) {
    device.setRenderState(RenderState::AlphaBlendEnable, 1);
    device.setRenderState(RenderState::SrcBlend, gfx::Blend::One);
    device.setRenderState(RenderState::DestBlend, gfx::Blend::One);
    device.setRenderState(RenderState::ZWriteEnable, 0);
    device.setTextureStageState(0, gfx::TextureStageState::AlphaOp, gfx::TextureOp::SelectArg1);
  } else {
    device.setRenderState(RenderState::AlphaBlendEnable, 0);
    device.setRenderState(RenderState::ZWriteEnable, 1);
  }

  device.beginScene();
  const Projection projection{halfWidth / camera.focal, zMin, depthScale};
  int ring = 0;
  for (int32_t t = 0; t < textureTable.count; ++t) {
    device.setTexture(0, textureTable.slots[t]);
    gfx::VertexBuffer* buffer = vertexBufferPool.buffers[ring];
    TLVertex* out = buffer ? buffer->lock(kLockFlags) : nullptr;
    uint32_t n = 0;
    for (int32_t i = 0; i < triangleCount; ++i) {
      const Triangle& tri = triangles[i];
      if (tri.state != Visible || tri.texture != t) continue;
      // Nothing is written through a failed lock; the batch is dropped.
      if (out) {
        for (int c = 0; c < 3; ++c) convert(*tri.corners[c], projection, out[n + c]);
      }
      n += 3;
      if (n == kVertexBufferSize) {
        if (out) buffer->unlock();
        if (buffer) device.drawPrimitiveVB(gfx::Primitive::TriangleList, buffer, 0, out ? n : 0, 0);
        ring = (ring + 1) & 15;
        buffer = vertexBufferPool.buffers[ring];
        out = buffer ? buffer->lock(kLockFlags) : nullptr;
        n = 0;
      }
    }
    if (out) buffer->unlock();
    if (buffer) device.drawPrimitiveVB(gfx::Primitive::TriangleList, buffer, 0, out ? n : 0, 0);
    ring = (ring + 1) & 15;
  }
  return device.endScene();
}
