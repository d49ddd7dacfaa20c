// The director on the recording device: what each frame draws for the
// counter it sees, the on-change actions, and the quit request; and one
// frame of scene 40 as a call sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "director/director.h"
#include "director/sync_counter.h"
#include "effects/tunnel.h"
#include "mesh/mesh.h"
#include "patch/patch.h"
#include "patch/scene_setup.h"
#include "platform/gfx/recording_device.h"
#include "platform/shell/messages.h"
#include "render/device_state.h"

namespace {

using gfx::Call;
using Kind = gfx::Call::Kind;

gfx::RecordingContext* recording;
std::vector<std::unique_ptr<gfx::Texture>> pictures;

const gfx::Texture* makePicture(uint32_t colour) {
  pictures.push_back(gfx::Texture::fromPixels(2, 2, {colour, colour, colour, colour}));
  return pictures.back().get();
}

// Start-up on the recording device, once for the whole program: the slice
// box can be built only once.
class DirectorTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (recording) return;
    recording = new gfx::RecordingContext;
    gfx::install(recording);
    setUpDevice(gfx::device(), 640, 480);
    for (int i = 0; i < 9; ++i) textureTable.slots[i] = makePicture(0x010101u * (10 + i));
    textureTable.count = 9;
    OverlayTexture* overlays[] = {&texture01,        &texture02,        &textureScritta01,
                                  &textureScritta02, &textureScritta03, &textureScritta04,
                                  &textureScritta05, &textureScritta06, &textureScritta07,
                                  &textureMorvik,    &textureTusco,     &texturePq,
                                  &textureLenter,    &textureFabrot,    &textureSulo,
                                  &textureSfondo01,  &textureSfondo02,  &textureSfondo03,
                                  &textureSfondo04,  &textureSfondo05,  &textureSfondo06};
    for (OverlayTexture* overlay : overlays) *overlay = makePicture(0x808080);
    setUpSceneObjects();
    buildTunnel();
  }

  void SetUp() override {
    resetDirector();
    shell::clearMessages();
  }

  // Runs one frame with the counter at `counter` and returns its calls.
  static std::vector<Call> frame(int32_t counter, float time) {
    SyncCounter.store(counter);
    recording->recorder().clearLog();
    directFrame(time);
    return recording->recorder().calls();
  }

  static int quitMessages() {
    int quits = 0;
    shell::Message message;
    while (shell::peekMessage(message, true)) quits += message.type == shell::MessageType::Quit;
    return quits;
  }
};

int countOf(const std::vector<Call>& calls, Kind kind) {
  int n = 0;
  for (const Call& call : calls) n += call.kind == kind;
  return n;
}

std::vector<Call> callsOf(const std::vector<Call>& calls, Kind kind) {
  std::vector<Call> out;
  for (const Call& call : calls) {
    if (call.kind == kind) out.push_back(call);
  }
  return out;
}

bool setsTexture(const std::vector<Call>& calls, const gfx::Texture* texture) {
  for (const Call& call : calls) {
    if (call.kind == Kind::SetTexture && call.ptr == texture) return true;
  }
  return false;
}

// Vertices drawn from buffers in each submission texture pass: the draws
// after SetTexture(slot t) and before the next SetTexture.
std::vector<uint32_t> verticesPerSlot(const std::vector<Call>& calls) {
  std::vector<uint32_t> perSlot(9, 0);
  int slot = -1;
  for (const Call& call : calls) {
    if (call.kind == Kind::SetTexture) {
      slot = -1;
      for (int t = 0; t < 9; ++t) {
        if (call.ptr == textureTable.slots[t]) slot = t;
      }
    }
    if (call.kind == Kind::DrawPrimitiveVB && slot >= 0)
      perSlot[static_cast<size_t>(slot)] += call.c;
  }
  return perSlot;
}

uint32_t verticesDrawn(const std::vector<Call>& calls) {
  uint32_t n = 0;
  for (uint32_t v : verticesPerSlot(calls)) n += v;
  return n;
}

bool allFinite(const std::vector<Call>& calls) {
  for (const Call& call : calls) {
    for (const TLVertex& v : call.vertices) {
      if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z) ||
          !std::isfinite(v.rhw) || !std::isfinite(v.tu) || !std::isfinite(v.tv)) {
        return false;
      }
    }
  }
  return true;
}

