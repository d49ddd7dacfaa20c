// Replay: recorded calls drawn onto a software context give the frame that
// drawing them directly gives, and a frame's stream that starts with the
// recorder's state calls replays alone onto a fresh context.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/gfx/recording_device.h"
#include "platform/gfx/replay.h"
#include "platform/gfx/software_device.h"
#include "support/call_bytes.h"

namespace {

using gfx::Call;

std::unique_ptr<gfx::Texture> gradient() {
  std::vector<uint32_t> pixels(16 * 16);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) pixels[y * 16 + x] = 0xFF000000u | (x * 16u) << 16 | (y * 16u);
  }
  return gfx::Texture::fromPixels(16, 16, std::move(pixels));
}

gfx::TLVertex v(float x, float y, float z, float u, float t, uint32_t diffuse = 0xFFFFFFFF) {
  return gfx::TLVertex{x, y, z, 1.0f / (1.0f + z), diffuse, 0x00102030, u, t};
}

// Two frames that use what the device offers: states, a texture, draws from
// memory, from a buffer rewritten between draws, and an indexed strip.
struct Scene {
  std::unique_ptr<gfx::Texture> texture = gradient();
  gfx::VertexBuffer* buffer = nullptr;

  void setUp(gfx::Device& device) {
    buffer = device.createVertexBuffer(gfx::kVertexBufferWriteOnly, gfx::kFvfTLVertex, 64, 0);
    device.setRenderState(gfx::RenderState::ZEnable, 1);
    device.setTextureStageState(0, gfx::TextureStageState::AlphaOp, gfx::TextureOp::Modulate);
  }

  void fill(float shift) {
    gfx::TLVertex* p = buffer->lock(0x1021);
    for (int i = 0; i < 8; ++i) {
      const float x = 40.0f + 70.0f * static_cast<float>(i / 2) + shift;
      p[i] = v(x, i % 2 ? 400.0f : 60.0f, 0.1f * static_cast<float>(i % 3), 0.3f * i, i % 2);
    }
    buffer->unlock();
  }

  void frame(gfx::Context& context, int k) {
    gfx::Device& device = context.device();
    context.clear(gfx::ClearFlags::Target | gfx::ClearFlags::Depth);
    device.beginScene();
    device.setTexture(0, texture.get());
    fill(0.0f);
    const uint16_t strip[] = {0, 1, 2, 3, 4, 5, 6, 7};
    device.drawIndexedPrimitiveVB(gfx::Primitive::TriangleStrip, buffer, 0, 8, strip, 8, 0);
    // Rewritten right after the draw: the draw must still show the first fill.
    fill(25.0f + 10.0f * k);
    device.setRenderState(gfx::RenderState::AlphaBlendEnable, 1);
    device.setRenderState(gfx::RenderState::SrcBlend, gfx::Blend::One);
    device.setRenderState(gfx::RenderState::DestBlend, gfx::Blend::One);
    device.drawPrimitiveVB(gfx::Primitive::TriangleList, buffer, 1, 6, 0);
    device.setTexture(0, nullptr);
    const gfx::TLVertex tri[] = {v(600, 20, 0.5f, 0, 0, 0xFF4080C0), v(320, 470, 0.5f, 0, 0),
                                 v(10, 200, 0.5f, 0, 0, 0xFF00FF00)};
    device.drawPrimitive(gfx::Primitive::TriangleList, gfx::kFvfTLVertex, tri, 3, 0);
    device.endScene();
    // The state left behind for the next frame: wrapping and a point filter.
    device.setRenderState(gfx::RenderState::Wrap0, gfx::kWrapU | gfx::kWrapV);
    device.setTextureStageState(0, gfx::TextureStageState::MagFilter, gfx::Filter::Point);
    device.setTexture(0, texture.get());
    context.updateFrame(0);
  }
};

TEST(Replay, RecordedFramesDrawAsDirectDrawingDoes) {
  Scene direct;
  gfx::SoftwareContext drawn(1, 1);
  direct.setUp(drawn.device());
  std::vector<gfx::Image> want;
  for (int k = 0; k < 2; ++k) {
    direct.frame(drawn, k);
    want.push_back(drawn.readBack());
  }

  Scene recorded;
  gfx::RecordingContext recording;
  recorded.setUp(recording.device());
  std::vector<std::vector<Call>> frames;
  for (int k = 0; k < 2; ++k) {
    std::vector<Call> stream = recording.recorder().stateCalls();
    recording.recorder().clearLog();
    recorded.frame(recording, k);
    const auto& calls = recording.recorder().calls();
    stream.insert(stream.end(), calls.begin(), calls.end());
    frames.push_back(std::move(stream));
  }

  // In order on one context, and the second frame alone on a fresh one.
  gfx::SoftwareContext sequential(1, 1);
  gfx::Replayer inOrder(sequential);
  for (int k = 0; k < 2; ++k) {
    inOrder.play(frames[k]);
    EXPECT_EQ(sequential.readBack().pixels, want[k].pixels) << "frame " << k;
  }
  gfx::SoftwareContext fresh(1, 4);
  gfx::Replayer alone(fresh);
  alone.play(frames[1]);
  EXPECT_EQ(fresh.readBack().pixels, want[1].pixels);

  // The frames are not trivially equal: the second frame differs.
  EXPECT_NE(want[0].pixels, want[1].pixels);
}

