/*
 * Poses a mesh from the current time, refreshes its visibility and vertex normals, and renders it
 * through the shared renderList.
 */
#include "effects/spinning_mesh.h"

#include <cmath>

#include "effects/spin_rates.h"
#include "mesh/mesh.h"
#include "platform/gfx/device.h"
#include "render/light.h"

void drawSpinningMesh(float time, Mesh& mesh, float speed, float distance) {
  // At time 10, raising speed from 1 to 1.1 moves a1 at once from -2 to -2.2 radians.
  const float a1 = kSpinRateSlow * time * speed;
  const float a2 = kSpinRateFast * time * speed;
  mesh.orientation = spinTurnB(a2) * spinTurnA(a1);
  mesh.position = kZero;

  Camera camera;
  camera.position.set(0.0f, 0.0f, -distance);
  camera.orientation = kIdentity;
  camera.focal = 1.0f;

  Light light;
  light.position.set(50.0f, 50.0f, -100.0f);
  light.color = {1.0f, 1.0f, 1.0f};

  // computeVertexNormals skips vertices whose state is neither Visible nor Clip, so both
  // classifications come first.
  mesh.classifyBackFaces(camera.position);
  mesh.classifyFrustum(camera);
  mesh.computeVertexNormals();
  renderList.flags = RenderFlags::ClearTargetAndDepth | RenderFlags::Additive;
  renderList.addMesh(mesh, camera);
  renderList.applyLight(light, 0x404040);
  renderList.clipToFrustum(camera);
  renderList.submit(gfx::context(), gfx::device(), camera);
  renderList.reset();
}
