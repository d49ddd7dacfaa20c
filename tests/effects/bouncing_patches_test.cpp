// The bouncing sheets' motion, one call at a time: every control point steps
// by its velocity, a coordinate past a wall of the cube -10..10 reverses that
// velocity component (a coordinate on the wall does not), each axis on its
// own, and the time argument changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "effects/bouncing_patches.h"
#include "patch/patch.h"
#include "platform/gfx/recording_device.h"
#include "render/device_state.h"
#include "render/render_list.h"
#include "support/call_bytes.h"
#include "support/case_name.h"

namespace {

using gfx::Call;

// One 2^-20 step above 10: the next float after it.
constexpr float kJustPast = 0.5f + 1.0f / (1 << 20);

// Four flat sheets side by side in front of the camera, every control point
// with a velocity of its own; all values are binary fractions, so sums are
// exact and two calls without a wall land exactly at start + 2 v.
class BouncingSheets : public testing::Test {
 protected:
  void SetUp() override {
    gfx::install(&context);
    setUpDevice(context.device(), 640, 480);
    // Submission draws texture by texture, over the slots filled.
    for (int k = 0; k < kBouncingPatchCount; ++k) {
      pictures[k] = gfx::Texture::fromPixels(1, 1, {0xFFFFFFFFu});
      textureTable.slots[k] = pictures[k].get();
    }
    textureTable.count = kBouncingPatchCount;
    for (int k = 0; k < kBouncingPatchCount; ++k) {
      Patch& patch = bouncingPatches[k];
      patch.orientation = kIdentity;
      patch.position = kZero;
      patch.texture = k;
      for (int i = 0; i < 16; ++i) {
        patch.controlPoints[i] = {-8.0f + 4.0f * k + (i % 4), -3.0f + 2.0f * (i / 4), 2.0f};
        bouncingVelocities[16 * k + i] = {(i + 1) / 64.0f, (k + 1) / 32.0f, -(i + k) / 128.0f};
      }
    }
    context.recorder().clearLog();
  }
  void TearDown() override { textureTable.count = 0; }

  Vec3& point(int k, int i) { return bouncingPatches[k].controlPoints[i]; }
  Vec3& velocity(int k, int i) { return bouncingVelocities[16 * k + i]; }