// A buffer filled once and drawn from strip by strip is copied once per
// fill; a replay that did not see a fill (a later stretch, or the stream
// played again) copies the contents its draws recorded, not what it holds.
TEST(Replay, ABufferIsCopiedOncePerFillAndDrawsWhatWasRecorded) {
  gfx::RecordingContext source;
  gfx::Device& device = source.device();
  gfx::VertexBuffer* buffer =
      device.createVertexBuffer(gfx::kVertexBufferWriteOnly, gfx::kFvfTLVertex, 16, 0);
  const uint16_t strip[] = {0, 1, 2, 3};
  auto fill = [&](float shift) {
    gfx::TLVertex* p = buffer->lock(0);
    for (int i = 0; i < 16; ++i) p[i] = v(10.0f * i + shift, i % 2 ? 300.0f : 20.0f, 0.5f, 0, 0);
    buffer->unlock();
  };
  fill(0.0f);
  for (int k = 0; k < 3; ++k) {
    device.drawIndexedPrimitiveVB(gfx::Primitive::TriangleStrip, buffer, 0, 16, strip, 4, 0);
  }
  device.drawPrimitiveVB(gfx::Primitive::TriangleList, buffer, 2, 6, 0);  // within the copy
  fill(100.0f);
  device.drawIndexedPrimitiveVB(gfx::Primitive::TriangleStrip, buffer, 0, 16, strip, 4, 0);
  const std::vector<Call> calls = source.recorder().takeLog();
  auto drawsOf = [](const std::vector<Call>& log) {
    std::vector<Call> out;
    for (const Call& call : log) {
      if (call.kind == Call::Kind::DrawPrimitiveVB ||
          call.kind == Call::Kind::DrawIndexedPrimitiveVB)
        out.push_back(call);
    }
    return out;
  };
  const std::vector<Call> draws = drawsOf(calls);
  ASSERT_EQ(draws.size(), 5u);

  gfx::RecordingContext target;
  gfx::Replayer replayer(target);
  replayer.play(calls);
  EXPECT_EQ(target.recorder().count(Call::Kind::Lock), 2);
  std::vector<Call> drawn = drawsOf(target.recorder().calls());
  ASSERT_EQ(drawn.size(), draws.size());
  for (size_t i = 0; i < draws.size(); ++i) {
    EXPECT_EQ(frameBytes({drawn[i]}), frameBytes({draws[i]})) << "draw " << i;
  }

  // The first fill's draw again, then the second's alone, on the same replayer.
  target.recorder().clearLog();
  replayer.play(draws[0]);
  replayer.play(draws[4]);
  replayer.play(draws[4]);
  EXPECT_EQ(target.recorder().count(Call::Kind::Lock), 2);
  drawn = drawsOf(target.recorder().calls());
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_EQ(frameBytes({drawn[0]}), frameBytes({draws[0]}));
  EXPECT_EQ(frameBytes({drawn[1]}), frameBytes({draws[4]}));
  EXPECT_EQ(frameBytes({drawn[2]}), frameBytes({draws[4]}));
}

TEST(Replay, StateCallsNameEveryStateSetAtItsLatestValue) {
  gfx::RecordingDevice device;
  const auto texture = gradient();
  device.setRenderState(gfx::RenderState::SrcBlend, gfx::Blend::Zero);
  device.setRenderState(gfx::RenderState::SrcBlend, gfx::Blend::One);
  device.setTextureStageState(0, gfx::TextureStageState::MipFilter, gfx::MipFilter::None);
  device.setTexture(0, texture.get());
  device.setTexture(0, nullptr);
  const std::vector<Call> calls = device.stateCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, Call::Kind::SetRenderState);
  EXPECT_EQ(calls[0].a, static_cast<uint32_t>(gfx::RenderState::SrcBlend));
  EXPECT_EQ(calls[0].b, gfx::Blend::One);
  EXPECT_EQ(calls[1].kind, Call::Kind::SetTextureStageState);
  EXPECT_EQ(calls[1].c, gfx::MipFilter::None);
  EXPECT_EQ(calls[2].kind, Call::Kind::SetTexture);
  EXPECT_EQ(calls[2].ptr, nullptr);
}

}  // namespace
