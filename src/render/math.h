// Single-precision vectors and 3 x 3 matrices: every position, normal and
// direction of the pipeline is a Vec3, every rotation a Mat3.
//
// Neither type initialises itself: a default-constructed value holds whatever
// its storage held (static instances are zero). Mat3 is stored row by row,
// element (r, c) at 3r + c, and `M * v` dots each row with v.
#pragma once

#include <cmath>

struct Vec3 {
  float x;
  float y;
  float z;

  Vec3& set(float nx, float ny, float nz) {
    x = nx;
    y = ny;
    z = nz;
    return *this;
  }
  Vec3& operator+=(const Vec3& b) {
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
  }
  // Scales to unit length. A zero vector is left unchanged (it has no
  // direction, and a division by zero would spread NaN through the frame).
  Vec3& normalize() {
    const float lengthSquared = x * x + y * y + z * z;
    if (lengthSquared > 0.0f) {
      const float inverse = 1.0f / std::sqrt(lengthSquared);
      x *= inverse;
      y *= inverse;
      z *= inverse;
    }
    return *this;
  }
};
static_assert(sizeof(Vec3) == 12);

inline Vec3 operator+(const Vec3& a, const Vec3& b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(const Vec3& a, const Vec3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator*(const Vec3& v, float s) {
  return {s * v.x, s * v.y, s * v.z};
}
inline Vec3 operator*(float s, const Vec3& v) {
  return {s * v.x, s * v.y, s * v.z};
}
inline float dot(const Vec3& a, const Vec3& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

struct Mat3 {
  float m[9];

  Mat3& set(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21,
            float m22) {
    m[0] = m00;
    m[1] = m01;
    m[2] = m02;
    m[3] = m10;
    m[4] = m11;
    m[5] = m12;
    m[6] = m20;
    m[7] = m21;
    m[8] = m22;
    return *this;
  }
  float operator()(int r, int c) const { return m[3 * r + c]; }
  float& operator()(int r, int c) { return m[3 * r + c]; }
};
static_assert(sizeof(Mat3) == 36);

inline Vec3 operator*(const Mat3& a, const Vec3& v) {
  return {a.m[0] * v.x + a.m[1] * v.y + a.m[2] * v.z, a.m[3] * v.x + a.m[4] * v.y + a.m[5] * v.z,
          a.m[6] * v.x + a.m[7] * v.y + a.m[8] * v.z};
}

inline Mat3 operator*(const Mat3& a, const Mat3& b) {
  Mat3 r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r.m[3 * i + j] =
          a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j] + a.m[3 * i + 2] * b.m[6 + j];
    }
  }
  return r;
}

inline float maxZero(float x) {
  return x >= 0.0f ? x : 0.0f;
}
inline float minOne(float x) {
  return x > 1.0f ? 1.0f : x;
}

extern const Vec3 kZero;
extern const Vec3 kUnitX;
extern const Vec3 kUnitY;
extern const Vec3 kUnitZ;
extern const Vec3 kOnes;
extern const Mat3 kIdentity;
