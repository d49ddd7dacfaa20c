// The recording device: one ordered log of every call with its arguments and
// copies of what the draws draw.
#include <gtest/gtest.h>

#include <vector>

#include "platform/gfx/recording_device.h"

namespace {

using gfx::Call;
using Kind = gfx::Call::Kind;

// Drives a recording device through a short frame and then reads its log back by position. Calls
// made on the installed context and on the device reached through gfx::device() land in one log,
// where each entry holds its arguments in general fields whose meaning depends on the kind of
// call. A second test uses a bare device to see how draws that run past a buffer are copied. Test
// vertices differ only in x, so x alone tells which vertex a copy came from.
gfx::TLVertex vertex(float x) {
  return gfx::TLVertex{x, 2, 0.5f, 1, 0x112233, 0x445566, 0.25f, 0.75f};
}

TEST(RecordingDevice, RecordsAShortSequenceInOrderWithArguments) {
  gfx::RecordingContext context;
  // Must come before gfx::device() is asked for, so that the calls below reach this context's
  // recorder.
  gfx::install(&context);
  gfx::Device& device = gfx::device();
  const auto texture = gfx::Texture::fromPixels(1, 1, {0});

  gfx::VertexBuffer* vb =
      device.createVertexBuffer(gfx::kVertexBufferWriteOnly, gfx::kFvfTLVertex, 8, 0);
  ASSERT_NE(vb, nullptr);
  EXPECT_EQ(vb->size(), 8u);
  gfx::TLVertex* p = vb->lock(0x1021);
  ASSERT_NE(p, nullptr);
  // x equals the index, so a copied vertex 5 must show x = 5.
  for (int i = 0; i < 8; ++i) p[i] = vertex(static_cast<float>(i));
  vb->unlock();

  context.clear(gfx::ClearFlags::Target | gfx::ClearFlags::Depth);
  device.setRenderState(gfx::RenderState::AlphaBlendEnable, 1);
  device.setTextureStageState(0, gfx::TextureStageState::AlphaOp, gfx::TextureOp::SelectArg1);
  device.beginScene();
  device.setTexture(0, texture.get());
  device.drawPrimitiveVB(gfx::Primitive::TriangleList, vb, 0, 6, 0);
  // Four indices into a range of eight vertices: the two counts differ so that the log can't mix
  // them up unnoticed.
  const uint16_t indices[] = {3, 1, 2, 0};
  device.drawIndexedPrimitiveVB(gfx::Primitive::TriangleStrip, vb, 0, 8, indices, 4, 0);
  const gfx::TLVertex mem[3] = {vertex(10), vertex(11), vertex(12)};
  device.drawPrimitive(gfx::Primitive::TriangleList, gfx::kFvfTLVertex, mem, 3, 0);
  device.setTexture(0, nullptr);
  EXPECT_EQ(device.endScene(), 0);
  context.updateFrame(0);

  // Rewriting the buffer afterwards leaves the recorded copies alone.
  vb->lock(0x1021)[0] = vertex(99);
  vb->unlock();

  // One entry per logged call, sixteen in all; asking the buffer for its size adds none.
  const std::vector<Kind> expected = {Kind::CreateVertexBuffer,
                                      Kind::Lock,
                                      Kind::Unlock,
                                      Kind::Clear,
                                      Kind::SetRenderState,
                                      Kind::SetTextureStageState,
                                      Kind::BeginScene,
                                      Kind::SetTexture,
                                      Kind::DrawPrimitiveVB,
                                      Kind::DrawIndexedPrimitiveVB,
                                      Kind::DrawPrimitive,
                                      Kind::SetTexture,
                                      Kind::EndScene,
                                      Kind::UpdateFrame,
                                      Kind::Lock,
                                      Kind::Unlock};
  // A reference into the live log, as are the entries taken from it below, so clearLog() has to
  // wait until the end.
  const std::vector<Call>& calls = context.recorder().calls();
  // Stops the test on a mismatch, since the checks below index both lists by fixed positions.
  ASSERT_EQ(calls.size(), expected.size());
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].kind, expected[i]) << i;

  const Call& create = calls[0];
  EXPECT_EQ(create.a, gfx::kVertexBufferWriteOnly);
  EXPECT_EQ(create.b, gfx::kFvfTLVertex);
  EXPECT_EQ(create.c, 8u);
  EXPECT_EQ(create.ptr, vb);
  EXPECT_EQ(calls[1].a, 0x1021u);
  EXPECT_EQ(calls[1].ptr, vb);
  // Target and Depth combined give 3.
  EXPECT_EQ(calls[3].a, 3u);
  EXPECT_EQ(calls[4].a, static_cast<uint32_t>(gfx::RenderState::AlphaBlendEnable));
  EXPECT_EQ(calls[4].b, 1u);
  EXPECT_EQ(calls[5].a, 0u);
  EXPECT_EQ(calls[5].b, static_cast<uint32_t>(gfx::TextureStageState::AlphaOp));
  EXPECT_EQ(calls[5].c, gfx::TextureOp::SelectArg1);
  EXPECT_EQ(calls[7].ptr, texture.get());
  EXPECT_EQ(calls[11].ptr, nullptr);

  const Call& list = calls[8];
  EXPECT_EQ(list.a, static_cast<uint32_t>(gfx::Primitive::TriangleList));
  EXPECT_EQ(list.b, 0u);
  EXPECT_EQ(list.c, 6u);
  EXPECT_EQ(list.ptr, vb);
  ASSERT_EQ(list.vertices.size(), 6u);
  // Vertex 0 was later rewritten to x = 99; 0 here shows the copy was taken at the draw.
  EXPECT_EQ(list.vertices[0].x, 0.0f);
  EXPECT_EQ(list.vertices[5].x, 5.0f);
  EXPECT_EQ(list.vertices[5].diffuse, 0x112233u);

  const Call& strip = calls[9];
  EXPECT_EQ(strip.a, static_cast<uint32_t>(gfx::Primitive::TriangleStrip));
  EXPECT_EQ(strip.c, 8u);
  EXPECT_EQ(strip.d, 4u);
  EXPECT_EQ(strip.indices, (std::vector<uint16_t>{3, 1, 2, 0}));
  // The whole range of eight is copied in buffer order, not the four indexed vertices: the first
  // has x = 0, though the first index is 3.
  ASSERT_EQ(strip.vertices.size(), 8u);
  EXPECT_EQ(strip.vertices[0].x, 0.0f);

  const Call& memory = calls[10];
  // For a draw from memory b holds the vertex format, where a buffer draw has its start vertex.
  EXPECT_EQ(memory.b, gfx::kFvfTLVertex);
  EXPECT_EQ(memory.c, 3u);
  ASSERT_EQ(memory.vertices.size(), 3u);
  EXPECT_EQ(memory.vertices[2].x, 12.0f);

  EXPECT_EQ(context.recorder().count(Kind::SetTexture), 2);
  EXPECT_EQ(context.recorder().callsOf(Kind::Lock).size(), 2u);
  const gfx::Image image = context.readBack();
  EXPECT_EQ(image.width, 640);
  EXPECT_EQ(image.height, 480);
  context.recorder().clearLog();
  EXPECT_TRUE(context.recorder().calls().empty());
}

TEST(RecordingDevice, CopiesStopAtTheEndOfTheBuffer) {
  gfx::RecordingDevice device;
  gfx::VertexBuffer* vb = device.createVertexBuffer(0, gfx::kFvfTLVertex, 4, 0);
  // Starts at 2 in a buffer of 4, so only 4 - 2 = 2 of the 6 vertices can be copied.
  device.drawPrimitiveVB(gfx::Primitive::TriangleList, vb, 2, 6, 0);
  // Starts beyond the end: the call is still logged, with no vertices.
  device.drawPrimitiveVB(gfx::Primitive::TriangleList, vb, 9, 3, 0);
  const std::vector<Call> draws = device.callsOf(Kind::DrawPrimitiveVB);
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].c, 6u);  // the argument as given
  EXPECT_EQ(draws[0].vertices.size(), 2u);
  EXPECT_TRUE(draws[1].vertices.empty());
}

}  // namespace
