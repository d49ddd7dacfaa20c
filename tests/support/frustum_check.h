// The tests' camera, and checks of clipped geometry against its six frustum
// planes.
#pragma once

#include <gtest/gtest.h>

#include "render/frustum.h"

// A camera at (x, y, z) looking down +z, with focal length 1.
inline Camera cameraAt(float x, float y, float z) {
  Camera camera;
  camera.position = {x, y, z};
  camera.orientation = kIdentity;
  camera.focal = 1.0f;
  return camera;
}

// p lies inside every plane, or outside by no more than `tolerance`.
inline bool insideFrustum(const FrustumPlanes& frustum, const Vec3& p, float tolerance) {
  for (const Plane& plane : frustum.planes) {
    if (dot(plane.normal, p) + plane.d < -tolerance) return false;
  }
  return true;
}

inline bool insideFrustum(const Camera& camera, const Vec3& p, float tolerance) {
  FrustumPlanes frustum;
  buildFrustumPlanes(camera, frustum);
  return insideFrustum(frustum, p, tolerance);
}

// Every Visible triangle of the list has all three corners inside the
// camera's frustum (within `tolerance`); `visible` receives how many there are.
inline testing::AssertionResult visibleTrianglesInsideFrustum(const RenderList& list,
                                                              const Camera& camera, float tolerance,
                                                              int* visible) {
  FrustumPlanes frustum;
  buildFrustumPlanes(camera, frustum);
  *visible = 0;
  for (int32_t t = 0; t < list.triangleCount; ++t) {
    const Triangle& tri = list.triangles[t];
    if (tri.state != Visible) continue;
    ++*visible;
    for (const Vertex* corner : tri.corners) {
      if (!insideFrustum(frustum, corner->position, tolerance)) {
        return testing::AssertionFailure()
               << "triangle " << t << " has a corner outside at (" << corner->position.x << ", "
               << corner->position.y << ", " << corner->position.z << ")";
      }
    }
  }
  return testing::AssertionSuccess();
}
