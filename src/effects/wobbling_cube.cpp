#include "effects/wobbling_cube.h"

#include <cmath>

#include "effects/spin_rates.h"
#include "patch/patch.h"
#include "platform/gfx/device.h"
#include "render/light.h"

namespace {

inline constexpr float kHalfEdge = 150.0f;
inline constexpr float kSpacing = 100.0f;

// One face: where its border points lie and how its inner points move. A
// point (i, j) has the running coordinates base + step * i or j on two axes
// and the face coordinate on the third; the inner points (i, j in 1..2, in
// the order (1,1), (1,2), (2,1), (2,2)) take face + sign * amplitude *
// sin(frequency * time) instead.
struct Face {
  int faceAxis;    // 0 x, 1 y, 2 z
  float face;      // the face's constant coordinate
  int columnAxis;  // the axis that follows j
  float columnBase;
  float columnStep;
  int rowAxis;  // the axis that follows i
  float rowBase;
  float rowStep;
  double sign;
  double frequencies[4];
};

// Signs and frequencies as the faces have always had them, repeats included:
// faces 0, 1, 2 and 4 bulge outward for positive sines, 3 and 5 inward.
const Face kFaces[kCubePatchCount] = {
    {1,
     -kHalfEdge,
     0,
     -kHalfEdge,
     kSpacing,
     2,
     -kHalfEdge,
     kSpacing,
     -1.0,
     {1.32, 2.32, 1.56, 1.11}},
    {1, kHalfEdge, 0, -kHalfEdge, kSpacing, 2, kHalfEdge, -kSpacing, 1.0, {2.39, 1.68, 1.44, 1.33}},
    {0,
     -kHalfEdge,
     1,
     kHalfEdge,
     -kSpacing,
     2,
     -kHalfEdge,
     kSpacing,
     -1.0,
     {1.38, 2.91, 0.92, 0.44}},
    {0,
     kHalfEdge,
     1,
     -kHalfEdge,
     kSpacing,
     2,
     -kHalfEdge,
     kSpacing,
     -1.0,
     {2.11, 1.23, 1.44, 1.38}},
    {2, -kHalfEdge, 0, -kHalfEdge, kSpacing, 1, kHalfEdge, -kSpacing, -1.0, {1.9, 2.0, 1.33, 1.33}},
    {2, kHalfEdge, 0, kHalfEdge, -kSpacing, 1, kHalfEdge, -kSpacing, -1.0, {1.55, 1.2, 3.0, 2.44}},
};

inline float& axis(Vec3& v, int index) {
  return index == 0 ? v.x : index == 1 ? v.y : v.z;
}

}  // namespace

void shapeCubePatches(float time, float amplitude) {
  for (int p = 0; p < kCubePatchCount; ++p) {
    const Face& f = kFaces[p];
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        Vec3& point = cubePatches[p].controlPoints[4 * i + j];
        axis(point, f.columnAxis) = f.columnBase + f.columnStep * static_cast<float>(j);
        axis(point, f.rowAxis) = f.rowBase + f.rowStep * static_cast<float>(i);
        float coordinate = f.face;
        if (i >= 1 && i <= 2 && j >= 1 && j <= 2) {
          const double frequency = f.frequencies[2 * (i - 1) + (j - 1)];
          const double swing = static_cast<double>(amplitude) * std::sin(frequency * time);
          coordinate = static_cast<float>(f.face + f.sign * swing);
        }
        axis(point, f.faceAxis) = coordinate;
      }
    }
  }
}

void drawWobblingCube(float time, float amplitude, float distance) {
  shapeCubePatches(time, amplitude);

  // The opposite product order of the tube's: A (about z) times B.
  const float alpha = kSpinRateSlow * time;
  const float beta = kSpinRateFast * time;
  const Mat3 orientation = spinTurnA(alpha) * spinTurnB(beta);
  for (Patch& patch : cubePatches) {
    patch.orientation = orientation;
    patch.position = kZero;
  }

  Camera camera;
  camera.position.set(0.0f, 0.0f, -distance);
  camera.orientation = kIdentity;
  camera.focal = 1.0f;

  Light light;
  light.position.set(200.0f, 200.0f, -400.0f);
  light.color = {1.0f, 0.8f, 0.5f};

  renderList.flags = RenderFlags::ClearDepth | RenderFlags::Specular;
  for (const Patch& patch : cubePatches) renderList.addPatch(patch, camera, 12);
  renderList.applyLightSpecular(light, camera, 0x202020);
  renderList.clipToFrustum(camera);
  renderList.submit(gfx::context(), gfx::device(), camera);
  renderList.reset();
}