TEST_F(DirectorTest, CounterZeroForeverShowsTheFirstCredit) {
  for (float time : {0.0f, 0.016f, 1.0f, 100.0f, 5000.0f}) {
    SCOPED_TRACE(time);
    const std::vector<Call> calls = frame(0, time);
    EXPECT_EQ(director.counterChanged, 0);
    EXPECT_EQ(countOf(calls, Kind::Clear), 1);  // the sheets' clear
    EXPECT_GT(verticesDrawn(calls), 0u);
    EXPECT_TRUE(setsTexture(calls, textureMorvik));
    EXPECT_EQ(countOf(calls, Kind::DrawPrimitive), 0);  // no flash
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().kind, Kind::UpdateFrame);
    EXPECT_EQ(countOf(calls, Kind::UpdateFrame), 1);
    EXPECT_EQ(quitMessages(), 0);
  }
}

TEST_F(DirectorTest, SceneSixFlashesFromItsSecondFrame) {
  frame(5, 9.0f);
  const std::vector<Call> first = frame(6, 10.0f);
  EXPECT_EQ(director.counterChanged, 1);
  EXPECT_EQ(director.sceneStart, 10.0f);
  EXPECT_TRUE(setsTexture(first, textureSulo));
  EXPECT_EQ(countOf(first, Kind::DrawPrimitive), 0);

  struct Case {
    double d;
    uint32_t level;
  };
  const Case cases[] = {{0.00390625, 1},   {0.25, 64},           {0.5, 128},
                        {0.98999977, 253}, {255.0 / 256.0, 255}, {3.0, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    const std::vector<Call> calls = frame(6, static_cast<float>(10.0 + c.d));
    EXPECT_EQ(director.sceneStart, 10.0f);
    const std::vector<Call> flashes = callsOf(calls, Kind::DrawPrimitive);
    ASSERT_EQ(flashes.size(), 1u);
    ASSERT_EQ(flashes[0].vertices.size(), 6u);
    for (const TLVertex& v : flashes[0].vertices) EXPECT_EQ(v.diffuse, c.level * 0x010101u);
  }
}

TEST_F(DirectorTest, ATwoStepJumpCountsAsOneChange) {
  director.lastCounter = 45;
  frame(45, 1.0f);
  frame(46, 2.0f);
  EXPECT_EQ(director.tubePhase, 2.0f);
  frame(48, 3.0f);
  EXPECT_EQ(director.counterChanged, 1);
  EXPECT_EQ(director.tubePhase, 4.0f);
  frame(48, 3.1f);
  EXPECT_EQ(director.tubePhase, 4.0f);
  frame(49, 4.0f);
  EXPECT_EQ(director.tubePhase, 6.0f);
}

TEST_F(DirectorTest, TextureSwitchesOnSceneChanges) {
  // Slice box: 5, 4, 5, 4, 5, 4 entering 21..26, then 4; the mesh's
  // triangles carry it.
  frame(20, 0.0f);
  const int32_t sliceExpected[] = {5, 4, 5, 4, 5, 4, 4};
  for (int32_t counter = 21; counter <= 27; ++counter) {
    SCOPED_TRACE(counter);
    const std::vector<Call> calls = frame(counter, static_cast<float>(counter));
    frame(counter, static_cast<float>(counter) + 0.5f);  // no change on a later frame
    const int32_t texture = sliceExpected[counter - 21];
    EXPECT_EQ(coarseSliceBox.texture, texture);
    const std::vector<uint32_t> perSlot = verticesPerSlot(calls);
    EXPECT_GT(perSlot[static_cast<size_t>(texture)], 0u);
    EXPECT_EQ(verticesDrawn(calls), perSlot[static_cast<size_t>(texture)]);
  }

  // Tube: 7, 6, 7, 6 entering 38..41, then 6.
  frame(37, 100.0f);
  const int32_t tubeExpected[] = {7, 6, 7, 6, 6};
  for (int32_t counter = 38; counter <= 42; ++counter) {
    SCOPED_TRACE(counter);
    frame(counter, static_cast<float>(counter + 100));
    frame(counter, static_cast<float>(counter + 100) + 0.5f);
    for (const Patch& patch : tubePatches) EXPECT_EQ(patch.texture, tubeExpected[counter - 38]);
  }
  EXPECT_EQ(director.tubePhase, 10.0f);  // 38..41 and 42 each add 2 once
}

TEST_F(DirectorTest, WipeBarsGrowToSixByScene55) {
  frame(49, 0.0f);
  for (int32_t counter = 50; counter <= 55; ++counter) {
    frame(counter, static_cast<float>(counter));
    const std::vector<Call> calls = frame(counter, static_cast<float>(counter) + 0.5f);
    EXPECT_EQ(director.wipeBarCount, counter - 49);
    EXPECT_EQ(countOf(calls, Kind::DrawPrimitive), counter - 49);
  }
  // The sixth bar reaches the right edge.
  const std::vector<Call> bars = callsOf(frame(55, 60.0f), Kind::DrawPrimitive);
  ASSERT_EQ(bars.size(), 6u);
  EXPECT_NEAR(bars[5].vertices[0].x, 533.333f, 0.001f);
  EXPECT_NEAR(bars[5].vertices[2].x, 640.0f, 0.001f);
  for (const TLVertex& v : bars[5].vertices) EXPECT_EQ(v.diffuse, 0u);
}

TEST_F(DirectorTest, SceneThirtyFliesThroughTheLattice) {
  // Distance 15 - 30 d: inside the box (side 8) from d = 0.37, through 0 at
  // d = 0.5, out of its back from d = 0.63, then nothing is in front.
  frame(29, 49.0f);
  struct Case {
    double d;
    bool drawn;
  };
  const Case cases[] = {{0.0, true},   {0.25, true}, {0.5, true}, {0.59375, true},
                        {0.75, false}, {1.0, false}, {4.0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    const std::vector<Call> calls = frame(30, static_cast<float>(50.0 + c.d));
    EXPECT_EQ(director.sceneStart, 50.0f);
    EXPECT_EQ(verticesDrawn(calls) > 0, c.drawn);
    EXPECT_TRUE(allFinite(calls));
  }
}

TEST_F(DirectorTest, EveryFrameAt61AsksToQuitAndIsPresented) {
  frame(60, 0.0f);
  EXPECT_EQ(quitMessages(), 0);
  for (float time : {1.0f, 1.1f, 1.2f}) {
    const std::vector<Call> calls = frame(61, time);
    EXPECT_EQ(quitMessages(), 1);
    ASSERT_EQ(calls.size(), 1u);  // nothing drawn, the frame presented
    EXPECT_EQ(calls[0].kind, Kind::UpdateFrame);
  }
}

// A whole show (the textures swapped an odd number of times: 26 and 41 are
// skipped), ending on the first frame at 61, leaves every field changed; one
// reset gives the state of a fresh start, and the next show's first frame
// sees its counter as a change again.
TEST_F(DirectorTest, OneResetStartsTheShowAfresh) {
  for (int32_t counter = 0; counter <= 60; ++counter) {
    if (counter == 26 || counter == 41) continue;
    frame(counter, static_cast<float>(counter));
    frame(counter, static_cast<float>(counter) + 0.5f);
  }
  frame(61, 61.0f);
  EXPECT_EQ(director.lastCounter, 61);
  EXPECT_EQ(director.counterChanged, 1);
  EXPECT_EQ(director.sceneStart, 59.0f);
  EXPECT_NE(director.tubePhase, 0.0f);
  EXPECT_EQ(director.wipeBarCount, 6);
  EXPECT_NE(director.cubeDistance, 0.0f);
  EXPECT_EQ(coarseSliceBox.texture, 5);
  EXPECT_EQ(tubePatches[0].texture, 7);

  resetDirector();
  EXPECT_EQ(SyncCounter.load(), 0);
  EXPECT_EQ(director, DirectorState{});
  EXPECT_EQ(coarseSliceBox.texture, 4);
  for (const Patch& patch : tubePatches) EXPECT_EQ(patch.texture, 6);
  frame(1, 0.0f);
  EXPECT_EQ(director.counterChanged, 1);
  EXPECT_EQ(director.lastCounter, 1);
}

// One frame of scene 40, entered from 39: the tube textures switch and the
// phase steps; the tunnel casts its 3185 rays and draws 48 strips; the tube
// is eight patches at 8 steps, lit with a specular light and submitted over
// a depth clear; the frame is presented.
TEST_F(DirectorTest, TraceOfAFrameOfScene40) {
  const std::vector<Call> previous = frame(39, 20.0f);
  const std::vector<Call> calls = frame(40, 20.5f);
  for (const Patch& patch : tubePatches) EXPECT_EQ(patch.texture, 6);
  EXPECT_EQ(director.tubePhase, 4.0f);

  // The tunnel.
  size_t i = 0;
  const auto expectState = [&](gfx::RenderState state, uint32_t value) {
    ASSERT_LT(i, calls.size());
    EXPECT_EQ(calls[i].kind, Kind::SetRenderState) << "call " << i;
    EXPECT_EQ(calls[i].a, static_cast<uint32_t>(state)) << "call " << i;
    EXPECT_EQ(calls[i].b, value) << "call " << i;
    ++i;
  };
  const auto expectCall = [&](Kind kind, const void* ptr) {
    ASSERT_LT(i, calls.size());
    EXPECT_EQ(calls[i].kind, kind) << "call " << i;
    EXPECT_EQ(calls[i].ptr, ptr) << "call " << i;
    ++i;
  };
  using gfx::RenderState;
  expectState(RenderState::ZEnable, 0);
  expectState(RenderState::SpecularEnable, 0);
  expectState(RenderState::Wrap0, 15);
  expectCall(Kind::Lock, tunnelVertexBuffer);
  EXPECT_EQ(calls[i - 1].a, 0x1021u);
  expectCall(Kind::Unlock, tunnelVertexBuffer);
  expectCall(Kind::BeginScene, nullptr);
  expectCall(Kind::SetTexture, texture02);
  const std::vector<Call> strips = callsOf(calls, Kind::DrawIndexedPrimitiveVB);
  ASSERT_EQ(strips.size(), 48u);
  for (size_t r = 0; r < strips.size(); ++r) {
    const Call& strip = calls[i++];
    ASSERT_EQ(strip.kind, Kind::DrawIndexedPrimitiveVB);
    EXPECT_EQ(strip.ptr, tunnelVertexBuffer);
    EXPECT_EQ(strip.a, static_cast<uint32_t>(gfx::Primitive::TriangleStrip));
    EXPECT_EQ(strip.b, 0u);
    EXPECT_EQ(strip.c, 3185u);
    EXPECT_EQ(strip.d, 130u);
    ASSERT_EQ(strip.indices.size(), 130u);
    EXPECT_EQ(strip.indices[0], (r + 1) * 65);
    EXPECT_EQ(strip.indices[1], r * 65);
    EXPECT_EQ(strip.indices[129], r * 65 + 64);
  }
  // Every ray was cast again for the new time.
  const std::vector<Call> before = callsOf(previous, Kind::DrawIndexedPrimitiveVB);
  ASSERT_EQ(strips[0].vertices.size(), 3185u);
  int rewritten = 0;
  for (size_t v = 0; v < 3185; ++v) {
    rewritten += strips[0].vertices[v].tu != before[0].vertices[v].tu;
  }
  EXPECT_GT(rewritten, 3000);
  expectCall(Kind::SetTexture, nullptr);
  expectCall(Kind::EndScene, nullptr);
  expectState(RenderState::ZEnable, 1);
  expectState(RenderState::SpecularEnable, 1);
  expectState(RenderState::Wrap0, 0);

  // The tube's submission: depth clear, specular on, blending off.
  ASSERT_LT(i, calls.size());
  EXPECT_EQ(calls[i].kind, Kind::Clear);
  EXPECT_EQ(calls[i].a, gfx::ClearFlags::Depth);
  ++i;
  expectState(RenderState::SpecularEnable, 1);
  expectState(RenderState::AlphaBlendEnable, 0);
  expectState(RenderState::ZWriteEnable, 1);
  expectCall(Kind::BeginScene, nullptr);
  // One pass per texture; at this time the whole tube is in view, so texture
  // 6 holds all 8 x 2 x 8 x 8 triangles, in a full batch of 3000 vertices
  // and one of 72; every other pass draws nothing.
  std::vector<uint32_t> batches;
  int highlighted = 0;  // vertices with a specular colour (the dimmest packs to 0)
  for (int t = 0; t < 9; ++t) {
    expectCall(Kind::SetTexture, textureTable.slots[t]);
    expectCall(Kind::Lock, vertexBufferPool.buffers[batches.size() % 16]);
    while (i < calls.size() && calls[i].kind != Kind::SetTexture &&
           calls[i].kind != Kind::EndScene) {
      if (calls[i].kind == Kind::DrawPrimitiveVB) {
        if (t == 6) {
          batches.push_back(calls[i].c);
          for (const TLVertex& v : calls[i].vertices) highlighted += v.specular != 0;
        } else {
          EXPECT_EQ(calls[i].c, 0u) << "texture " << t;
          batches.push_back(0);
        }
      }
      ++i;
    }
  }
  const std::vector<uint32_t> expectedBatches = {0, 0, 0, 0, 0, 0, 3000, 72, 0, 0};
  EXPECT_EQ(batches, expectedBatches);
  EXPECT_GT(highlighted, 100);
  expectCall(Kind::EndScene, nullptr);
  expectCall(Kind::UpdateFrame, nullptr);
  EXPECT_EQ(i, calls.size());
  EXPECT_EQ(quitMessages(), 0);
}

}  // namespace
