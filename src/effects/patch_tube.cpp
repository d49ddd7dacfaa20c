/*
 * Shapes a closed tube anew on each call and renders it. tubeKeyPoints places the corners of the
 * loop, buildTubePath turns them into path curves with cross-section offsets, and fillTubePatches
 * combines the two into tubePatches. drawPatchTube runs these steps in that order on stack arrays,
 * then feeds the patches through the shared renderList, which it resets at the end.
 */
#include "effects/patch_tube.h"

#include <cmath>

#include "effects/spin_rates.h"
#include "patch/patch.h"
#include "platform/gfx/device.h"
#include "render/light.h"

namespace {

inline constexpr float kHandleFactor = 0.4f;

inline float length(const Vec3& v) {
  return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

inline Vec3 unit(Vec3 v) {
  return v.normalize();
}

// Slides `start` along `direction` until it reaches the plane through
// `target` perpendicular to `normal`; returns the offset of that point from
// `target`.
inline Vec3 slideOffset(const Vec3& start, const Vec3& direction, const Vec3& target,
                        const Vec3& normal) {
  // Solves dot(start + lambda * direction - target, normal) = 0. With start (1, 2, 0), direction
  // (2, 0, 0), target (5, 0, 0) and normal (1, 0, 0), lambda is 2, the point (5, 2, 0) and the
  // offset (0, 2, 0). The direction must not be perpendicular to the normal, or the divisor is
  // zero.
  const float lambda = (dot(target, normal) - dot(start, normal)) / dot(direction, normal);
  return (start + lambda * direction) - target;
}

}  // namespace

void tubeKeyPoints(float time, float phase, Vec3 keyPoints[kTubeSegments]) {
  const double t = time;
  const double p = phase;
  keyPoints[0].set(-50.0f, static_cast<float>(50.0 * std::sin(time + phase)), -50.0f);
  keyPoints[1].set(static_cast<float>(50.0 - 30.0 * std::sin(1.4 * t + p)),
                   static_cast<float>(-50.0 * std::sin(0.7 * t + p)), -50.0f);
  keyPoints[2].set(50.0f, static_cast<float>(30.0 * std::sin(1.3 * t + p)), 50.0f);
  keyPoints[3].set(-50.0f, static_cast<float>(40.0 * std::sin(0.9 * t + p)),
                   static_cast<float>(50.0 + 20.0 * std::sin(0.3 * t + p)));
}

void buildTubePath(int32_t count, float time, const Vec3* keyPoints, TubeSegment* pathSegments,
                   TubeSegment* bulgeOffsets, TubeSegment* seamOffsets) {
  const float k1 = static_cast<float>(1.0 + 0.5 * std::sin(static_cast<double>(time)));
  const float k2 = static_cast<float>(1.0 + 0.5 * std::sin(1.5 * time));
  // Masking with 3 closes the loop: for k = 3, k + 1 gives K0, and k + 3 gives K2, the key before
  // K3.
  const auto key = [keyPoints](int32_t i) -> const Vec3& { return keyPoints[i & 3]; };

  for (int32_t k = 0; k < count; ++k) {
    const Vec3& from = key(k);
    const Vec3& to = key(k + 1);
    const float r = kHandleFactor * length(from - to);
    // Tangents run parallel to the line between the neighbouring keys. At K1, segment 0 arrives
    // along K2 - K0 and segment 1 leaves along it too, so the path has no kink there.
    const Vec3 s = unit(to - key(k + 3));    // path direction at K(k)
    const Vec3 e = unit(from - key(k + 2));  // reversed path direction at K(k + 1)

    Vec3* c = pathSegments[k].points;
    c[0] = from;
    c[1] = from + r * s;
    c[2] = to + r * e;
    c[3] = to;

    // u is perpendicular to both end tangents and serves both ends. As e points backwards,
    // cross(u, e) equals the forward direction crossed with u, which keeps b on the same side at
    // both ends.
    const Vec3 u = cross(e, k1 * s);
    Vec3* a = bulgeOffsets[k].points;
    Vec3* b = seamOffsets[k].points;
    a[0] = u;
    a[3] = u;
    b[0] = cross(s, k2 * u);
    b[3] = cross(u, k2 * e);

    // Interior offsets of both families: C1's from the start, C2's from the end.
    const Vec3 startDirection = c[1] - c[0];
    const Vec3 startNormal = c[2] - c[0];
    const Vec3 endDirection = c[2] - c[3];
    const Vec3 endNormal = c[1] - c[3];
    // Needs o[0] and o[3] from above. Sliding along the path tangent keeps the step from row 0 to
    // row 1 of the finished patches parallel to C1 - C0, and likewise at the other end.
    for (Vec3* o : {a, b}) {
      o[1] = slideOffset(c[0] + o[0], startDirection, c[1], startNormal);
      o[2] = slideOffset(c[3] + o[3], endDirection, c[2], endNormal);
    }
  }
}

void fillTubePatches(int32_t count, float radius, const TubeSegment* pathSegments,
                     const TubeSegment* bulgeOffsets, const TubeSegment* seamOffsets,
                     Patch* patches) {
  for (int32_t k = 0; k < count; ++k) {
    Vec3* first = patches[2 * k].controlPoints;
    Vec3* second = patches[2 * k + 1].controlPoints;
    // Each row is a cubic across half the cross-section. Its middle lies 0.75 * radius * a from c,
    // since (3 + 3) / 8 = 0.75 and the b terms cancel. The second patch starts where the first
    // ends and leaves that seam in the same direction, so the halves join smoothly.
    for (int j = 0; j < 4; ++j) {
      const Vec3& c = pathSegments[k].points[j];
      const Vec3& a = bulgeOffsets[k].points[j];
      const Vec3& b = seamOffsets[k].points[j];
      first[4 * j + 0] = c + radius * b;
      first[4 * j + 1] = c + radius * (b - a);
      first[4 * j + 2] = c - radius * (a + b);
      first[4 * j + 3] = c - radius * b;
      second[4 * j + 0] = c - radius * b;
      second[4 * j + 1] = c - radius * (b - a);
      second[4 * j + 2] = c + radius * (a + b);
      second[4 * j + 3] = c + radius * b;
    }
  }
}

void drawPatchTube(float time, float phase) {
  const float alpha = kSpinRateSlow * time;
  const float beta = kSpinRateFast * time;
  const Mat3 orientation = spinTurnB(beta) * spinTurnA(alpha);
  for (Patch& patch : tubePatches) {
    patch.orientation = orientation;
    patch.position.set(0.0f, 0.0f, 100.0f);
  }

  Camera camera;
  camera.position.set(0.0f, 0.0f, -80.0f);
  camera.orientation = kIdentity;
  camera.focal = 1.0f;

  Light light;
  light.position.set(50.0f, 50.0f, -500.0f);
  light.color = {1.0f, 0.8f, 0.5f};

  Vec3 keyPoints[kTubeSegments];
  TubeSegment pathSegments[kTubeSegments];
  TubeSegment bulgeOffsets[kTubeSegments];
  TubeSegment seamOffsets[kTubeSegments];
  tubeKeyPoints(time, phase, keyPoints);
  buildTubePath(kTubeSegments, time, keyPoints, pathSegments, bulgeOffsets, seamOffsets);
  fillTubePatches(kTubeSegments, kTubeRadius, pathSegments, bulgeOffsets, seamOffsets, tubePatches);

  for (const Patch& patch : tubePatches) renderList.addPatch(patch, camera, 8);
  // The target is not cleared, so the tube appears over the picture already there.
  renderList.flags = RenderFlags::ClearDepth | RenderFlags::Specular;
  renderList.applyLightSpecular(light, camera, 0x202020);
  renderList.clipToFrustum(camera);
  renderList.submit(gfx::context(), gfx::device(), camera);
  renderList.reset();
}
