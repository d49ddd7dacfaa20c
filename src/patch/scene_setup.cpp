#include "patch/scene_setup.h"

#include "mesh/mesh.h"
#include "patch/patch.h"

gfx::VertexBuffer* overlayVertexBuffer = nullptr;
Vec3 bouncingVelocities[16 * kBouncingPatchCount];
constinit RandomGenerator sceneRandom = {1};

namespace {

// Control points in [-10, 10), velocities in [-0.1, 0.1) world units per
// frame; each value is computed in double precision, then stored as a float.
constexpr double kPointScale = 20.0 / 32768.0;
constexpr double kVelocityScale = 0.2 / 32768.0;

inline float randomValue(double scale, double offset) {
  return static_cast<float>(sceneRandom.next() * scale - offset);
}

}  // namespace

void setUpSceneObjects() {
  // Nothing checks the result: the overlays that need the buffer test it.
  overlayVertexBuffer =
      gfx::device().createVertexBuffer(gfx::kVertexBufferWriteOnly, gfx::kFvfTLVertex, 100, 0);

  // The draws are taken in this exact order (three for the point, three for
  // its velocity): the shapes depend on it.
  for (int k = 0; k < kBouncingPatchCount; ++k) {
    Patch& patch = bouncingPatches[k];
    patch.position = kZero;
    patch.orientation = kIdentity;
    patch.texture = k;
    for (int i = 0; i < 16; ++i) {
      Vec3& point = patch.controlPoints[i];
      point.x = randomValue(kPointScale, 10.0);
      point.y = randomValue(kPointScale, 10.0);
      point.z = randomValue(kPointScale, 10.0);
      Vec3& velocity = bouncingVelocities[16 * k + i];
      velocity.x = randomValue(kVelocityScale, 0.1);
      velocity.y = randomValue(kVelocityScale, 0.1);
      velocity.z = randomValue(kVelocityScale, 0.1);
    }
  }

  buildSliceBox(coarseSliceBox, 8);
  coarseSliceBox.texture = 4;
  coarseSliceBox.computeFaceNormals();
  coarseSliceBox.buildAdjacency();

  for (Patch& patch : tubePatches) patch.texture = 6;
  for (Patch& patch : cubePatches) patch.texture = 8;
}
