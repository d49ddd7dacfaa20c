// The six planes of the visible volume in camera space, and the tolerance the
// clipper classifies corners with.
#pragma once

#include "render/render_list.h"

// Inside is where dot(normal, p) + d is positive.
struct Plane {
  Vec3 normal;  // unit length
  float d;
};

// Order: near, right, left, top, bottom, far.
struct FrustumPlanes {
  Plane planes[6];
};

inline constexpr float kClipEpsilon = 0.0001f;
inline constexpr float kFarFactor = 10.0f;

// Planes from the camera's focal and the screen half sizes; nothing else of
// the camera is read. The side planes meet exactly at the screen edges.
void buildFrustumPlanes(const Camera& camera, FrustumPlanes& out);

inline bool onPlane(float s) {
  return -kClipEpsilon < s && s < kClipEpsilon;
}

// Moves `moved` onto the plane along the edge from `anchor` (signed distances
// dAnchor and dMoved): position, u, v, diffuse and specular become the same
// affine blend; normal and state stay. The anchor is never changed.
void moveToPlane(const Vertex& anchor, Vertex& moved, float dAnchor, float dMoved);
