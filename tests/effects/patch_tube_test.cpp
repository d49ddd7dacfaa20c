// The tube's path and cross-section at rest (t = 0, phase 0), where every
// number can be worked out by hand: the key points form a square in the
// y = 0 plane, the pulse factors are 1 and segment 0 runs from (-50, 0, -50)
// to (50, 0, -50).
#include <gtest/gtest.h>

#include <cmath>

#include "effects/patch_tube.h"
#include "patch/patch.h"
#include "platform/gfx/recording_device.h"

namespace {

constexpr float kTolerance = 0.01f;

void expectNear(const Vec3& v, const Vec3& expected, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_NEAR(v.x, expected.x, kTolerance);
  EXPECT_NEAR(v.y, expected.y, kTolerance);
  EXPECT_NEAR(v.z, expected.z, kTolerance);
}

struct RestPath {
  Vec3 keys[kTubeSegments];
  TubeSegment path[kTubeSegments];
  TubeSegment bulge[kTubeSegments];
  TubeSegment seam[kTubeSegments];
  Patch patches[2 * kTubeSegments] = {};

  explicit RestPath(float time = 0.0f) {
    tubeKeyPoints(0.0f, 0.0f, keys);
    buildTubePath(kTubeSegments, time, keys, path, bulge, seam);
    fillTubePatches(kTubeSegments, kTubeRadius, path, bulge, seam, patches);
  }
};

TEST(PatchTube, KeyPointsAtRestFormASquare) {
  RestPath rest;
  const Vec3 expected[4] = {{-50, 0, -50}, {50, 0, -50}, {50, 0, 50}, {-50, 0, 50}};
  for (int k = 0; k < 4; ++k) expectNear(rest.keys[k], expected[k], "key point");
}

TEST(PatchTube, SegmentZeroAtRest) {
  RestPath rest;
  const TubeSegment expectedPath = {
      {{-50, 0, -50}, {-21.72f, 0, -78.28f}, {21.72f, 0, -78.28f}, {50, 0, -50}}};
  const TubeSegment expectedSeam = {
      {{-0.7071f, 0, -0.7071f}, {-0.4f, 0, -1.014f}, {0.4f, 0, -1.014f}, {0.7071f, 0, -0.7071f}}};
  for (int j = 0; j < 4; ++j) {
    expectNear(rest.path[0].points[j], expectedPath.points[j], "control point");
    expectNear(rest.bulge[0].points[j], {0, -1, 0}, "bulge offset");
    expectNear(rest.seam[0].points[j], expectedSeam.points[j], "seam offset");
  }
  const Vec3 expectedRow0[4] = {
      {-71.21f, 0, -71.21f}, {-71.21f, 30, -71.21f}, {-28.79f, 30, -28.79f}, {-28.79f, 0, -28.79f}};
  for (int c = 0; c < 4; ++c) {
    expectNear(rest.patches[0].controlPoints[c], expectedRow0[c], "row 0 of patch 0");
  }
}

TEST(PatchTube, HalvesCloseAndSegmentsJoin) {
  RestPath rest;
  for (int k = 0; k < kTubeSegments; ++k) {
    const Patch& first = rest.patches[2 * k];
    const Patch& second = rest.patches[2 * k + 1];
    for (int j = 0; j < 4; ++j) {
      expectNear(first.controlPoints[4 * j + 3], second.controlPoints[4 * j], "seam 1");
      expectNear(second.controlPoints[4 * j + 3], first.controlPoints[4 * j], "seam 2");
    }
    expectNear(rest.path[k].points[3], rest.path[(k + 1) % 4].points[0], "joint");
  }
}

TEST(PatchTube, CrossSectionPulsesWithTime) {
  // Same key points, t = pi/2: the bulge scales by k1 = 1.5, the seams by
  // k1 * k2 with k2 = 1 + 0.5 sin(0.75 pi).
  const float t = 1.5707964f;
  RestPath rest;
  RestPath pulsed(t);
  const float k1 = 1.5f;
  const float k2 = 1.0f + 0.5f * std::sin(1.5f * t);
  for (int k = 0; k < kTubeSegments; ++k) {
    for (int j = 0; j < 4; ++j) {
      expectNear(pulsed.path[k].points[j], rest.path[k].points[j], "path unchanged");
      expectNear(pulsed.bulge[k].points[j], k1 * rest.bulge[k].points[j], "bulge");
      expectNear(pulsed.seam[k].points[j], (k1 * k2) * rest.seam[k].points[j], "seam");
    }
  }
}

}  // namespace

namespace {

// The tube turns as one body: B (about y) times A (about z), the opposite
// order of the cube's, about (0, 0, 100).
TEST(PatchTube, AllPatchesShareTheTurnBTimesA) {
  gfx::RecordingContext recording;
  gfx::install(&recording);
  const float t = 1.3f;
  drawPatchTube(t, 0.0f);
  const double a = -0.2 * t;
  const double b = -0.5 * t;
  const double expected[9] = {std::cos(b) * std::cos(a),
                              -std::cos(b) * std::sin(a),
                              -std::sin(b),
                              std::sin(a),
                              std::cos(a),
                              0.0,
                              std::sin(b) * std::cos(a),
                              -std::sin(b) * std::sin(a),
                              std::cos(b)};
  for (const Patch& patch : tubePatches) {
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(patch.orientation.m[k], expected[k], 1e-6) << k;
    EXPECT_EQ(patch.position.x, 0.0f);
    EXPECT_EQ(patch.position.y, 0.0f);
    EXPECT_EQ(patch.position.z, 100.0f);
  }
}

}  // namespace
