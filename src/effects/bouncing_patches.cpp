#include "effects/bouncing_patches.h"

#include "patch/patch.h"
#include "platform/gfx/device.h"
#include "render/light.h"

namespace {

inline constexpr float kWall = 10.0f;

// A coordinate past a wall reverses its velocity component; the coordinate
// itself is not pulled back, the reversed step brings it back next time.
inline void bounce(float coordinate, float& velocity) {
  if (coordinate > kWall) velocity = -velocity;
  if (coordinate < -kWall) velocity = -velocity;
}

}  // namespace

void drawBouncingPatches(float /*time*/) {
  Camera camera;
  camera.position.set(0.0f, 0.0f, -5.0f);
  camera.orientation = kIdentity;
  camera.focal = 1.0f;

  Light light;
  light.position.set(50.0f, 50.0f, -500.0f);
  light.color = {1.0f, 0.8f, 0.5f};

  renderList.flags = RenderFlags::Additive | RenderFlags::ClearTargetAndDepth;

  for (int k = 0; k < kBouncingPatchCount; ++k) {
    for (int i = 0; i < 16; ++i) {
      Vec3& c = bouncingPatches[k].controlPoints[i];
      Vec3& v = bouncingVelocities[16 * k + i];
      c += v;
      bounce(c.x, v.x);
      bounce(c.y, v.y);
      bounce(c.z, v.z);
    }
  }

  for (const Patch& patch : bouncingPatches) renderList.addPatch(patch, camera, 16);
  renderList.applyLight(light, 0x202020);
  renderList.clipToFrustum(camera);
  renderList.submit(gfx::context(), gfx::device(), camera);
  renderList.reset();
}
