// The device set-up on the recording device: the fixed states every effect
// assumes, in their order, the pool of vertex buffers the pipeline submits
// through, and the screen values the projection is centred on.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/gfx/recording_device.h"
#include "render/device_state.h"
#include "support/case_name.h"

namespace {

using gfx::Call;
using Kind = gfx::Call::Kind;

// One recorded call as the test expects it. The recorder keeps arguments in general fields whose
// meaning depends on the kind; a render state has only two, so its c is expected to be 0.
struct ExpectedCall {
  Kind kind;
  uint32_t a;  // render state, or texture stage
  uint32_t b;  // value, or texture-stage state
  uint32_t c;  // texture-stage value
};

// The two overloads turn the enumerations into the plain numbers that the recorder stores, so that
// both kinds of state fit in one table.
uint32_t state(gfx::RenderState s) {
  return static_cast<uint32_t>(s);
}
uint32_t state(gfx::TextureStageState s) {
  return static_cast<uint32_t>(s);
}

TEST(SetUpDevice, SetsTheStatesInOrderThenCreatesSixteenBuffersOf3000Vertices) {
  gfx::RecordingContext context;
  gfx::install(&context);
  // Leftovers the set-up must overwrite.
  screenWidth = screenHeight = 1;
  halfWidth = halfHeight = 7.0f;
  textureTable.count = 5;

  setUpDevice(context.device(), 640, 480);

  using gfx::RenderState;
  using gfx::TextureStageState;
  const ExpectedCall states[] = {
      {Kind::SetRenderState, state(RenderState::CullMode), gfx::Cull::None, 0},
      {Kind::SetRenderState, state(RenderState::DitherEnable), 1, 0},
      {Kind::SetRenderState, state(RenderState::ZEnable), 1, 0},
      {Kind::SetRenderState, state(RenderState::Clipping), 0, 0},
      {Kind::SetRenderState, state(RenderState::Lighting), 0, 0},
      {Kind::SetRenderState, state(RenderState::TexturePerspective), 1, 0},
      {Kind::SetTextureStageState, 0, state(TextureStageState::MinFilter), gfx::Filter::Linear},
      {Kind::SetTextureStageState, 0, state(TextureStageState::MagFilter), gfx::Filter::Linear},
      {Kind::SetTextureStageState, 0, state(TextureStageState::MipFilter), gfx::MipFilter::Point},
  };
  constexpr size_t kStates = std::size(states);
  const std::vector<Call>& calls = context.recorder().calls();
  // Nine states and sixteen buffers make 25 calls. Checking the total first rules out extra calls
  // and keeps the indexing below within the vector.
  ASSERT_EQ(calls.size(), kStates + kVertexBufferCount);
  for (size_t i = 0; i < kStates; ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    EXPECT_EQ(calls[i].kind, states[i].kind);
    EXPECT_EQ(calls[i].a, states[i].a);
    EXPECT_EQ(calls[i].b, states[i].b);
    EXPECT_EQ(calls[i].c, states[i].c);
  }

  // Pins the constants themselves, because the loop below uses the literal 16 and 3000.
  ASSERT_EQ(kVertexBufferCount, 16);
  ASSERT_EQ(kVertexBufferSize, 3000u);
  std::set<const void*> distinct;
  for (int slot = 0; slot < 16; ++slot) {
    SCOPED_TRACE("pool slot " + std::to_string(slot));
    // The creations follow directly after the states, so slot 0 is call 9 and slot 15 is call 24.
    const Call& create = calls[kStates + static_cast<size_t>(slot)];
    EXPECT_EQ(create.kind, Kind::CreateVertexBuffer);
    EXPECT_EQ(create.a, 0x10000u);  // write-only
    EXPECT_EQ(create.b, 0x1C4u);    // the transformed-and-lit vertex
    EXPECT_EQ(create.c, 3000u);
    EXPECT_EQ(create.d, 0u);
    // Slot i holds the i-th buffer created.
    ASSERT_NE(vertexBufferPool.buffers[slot], nullptr);
    EXPECT_EQ(create.ptr, vertexBufferPool.buffers[slot]);
    EXPECT_EQ(vertexBufferPool.buffers[slot]->size(), 3000u);
    distinct.insert(vertexBufferPool.buffers[slot]);
  }
  // Sixteen different addresses show that no buffer sits in two slots.
  EXPECT_EQ(distinct.size(), 16u);

  EXPECT_EQ(textureTable.count, 0);
  EXPECT_EQ(screenWidth, 640);
  EXPECT_EQ(screenHeight, 480);
  // The halves are derived from the new size, 640 / 2 and 480 / 2, and replace the 7 stored
  // beforehand.
  EXPECT_EQ(halfWidth, 320.0f);
  EXPECT_EQ(halfHeight, 240.0f);
}

struct SizeCase {
  int width;
  int height;
  float halfWidth;
  float halfHeight;
  // GoogleTest finds this through the argument's type and prints the size in a failure message
  // instead of the raw bytes of the struct.
  friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.width << " x " << c.height; }
};

class HalfSizes : public testing::TestWithParam<SizeCase> {};

// Half sizes are the sizes shifted right by one bit: an odd size rounds down.
TEST_P(HalfSizes, AreTheSizesShiftedRightByOne) {
  const SizeCase& c = GetParam();
  gfx::RecordingContext context;
  // The sizes are globals that live on between cases, so each call has to replace all four. A
  // width of 641 gives 641 >> 1 = 320 and not 320.5, because the shift comes before the conversion
  // to float; a size of 1 gives 0.
  setUpDevice(context.device(), c.width, c.height);
  EXPECT_EQ(screenWidth, c.width);
  EXPECT_EQ(screenHeight, c.height);
  EXPECT_EQ(halfWidth, c.halfWidth);
  EXPECT_EQ(halfHeight, c.halfHeight);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HalfSizes,
                         testing::Values(SizeCase{640, 480, 320.0f, 240.0f},
                                         SizeCase{641, 481, 320.0f, 240.0f},
                                         SizeCase{1, 1, 0.0f, 0.0f}),
                         [](const auto& info) {
                           return caseParts(info.param.width, "x", info.param.height);
                         });

}  // namespace
