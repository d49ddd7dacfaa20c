/*
 * Cuts the render list's triangles to the visible volume in camera space, after lighting and
 * before projection. Six planes are built from the camera's focal and the screen half sizes, and
 * each triangle in state Clip is taken through them in turn, its corners sorted by signed
 * distance. Outside corners slide along their edges onto the plane; where that leaves four
 * corners, a second triangle is appended to the list.
 */
#include "render/device_state.h"
#include "render/frustum.h"

void buildFrustumPlanes(const Camera& camera, FrustumPlanes& out) {
  // Distance from the eye to the screen in pixels: half width 320 and focal 1 give 320, so the
  // right plane keeps x < z and the far plane lies at z = 3200.
  const float e = halfWidth / camera.focal;
  Plane* p = out.planes;
  p[0] = {{0.0f, 0.0f, 1.0f}, 0.0f};
  p[1] = {{-halfWidth, 0.0f, halfWidth * halfWidth / e}, 0.0f};
  p[2] = {{halfWidth, 0.0f, halfWidth * halfWidth / e}, 0.0f};
  p[3] = {{0.0f, halfHeight, halfHeight * halfHeight / e}, 0.0f};
  p[4] = {{0.0f, -halfHeight, halfHeight * halfHeight / e}, 0.0f};
  p[5] = {{0.0f, 0.0f, -1.0f}, kFarFactor * e};
  // The near and far normals are unit length already. The side planes have d = 0, so scaling the
  // normal alone is enough to make their distances comparable with kClipEpsilon.
  for (int i = 1; i <= 4; ++i) p[i].normal.normalize();
}

namespace {

inline float blend(float from, float to, float t) {
  return from + t * (to - from);
}

inline void blendColor(const Color3& from, Color3& to, float t) {
  to.blue = blend(from.blue, to.blue, t);
  to.green = blend(from.green, to.green, t);
  to.red = blend(from.red, to.red, t);
}

enum class Side { Inside, On, Out };

// A distance of exactly +-kClipEpsilon counts as on the plane.
inline Side classify(float s) {
  if (s > kClipEpsilon) return Side::Inside;
  if (s < -kClipEpsilon) return Side::Out;
  return Side::On;
}

}  // namespace

void moveToPlane(const Vertex& anchor, Vertex& moved, float dAnchor, float dMoved) {
  // The distances must differ in sign: 3 and -1 give t = 0.75, three quarters of the way from
  // anchor to moved.
  const float t = dAnchor / (dAnchor - dMoved);
  moved.position.x = blend(anchor.position.x, moved.position.x, t);
  moved.position.y = blend(anchor.position.y, moved.position.y, t);
  moved.position.z = blend(anchor.position.z, moved.position.z, t);
  moved.u = blend(anchor.u, moved.u, t);
  moved.v = blend(anchor.v, moved.v, t);
  blendColor(anchor.diffuse, moved.diffuse, t);
  blendColor(anchor.specular, moved.specular, t);
}

void RenderList::clipToFrustum(const Camera& camera) {
  FrustumPlanes frustum;
  buildFrustumPlanes(camera, frustum);

  // triangleCount is read afresh at every step: triangles appended by a split
  // are taken through all six planes in the same pass.
  for (int32_t index = 0; index < triangleCount; ++index) {
    Triangle& tri = triangles[index];
    if (tri.state != Clip) continue;
    bool discarded = false;
    for (const Plane& plane : frustum.planes) {
      if (discarded) break;  // later planes cannot bring it back
      float dist[3];
      Side side[3];
      int inside = 0, out = 0, on = 0;
      for (int c = 0; c < 3; ++c) {
        dist[c] = dot(plane.normal, tri.corners[c]->position) + plane.d;
        side[c] = classify(dist[c]);
        inside += side[c] == Side::Inside;
        out += side[c] == Side::Out;
        on += side[c] == Side::On;
      }
      // A triangle that merely touches the plane is dropped too.
      if (inside == 0) {
        discarded = true;
      } else if (out == 1 && inside == 2) {
        const int k = side[0] == Side::Out ? 0 : side[1] == Side::Out ? 1 : 2;
        const int n = (k + 1) % 3;
        const int p = (k + 2) % 3;
        if (!hasRoom(3, 1)) {
          // No room for the second piece: leave the triangle undrawn rather
          // than write past the pools.
          discarded = true;
          break;
        }
        Vertex& vk = *tri.corners[k];
        Vertex& a = vertices[vertexCount];
        Vertex& b = vertices[vertexCount + 1];
        Vertex& d = vertices[vertexCount + 2];
        // Copied before vk moves, because a slides from the same outside corner along the other
        // edge. With k = 0 the remaining quad is a, 1, 2, vk: tri keeps vk, 1, 2 and the added
        // triangle takes copies of a, 1, vk, so both wind alike and neither shares a record.
        a = vk;
        b = *tri.corners[n];
        moveToPlane(*tri.corners[p], vk, dist[p], dist[k]);
        d = vk;
        moveToPlane(b, a, dist[n], dist[k]);
        Triangle& added = triangles[triangleCount];
        added.corners[0] = &a;
        added.corners[1] = &b;
        added.corners[2] = &d;
        added.normal = tri.normal;
        added.texture = tri.texture;
        added.state = Clip;
        vertexCount += 3;
        triangleCount += 1;
      } else if (out == 2 && inside == 1) {
        const int in = side[0] == Side::Inside ? 0 : side[1] == Side::Inside ? 1 : 2;
        for (int c = 0; c < 3; ++c) {
          if (c != in) moveToPlane(*tri.corners[in], *tri.corners[c], dist[in], dist[c]);
        }
      } else if (out == 1 && inside == 1 && on == 1) {
        const int in = side[0] == Side::Inside ? 0 : side[1] == Side::Inside ? 1 : 2;
        const int k = side[0] == Side::Out ? 0 : side[1] == Side::Out ? 1 : 2;
        moveToPlane(*tri.corners[in], *tri.corners[k], dist[in], dist[k]);
      }
    }
    // A discarded triangle stays in state Clip, which submit does not draw.
    if (!discarded) tri.state = Visible;
  }
}
