/*
 * Checks the vector and matrix helpers against values that can be worked out by hand. The two
 * rotation builders supply matrices that do not commute, which lets the product test notice
 * swapped operands as well as wrong elements.
 */
#include <gtest/gtest.h>

#include "render/math.h"

namespace {

void expectVec(const Vec3& v, float x, float y, float z) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
}

// The nine values are given row by row; the first column (cos, sin, 0) is the image of the x axis.
Mat3 rotationZ(float a) {
  Mat3 m;
  return m.set(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1);
}
Mat3 rotationY(float a) {
  Mat3 m;
  return m.set(std::cos(a), 0, -std::sin(a), 0, 1, 0, std::sin(a), 0, std::cos(a));
}

TEST(Math, CrossProductIsRightHandedAndAntisymmetric) {
  expectVec(cross(kUnitX, kUnitY), 0, 0, 1);
  expectVec(cross(kUnitY, kUnitX), 0, 0, -1);
}

TEST(Math, NormalizeScalesToUnitLengthAndLeavesZeroAlone) {
  Vec3 v{3, 4, 0};
  expectVec(v.normalize(), 0.6f, 0.8f, 0.0f);
  Vec3 zero = kZero;
  // Dividing by the zero length would give NaN, which fails this comparison.
  expectVec(zero.normalize(), 0, 0, 0);
}

TEST(Math, VectorArithmetic) {
  expectVec(Vec3{1, 2, 3} - Vec3{3, 2, 1}, -2, 0, 2);
  expectVec(Vec3{1, 2, 3} + Vec3{3, 2, 1}, 4, 4, 4);
  expectVec(2.0f * Vec3{1, 2, 3}, 2, 4, 6);
  expectVec(Vec3{1, 2, 3} * 2.0f, 2, 4, 6);
  // 4 - 10 + 18 = 12; the negative term shows that signs survive the sum.
  EXPECT_FLOAT_EQ(dot(Vec3{1, 2, 3}, Vec3{4, -5, 6}), 12.0f);
  Vec3 a{1, 1, 1};
  expectVec(a += Vec3{1, 2, 3}, 2, 3, 4);
}

TEST(Math, MatrixProductsKeepIdentityAndOrder) {
  const Mat3 a = rotationZ(0.3f);
  const Mat3 b = rotationY(0.7f);
  // Identity products alone would still pass with the operands swapped, hence the a * b against b
  // * a comparison below.
  const Mat3 ib = kIdentity * b;
  const Mat3 bi = b * kIdentity;
  for (int i = 0; i < 9; ++i) {
    EXPECT_FLOAT_EQ(ib.m[i], b.m[i]);
    EXPECT_FLOAT_EQ(bi.m[i], b.m[i]);
  }
  const Mat3 ab = a * b;
  const Mat3 ba = b * a;
  float difference = 0;
  for (int i = 0; i < 9; ++i) difference += std::fabs(ab.m[i] - ba.m[i]);
  // For these angles the absolute differences add up to about 0.58, well clear of rounding error.
  EXPECT_GT(difference, 0.1f);
  // Rows dot the vector: the first row of a z-rotation maps x to cos.
  expectVec(a * kUnitX, std::cos(0.3f), std::sin(0.3f), 0);
}

TEST(Math, Clamps) {
  // Each clamp is one-sided and returns either its input or the bound, so exact comparison is
  // right here.
  EXPECT_EQ(maxZero(-0.5f), 0.0f);
  EXPECT_EQ(maxZero(0.0f), 0.0f);
  EXPECT_EQ(maxZero(0.25f), 0.25f);
  EXPECT_EQ(minOne(1.5f), 1.0f);
  EXPECT_EQ(minOne(1.0f), 1.0f);
  EXPECT_EQ(minOne(0.5f), 0.5f);
}

}  // namespace