  gfx::RecordingContext context;
  std::unique_ptr<gfx::Texture> pictures[kBouncingPatchCount];
};

void expectEqual(const Vec3& actual, const Vec3& expected, const char* what) {
  EXPECT_EQ(actual.x, expected.x) << what;
  EXPECT_EQ(actual.y, expected.y) << what;
  EXPECT_EQ(actual.z, expected.z) << what;
}

TEST_F(BouncingSheets, TwoCallsWithoutAWallAddEveryVelocityTwice) {
  Vec3 start[kBouncingPatchCount][16];
  for (int k = 0; k < kBouncingPatchCount; ++k) {
    for (int i = 0; i < 16; ++i) start[k][i] = point(k, i);
  }
  drawBouncingPatches(0.0f);
  drawBouncingPatches(0.0f);
  for (int k = 0; k < kBouncingPatchCount; ++k) {
    for (int i = 0; i < 16; ++i) {
      SCOPED_TRACE(testing::Message() << "patch " << k << " point " << i);
      const Vec3 v = velocity(k, i);
      expectEqual(point(k, i), start[k][i] + v + v, "position");
      expectEqual(velocity(k, i), {(i + 1) / 64.0f, (k + 1) / 32.0f, -(i + k) / 128.0f},
                  "velocity");
    }
  }
  // The sheets were drawn, and the list is left empty.
  uint32_t drawn = 0;
  for (const Call& draw : context.recorder().callsOf(Call::Kind::DrawPrimitiveVB)) drawn += draw.c;
  EXPECT_GT(drawn, 0u);
  EXPECT_EQ(renderList.vertexCount, 0);
  EXPECT_EQ(renderList.triangleCount, 0);
}

struct WallCase {
  const char* name;
  Vec3 start;
  Vec3 velocity;
  Vec3 afterOne;          // the position after one call
  Vec3 velocityAfterOne;  // the velocity after one call
  Vec3 afterTwo;          // the position after a second call
  friend void PrintTo(const WallCase& c, std::ostream* os) { *os << c.name; }
};

class Walls : public BouncingSheets, public testing::WithParamInterface<WallCase> {};

// One control point of one sheet is placed by the case; the others move on
// as before, so a wall's effect must stay with its own point and axis.
TEST_P(Walls, ReverseOnlyTheComponentThatCrossed) {
  const WallCase& c = GetParam();
  point(2, 5) = c.start;
  velocity(2, 5) = c.velocity;
  const Vec3 neighbour = point(2, 6);
  const Vec3 neighbourVelocity = velocity(2, 6);

  drawBouncingPatches(0.0f);
  expectEqual(point(2, 5), c.afterOne, "position after one call");
  expectEqual(velocity(2, 5), c.velocityAfterOne, "velocity after one call");
  drawBouncingPatches(0.0f);
  expectEqual(point(2, 5), c.afterTwo, "position after two calls");

  expectEqual(point(2, 6), neighbour + neighbourVelocity + neighbourVelocity, "neighbour");
  expectEqual(velocity(2, 6), neighbourVelocity, "neighbour's velocity");
}

INSTANTIATE_TEST_SUITE_P(Cases, Walls,
                         testing::Values(
                             // Landing exactly on a wall is not past it: the point goes on through.
                             WallCase{"on plus ten keeps going",
                                      {9.5f, 0, 0},
                                      {0.5f, 0, 0},
                                      {10, 0, 0},
                                      {0.5f, 0, 0},
                                      {10.5f, 0, 0}},
                             WallCase{"on minus ten keeps going",
                                      {0, -9.5f, 0},
                                      {0, -0.5f, 0},
                                      {0, -10, 0},
                                      {0, -0.5f, 0},
                                      {0, -10.5f, 0}},
                             // Past a wall the point stays there for one call (it is not pulled
                             // back) and steps back by the same amount on the next.
                             WallCase{"one float past plus ten turns back",
                                      {0, 0, 9.5f},
                                      {0, 0, kJustPast},
                                      {0, 0, 9.5f + kJustPast},
                                      {0, 0, -kJustPast},
                                      {0, 0, 9.5f}},
                             WallCase{"past plus ten turns back",
                                      {9.55f, 0, 0},
                                      {0.5f, 0, 0},
                                      {9.55f + 0.5f, 0, 0},
                                      {-0.5f, 0, 0},
                                      {9.55f + 0.5f - 0.5f, 0, 0}},
                             WallCase{"past minus ten turns back",
                                      {-9.75f, 1, 1},
                                      {-0.5f, 0, 0},
                                      {-10.25f, 1, 1},
                                      {0.5f, 0, 0},
                                      {-9.75f, 1, 1}},
                             // Each axis bounces on its own.
                             WallCase{"one axis of three",
                                      {3, 9.75f, -2},
                                      {0.25f, 0.5f, -0.125f},
                                      {3.25f, 10.25f, -2.125f},
                                      {0.25f, -0.5f, -0.125f},
                                      {3.5f, 9.75f, -2.25f}},
                             WallCase{"corner reverses all three",
                                      {9.75f, -9.75f, 9.75f},
                                      {0.5f, -0.5f, 0.5f},
                                      {10.25f, -10.25f, 10.25f},
                                      {-0.5f, 0.5f, -0.5f},
                                      {9.75f, -9.75f, 9.75f}},
                             WallCase{"edge reverses two",
                                      {-9.75f, 9.75f, 0},
                                      {-0.5f, 0.5f, 0.25f},
                                      {-10.25f, 10.25f, 0.25f},
                                      {0.5f, -0.5f, 0.25f},
                                      {-9.75f, 9.75f, 0.5f}}),
                         CaseName());

TEST_F(BouncingSheets, TheTimeArgumentChangesNothing) {
  // A start with points past walls, so the bounces are part of the frame.
  point(0, 0) = {9.75f, -9.75f, 0};
  velocity(0, 0) = {0.5f, -0.5f, 0};
  Patch patches[kBouncingPatchCount];
  Vec3 velocities[16 * kBouncingPatchCount];
  std::memcpy(patches, bouncingPatches, sizeof patches);
  std::memcpy(velocities, bouncingVelocities, sizeof velocities);

  std::vector<unsigned char> frames[2];
  Patch after[2][kBouncingPatchCount];
  const float times[2] = {0.0f, 1234.5f};
  for (int run = 0; run < 2; ++run) {
    std::memcpy(bouncingPatches, patches, sizeof patches);
    std::memcpy(bouncingVelocities, velocities, sizeof velocities);
    context.recorder().clearLog();
    drawBouncingPatches(times[run]);
    drawBouncingPatches(times[run] + 0.02f * run);
    frames[run] = frameBytes(context.recorder().calls());
    std::memcpy(after[run], bouncingPatches, sizeof bouncingPatches);
  }
  EXPECT_FALSE(frames[0].empty());
  EXPECT_TRUE(frames[0] == frames[1]) << "the two frames differ";
  EXPECT_EQ(std::memcmp(after[0], after[1], sizeof after[0]), 0);
}

}  // namespace
