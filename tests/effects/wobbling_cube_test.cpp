// The cube's control points: flat faces at t = 0, and the inner points'
// signs and frequencies face by face.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/wobbling_cube.h"
#include "patch/patch.h"
#include "platform/gfx/recording_device.h"

namespace {

// The cube's six patches are shaped at chosen times and amplitudes, and their control points are
// read back from the shared cubePatches array. Each test first calls the shaping or drawing
// routine, since the array holds whatever the last call left. Together they pin the flat box, the
// direction in which rows and columns run on each face, the swing of the inner points and the
// common rotation.
float coordinate(const Vec3& v, int axis) {
  return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// Face axis and constant of each patch.
struct FaceOf {
  int axis;
  float value;
};
// Axis 0 is x, 1 is y and 2 is z, as in coordinate(). Patches come in opposite pairs, the negative
// side first.
constexpr FaceOf kFaceOf[6] = {{1, -150}, {1, 150}, {0, -150}, {0, 150}, {2, -150}, {2, 150}};

TEST(WobblingCube, FlatBoxAtTimeZero) {
  // At time 0 every sine is 0, so even an amplitude of 1000 must leave the faces flat.
  shapeCubePatches(0.0f, 1000.0f);
  for (int p = 0; p < 6; ++p) {
    SCOPED_TRACE(p);
    for (int i = 0; i < 16; ++i) {
      const Vec3& point = cubePatches[p].controlPoints[i];
      EXPECT_FLOAT_EQ(coordinate(point, kFaceOf[p].axis), kFaceOf[p].value);
      for (int a = 0; a < 3; ++a) {
        // The running coordinates step by 100 from -150 to 150.
        const float c = coordinate(point, a);
        EXPECT_TRUE(c == -150 || c == -50 || c == 50 || c == 150) << c;
      }
    }
  }
}

TEST(WobblingCube, CornersAndRunningAxesPerFace) {
  shapeCubePatches(0.0f, 0.0f);
  // Point 0 (row 0, column 0), point 3 (column 3) and point 12 (row 3).
  const Vec3 expected[6][3] = {
      {{-150, -150, -150}, {150, -150, -150}, {-150, -150, 150}},
      {{-150, 150, 150}, {150, 150, 150}, {-150, 150, -150}},
      {{-150, 150, -150}, {-150, -150, -150}, {-150, 150, 150}},
      {{150, -150, -150}, {150, 150, -150}, {150, -150, 150}},
      {{-150, 150, -150}, {150, 150, -150}, {-150, -150, -150}},
      {{150, 150, 150}, {-150, 150, 150}, {150, -150, 150}},
  };
  // Points are numbered 4 * row + column, so these three corners fix both running directions. On
  // patch 0, going from point 0 to 3 changes x and going to 12 changes z; a mirrored or transposed
  // face would fail.
  const int index[3] = {0, 3, 12};
  for (int p = 0; p < 6; ++p) {
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(testing::Message() << "patch " << p << " point " << index[k]);
      const Vec3& point = cubePatches[p].controlPoints[index[k]];
      EXPECT_FLOAT_EQ(point.x, expected[p][k].x);
      EXPECT_FLOAT_EQ(point.y, expected[p][k].y);
      EXPECT_FLOAT_EQ(point.z, expected[p][k].z);
    }
  }
}

TEST(WobblingCube, InnerPointsSwingWithTheirOwnSignAndFrequency) {
  // Inner points (1,1), (1,2), (2,1), (2,2): the face coordinate is
  // face + sign * amplitude * sin(frequency * t).
  struct Row {
    // The sign acts along the coordinate axis, not outwards: at a positive sine, patch 1 moves out
    // from +150 while patch 3 moves in.
    float sign;
    double frequencies[4];
  };
  const Row rows[6] = {
      {-1, {1.32, 2.32, 1.56, 1.11}}, {+1, {2.39, 1.68, 1.44, 1.33}},
      {-1, {1.38, 2.91, 0.92, 0.44}}, {-1, {2.11, 1.23, 1.44, 1.38}},
      {-1, {1.9, 2.0, 1.33, 1.33}},   {-1, {1.55, 1.2, 3.0, 2.44}},
  };
  // The highest frequency, 3.0, gives an angle of 2.1, below pi, so every sine is positive and the
  // sign alone decides the direction. For the first inner point of patch 0, sin(1.32 * 0.7) is
  // about 0.798, which puts it near -229.8.
  const float t = 0.7f;
  const float amplitude = 100.0f;
  shapeCubePatches(t, amplitude);
  const int inner[4] = {5, 6, 9, 10};
  for (int p = 0; p < 6; ++p) {
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE(testing::Message() << "patch " << p << " inner point " << k);
      const float expected = static_cast<float>(
          kFaceOf[p].value + rows[p].sign * amplitude * std::sin(rows[p].frequencies[k] * t));
      EXPECT_FLOAT_EQ(coordinate(cubePatches[p].controlPoints[inner[k]], kFaceOf[p].axis),
                      expected);
    }
  }
}

}  // namespace

namespace {

// A (about z) times B (about y), the opposite order of the tube's.
TEST(WobblingCube, AllPatchesShareTheTurnATimesB) {
  gfx::RecordingContext recording;
  gfx::install(&recording);
  const float t = 1.3f;
  drawWobblingCube(t, 100.0f, 200.0f);
  const double a = -0.2 * t;
  const double b = -0.5 * t;
  // The elements run row by row. The zero stands at index 7 here; in the order B * A it would be
  // at index 5, so swapped factors cannot pass.
  const double expected[9] = {std::cos(a) * std::cos(b),
                              -std::sin(a),
                              -std::cos(a) * std::sin(b),
                              std::sin(a) * std::cos(b),
                              std::cos(a),
                              -std::sin(a) * std::sin(b),
                              std::sin(b),
                              0.0,
                              std::cos(b)};
  for (const Patch& patch : cubePatches) {
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(patch.orientation.m[k], expected[k], 1e-6) << k;
    // The 200 passed to the draw call must not show up in the patch positions.
    EXPECT_EQ(patch.position.x, 0.0f);
    EXPECT_EQ(patch.position.y, 0.0f);
    EXPECT_EQ(patch.position.z, 0.0f);
  }
}

}  // namespace
