/*
 * Draws flat screen rectangles as six pre-transformed vertices laid out by writeRect. The flash
 * and the wipe build theirs on the stack and pass them straight to the device; the textured
 * rectangle and the background first rewrite the one shared overlayVertexBuffer and draw from it.
 * Each drawing routine switches depth test and specular off, then sets both on without having
 * saved their earlier values.
 */
#include "effects/overlays.h"

#include "patch/scene_setup.h"

namespace {

using gfx::RenderState;

inline constexpr float kScreenWidth = 640.0f;
inline constexpr float kScreenHeight = 480.0f;
inline constexpr uint32_t kWhite = 0x00FFFFFF;

// The six corners of a rectangle in drawing order; specular is left as the
// destination held it.
void writeRect(TLVertex* v, float left, float top, float right, float bottom, uint32_t diffuse) {
  // Corners 0 to 2 and 3 to 5 are the two triangles; they share the diagonal from bottom left to
  // top right and wind the same way, so culling treats both alike. Index i picks one corner from
  // all four tables, which must stay in step.
  const float xs[6] = {left, left, right, left, right, right};
  const float ys[6] = {top, bottom, top, bottom, bottom, top};
  const float us[6] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f};
  const float vs[6] = {0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f};
  for (int i = 0; i < 6; ++i) {
    v[i].x = xs[i];
    v[i].y = ys[i];
    v[i].z = 0.0f;
    v[i].rhw = 1.0f;
    v[i].diffuse = diffuse;
    v[i].tu = us[i];
    v[i].tv = vs[i];
  }
}

// Writes the rectangle into the overlay buffer; false when there is no buffer
// to draw from. A failed lock leaves the buffer as it was.
bool fillOverlayBuffer(float left, float top, float right, float bottom) {
  if (!overlayVertexBuffer) return false;
  if (TLVertex* v = overlayVertexBuffer->lock(kLockFlags)) {
    writeRect(v, left, top, right, bottom, kWhite);
    overlayVertexBuffer->unlock();
  }
  // True says only that a buffer exists: after a failed lock the caller still draws, with the
  // rectangle written last.
  return true;
}

}  // namespace

void drawFlash(int32_t level) {
  gfx::Device& device = gfx::device();
  // The level goes into all three colour bytes: 128 gives 0x00808080. A level above 255 would
  // spill into the next byte.
  const uint32_t grey = static_cast<uint32_t>(level) | static_cast<uint32_t>(level) << 8 |
                        static_cast<uint32_t>(level) << 16;
  device.setRenderState(RenderState::AlphaBlendEnable, 1);
  device.setRenderState(RenderState::SrcBlend, gfx::Blend::One);
  device.setRenderState(RenderState::DestBlend, gfx::Blend::One);
  device.setRenderState(RenderState::ZEnable, 0);
  device.setRenderState(RenderState::SpecularEnable, 0);

  // Zeroed because writeRect leaves specular unset.
  TLVertex vertices[6] = {};
  writeRect(vertices, 0.0f, 0.0f, kScreenWidth, kScreenHeight, grey);

  device.beginScene();
  device.drawPrimitive(gfx::Primitive::TriangleList, gfx::kFvfTLVertex, vertices, 6, 0);
  device.endScene();

  device.setRenderState(RenderState::ZEnable, 1);
  device.setRenderState(RenderState::SpecularEnable, 1);
  device.setRenderState(RenderState::AlphaBlendEnable, 0);
}

void drawWipeBars(int32_t count) {
  gfx::Device& device = gfx::device();
  device.setRenderState(RenderState::ZEnable, 0);
  device.setRenderState(RenderState::SpecularEnable, 0);

  // A sixth of the width; each bar steps right by the double value, stored
  // back in single precision, so six bars end at the right edge.
  constexpr float kBarWidth = 106.666664f;
  constexpr double kBarStep = 106.66666666666667;
  TLVertex vertices[6] = {};
  writeRect(vertices, 0.0f, 0.0f, kBarWidth, kScreenHeight, 0);

  device.beginScene();
  // The same six vertices are moved and drawn again, so drawPrimitive must have read them before
  // it returns. With a count of 3 the bars start at 0, about 106.67 and about 213.33 and black out
  // the left half.
  for (int32_t bar = 0; bar < count; ++bar) {
    device.drawPrimitive(gfx::Primitive::TriangleList, gfx::kFvfTLVertex, vertices, 6, 0);
    for (TLVertex& v : vertices) v.x = static_cast<float>(v.x + kBarStep);
  }
  device.endScene();

  device.setRenderState(RenderState::ZEnable, 1);
  device.setRenderState(RenderState::SpecularEnable, 1);
}

void drawTexturedRect(float left, float top, float right, float bottom,
                      const OverlayTexture& texture) {
  gfx::Device& device = gfx::device();
  device.setRenderState(RenderState::Clipping, 1);
  device.setRenderState(RenderState::AlphaBlendEnable, 1);
  device.setRenderState(RenderState::SrcBlend, gfx::Blend::One);
  device.setRenderState(RenderState::DestBlend, gfx::Blend::One);
  device.setTextureStageState(0, gfx::TextureStageState::AlphaOp, gfx::TextureOp::SelectArg1);
  device.setRenderState(RenderState::ZEnable, 0);
  // writeRect never sets specular, so whatever the buffer holds there must not be added to the
  // picture.
  device.setRenderState(RenderState::SpecularEnable, 0);

  const bool filled = fillOverlayBuffer(left, top, right, bottom);

  device.beginScene();
  device.setTexture(0, texture);
  if (filled) device.drawPrimitiveVB(gfx::Primitive::TriangleList, overlayVertexBuffer, 0, 6, 0);
  // Stage 0 is emptied even if nothing was drawn, because drawFlash and drawWipeBars set no
  // texture of their own and would pick this one up.
  device.setTexture(0, nullptr);
  device.endScene();

  device.setRenderState(RenderState::ZEnable, 1);
  device.setRenderState(RenderState::SpecularEnable, 1);
  device.setRenderState(RenderState::AlphaBlendEnable, 0);
  device.setRenderState(RenderState::Clipping, 0);
}

void drawBackground(OverlayTexture texture) {
  gfx::Device& device = gfx::device();
  device.setRenderState(RenderState::ZEnable, 0);
  device.setRenderState(RenderState::SpecularEnable, 0);

  // Refilled on every call, since drawTexturedRect writes its own rectangles into the same buffer.
  const bool filled = fillOverlayBuffer(0.0f, 0.0f, kScreenWidth, kScreenHeight);

  device.beginScene();
  device.setTexture(0, texture);
  if (filled) device.drawPrimitiveVB(gfx::Primitive::TriangleList, overlayVertexBuffer, 0, 6, 0);
  device.setTexture(0, nullptr);
  device.endScene();

  device.setRenderState(RenderState::ZEnable, 1);
  device.setRenderState(RenderState::SpecularEnable, 1);
}
