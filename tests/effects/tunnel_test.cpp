// The tunnel's fixed grid and its per-frame ray cast, read back from what
// drawTunnel hands the recording device.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "effects/tunnel.h"
#include "platform/gfx/recording_device.h"

namespace {

using gfx::Call;

class TunnelTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    static gfx::RecordingContext recording;
    context = &recording;
    gfx::install(context);
    buildTunnel();
  }

  // The vertices the strips were drawn from at `time`.
  static std::vector<TLVertex> castAt(float time) {
    context->recorder().clearLog();
    drawTunnel(time, texture02);
    const std::vector<Call> strips =
        context->recorder().callsOf(Call::Kind::DrawIndexedPrimitiveVB);
    if (strips.size() != 48) return {};
    return strips[0].vertices;
  }

  static gfx::RecordingContext* context;
};
gfx::RecordingContext* TunnelTest::context;

constexpr int kCentre = 24 * 65 + 32;

TEST_F(TunnelTest, RayDirections) {
  EXPECT_EQ(tunnelRays[kCentre].x, 0.0f);
  EXPECT_EQ(tunnelRays[kCentre].y, 0.0f);
  EXPECT_EQ(tunnelRays[kCentre].z, 1.0f);
  const float length = std::sqrt(320.0f * 320.0f + 240.0f * 240.0f + 256.0f * 256.0f);
  EXPECT_FLOAT_EQ(tunnelRays[0].x, -320.0f / length);
  EXPECT_FLOAT_EQ(tunnelRays[0].y, -240.0f / length);
  EXPECT_FLOAT_EQ(tunnelRays[0].z, 256.0f / length);
  EXPECT_FLOAT_EQ(tunnelRays[kTunnelVertices - 1].x, 320.0f / length);
  EXPECT_FLOAT_EQ(tunnelRays[kTunnelVertices - 1].y, 240.0f / length);
}

TEST_F(TunnelTest, FixedGridAndStrips) {
  const std::vector<TLVertex> v = castAt(1.0f);
  ASSERT_EQ(v.size(), 3185u);
  for (int r = 0; r < 49; ++r) {
    for (int c = 0; c < 65; ++c) {
      const TLVertex& vertex = v[static_cast<size_t>(65 * r + c)];
      ASSERT_EQ(vertex.x, 10.0f * c);
      ASSERT_EQ(vertex.y, 10.0f * r);
      ASSERT_EQ(vertex.z, 0.0f);
      ASSERT_EQ(vertex.rhw, 1.0f);
    }
  }
  for (int r = 0; r < 48; ++r) {
    for (int c = 0; c < 65; ++c) {
      ASSERT_EQ(tunnelIndices[130 * r + 2 * c], (r + 1) * 65 + c);
      ASSERT_EQ(tunnelIndices[130 * r + 2 * c + 1], r * 65 + c);
    }
  }
}

// At t = 0 the viewer is on the axis and unturned: a ray with dx or dy
// non-zero hits at k = 256 / sqrt(dx^2 + dy^2).
TEST_F(TunnelTest, HitAtRest) {
  const std::vector<TLVertex> v = castAt(0.0f);
  ASSERT_EQ(v.size(), 3185u);
  // Vertex 0: direction (-320, -240, 256) / 480.07; the hit is at
  // (-204.8, -153.6, 163.84).
  EXPECT_NEAR(v[0].tu, 0.16384, 1e-5);
  EXPECT_NEAR(v[0].tv, (std::atan2(-153.6, -204.8) + 3.1416) / 6.2832, 1e-5);
  EXPECT_EQ(v[0].diffuse, 231u * 0x010101u);  // 256 - 163.84 * 0.15 = 231.4
  // Vertex (24, 33), 10 pixels right of the centre: the hit is 6553.6 ahead.
  const TLVertex& near = v[kCentre + 1];
  EXPECT_NEAR(near.tu, 0.5536, 1e-3);
  EXPECT_EQ(near.diffuse, 0u);
}

// The centre ray runs along the axis when sin(0.1 t) is 0, exactly or
// nearly; it never meets the wall. It comes out black, and nothing drawn
// holds a NaN or an infinity.
TEST_F(TunnelTest, CentreRayAlongTheAxisIsBlackAndHarmless) {
  for (float time : {0.0f, 31.415926f, 62.831852f, 1e-30f, 1e-20f}) {
    SCOPED_TRACE(time);
    const std::vector<TLVertex> v = castAt(time);
    ASSERT_EQ(v.size(), 3185u);
    EXPECT_EQ(v[kCentre].diffuse, 0u);
    for (const TLVertex& vertex : v) {
      ASSERT_TRUE(std::isfinite(vertex.tu) && std::isfinite(vertex.tv));
      ASSERT_GE(vertex.tu, 0.0f);
      ASSERT_LT(vertex.tu, 1.0f);
      ASSERT_GE(vertex.tv, 0.0f);
      ASSERT_LE(vertex.tv, 1.0f);
      ASSERT_EQ(vertex.diffuse & 0xFF000000u, 0u);
    }
  }
}

// u is the fractional part by floor, also where the hit lies behind z = 0
// (the turned viewer looks backwards at t = 10 pi: b = pi).
TEST_F(TunnelTest, TextureUStaysInRangeWhenLookingBack) {
  const std::vector<TLVertex> v = castAt(31.415926f);
  ASSERT_EQ(v.size(), 3185u);
  int lit = 0;
  for (const TLVertex& vertex : v) {
    EXPECT_GE(vertex.tu, 0.0f);
    EXPECT_LT(vertex.tu, 1.0f);
    lit += vertex.diffuse != 0;
  }
  EXPECT_GT(lit, 1000);
}

}  // namespace
