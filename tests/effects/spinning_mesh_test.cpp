// The spinning mesh's orientation: a function of time * speed alone, the
// identity when either is 0, and the x-z turn B applied after the x-y turn A
// (B * A); the frame it draws depends on its arguments only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "effects/spinning_mesh.h"
#include "mesh/mesh.h"
#include "platform/gfx/recording_device.h"
#include "render/device_state.h"
#include "render/render_list.h"
#include "support/call_bytes.h"
#include "support/case_name.h"

namespace {

using gfx::Call;

// A one-slice-per-axis box on the recording device, its placement spoiled
// before every draw so that a draw must write both.
class SpinningMesh : public testing::Test {
 protected:
  void SetUp() override {
    gfx::install(&context);
    setUpDevice(context.device(), 640, 480);
    for (int k = 0; k < 6; ++k) {
      pictures[k] = gfx::Texture::fromPixels(1, 1, {0xFFFFFFFFu});
      textureTable.slots[k] = pictures[k].get();
    }
    textureTable.count = 6;
    buildSliceBox(mesh, 1);
    mesh.texture = 4;
    mesh.buildAdjacency();
  }
  void TearDown() override { textureTable.count = 0; }

  void draw(float time, float speed, float distance = 20.0f) {
    mesh.orientation.set(2, 3, 4, 5, 6, 7, 8, 9, 10);
    mesh.position = {1, 2, 3};
    context.recorder().clearLog();
    drawSpinningMesh(time, mesh, speed, distance);
  }

  gfx::RecordingContext context;
  std::unique_ptr<gfx::Texture> pictures[6];
  Mesh mesh{12, 12};
};

struct StillCase {
  const char* name;
  float time;
  float speed;
  friend void PrintTo(const StillCase& c, std::ostream* os) { *os << c.name; }
};

class StandsStill : public SpinningMesh, public testing::WithParamInterface<StillCase> {};

TEST_P(StandsStill, OrientationIsTheIdentity) {
  draw(GetParam().time, GetParam().speed);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(mesh.orientation(r, c), r == c ? 1.0f : 0.0f) << "element " << r << ", " << c;
    }
  }
  EXPECT_EQ(mesh.position.x, 0.0f);
  EXPECT_EQ(mesh.position.y, 0.0f);
  EXPECT_EQ(mesh.position.z, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, StandsStill,
                         testing::Values(StillCase{"time zero", 0.0f, 2.0f},
                                         StillCase{"speed zero", 37.25f, 0.0f},
                                         StillCase{"both zero", 0.0f, 0.0f},
                                         StillCase{"time zero, speed negative", 0.0f, -1.5f}),
                         CaseName());

// a1 = -0.2 t s turns x into y (A), then a2 = -0.5 t s turns z into x (B):
// orientation = B * A, worked out by hand in double precision. The other
// order, A * B, differs in every off-diagonal element.
void expectTurnBTimesA(const Mat3& m, double time, double speed) {
  const double a = -0.2 * time * speed;
  const double b = -0.5 * time * speed;
  const double expected[3][3] = {
      {std::cos(b) * std::cos(a), -std::cos(b) * std::sin(a), -std::sin(b)},
      {std::sin(a), std::cos(a), 0.0},
      {std::sin(b) * std::cos(a), -std::sin(b) * std::sin(a), std::cos(b)},
  };
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(m(r, c), expected[r][c], 2e-6) << "element " << r << ", " << c;
    }
  }
}

TEST_F(SpinningMesh, TurnsByBAfterA) {
  const struct {
    float time, speed;
  } cases[] = {{1.3f, 1.7f}, {10.0f, 2.0f}, {4.0f, -0.75f}, {62.5f, 0.35f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "time " << c.time << ", speed " << c.speed);
    draw(c.time, c.speed);
    expectTurnBTimesA(mesh.orientation, c.time, c.speed);
  }
}

// Nothing carries over from earlier frames: a frame drawn after others at
// different times is the frame drawn first.
TEST_F(SpinningMesh, SameArgumentsDrawTheSameFrame) {
  draw(3.0f, 1.5f);
  const std::vector<unsigned char> first = frameBytes(context.recorder().calls());
  Mat3 firstOrientation = mesh.orientation;
  uint32_t drawn = 0;
  for (const Call& call : context.recorder().callsOf(Call::Kind::DrawPrimitiveVB)) drawn += call.c;
  EXPECT_GT(drawn, 0u);

  draw(9.0f, 0.5f);
  draw(0.25f, 2.0f);
  draw(3.0f, 1.5f);
  EXPECT_TRUE(frameBytes(context.recorder().calls()) == first) << "the frames differ";
  EXPECT_EQ(std::memcmp(&mesh.orientation, &firstOrientation, sizeof(Mat3)), 0);
}

}  // namespace
