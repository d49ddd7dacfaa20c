// The render list: the frame's working set of geometry, and the records that
// travel through the pipeline (emit -> light -> clip -> submit -> reset).
//
// Appending protocol of every writer (the emitters and the clipper): write the
// record at index vertexCount / triangleCount, then increment the count. A
// writer sets every field later stages read: position, normal, u, v and state
// of a vertex; corners, texture and state of a triangle.
//
// Invariant: a triangle in state Clip owns its three vertex records; no other
// triangle refers to them, because the clipper moves them in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/math.h"

namespace gfx {
class Context;
class Device;
}  // namespace gfx

// Channels in the byte order of a packed 0xAARRGGBB colour from the lowest
// byte up: submission packs `blue` into the lowest byte.
struct Color3 {
  float blue;
  float green;
  float red;
};
static_assert(sizeof(Color3) == 12);

enum ElementState : int32_t {
  Visible = 0,
  Pending = 1,
  Outside = 2,
  Culled = 4,
  Clip = 8,
};

struct Vertex {
  Vec3 position;  // camera space in the render list, object space in a mesh
  Vec3 normal;    // unit length, same space as position
  float u;
  float v;
  Color3 diffuse;   // written only by lighting
  Color3 specular;  // written only by specular lighting
  int32_t state = Pending;
};
static_assert(sizeof(Vertex) == 15 * 4);

struct Triangle {
  // Direct references into the vertex pool of the same container; the pools
  // never move.
  Vertex* corners[3];
  Vec3 normal;
  int32_t texture;  // index into the texture table
  int32_t state = Pending;
};
// The references, then the 32-bit words as listed, packed without gaps.
static_assert(offsetof(Triangle, normal) == 3 * sizeof(Vertex*));
static_assert(offsetof(Triangle, state) == 3 * sizeof(Vertex*) + 4 * 4);
static_assert(sizeof(Triangle) <= 3 * sizeof(Vertex*) + 5 * 4 + alignof(Vertex*));

namespace RenderFlags {
inline constexpr uint32_t Additive = 0x02;
inline constexpr uint32_t ClearTargetAndDepth = 0x08;
inline constexpr uint32_t Specular = 0x10;
inline constexpr uint32_t ClearTarget = 0x40;
inline constexpr uint32_t ClearDepth = 0x80;
}  // namespace RenderFlags

// A world point p is at camera-space point transpose(orientation) (p - position):
// x right, y down the screen, z forward (the depth).
struct Camera {
  Vec3 position;
  Mat3 orientation;  // columns: the camera's right, down and forward axes in world space
  float focal;       // tangent of half the horizontal field of view
};

// World point to camera space, with the sums of the transposed product
// written out.
inline Vec3 toCameraSpace(const Camera& camera, const Vec3& world) {
  const Vec3 d = world - camera.position;
  const Mat3& r = camera.orientation;
  return {r.m[0] * d.x + r.m[3] * d.y + r.m[6] * d.z, r.m[1] * d.x + r.m[4] * d.y + r.m[7] * d.z,
          r.m[2] * d.x + r.m[5] * d.y + r.m[8] * d.z};
}

struct Light;
struct Patch;
class Mesh;

class RenderList {
 public:
  // Allocates both pools; every record starts in state Pending (the other
  // fields zero). Does not touch `flags`.
  RenderList(int32_t vertexCapacity, int32_t triangleCapacity);
  ~RenderList();
  RenderList(const RenderList&) = delete;
  RenderList& operator=(const RenderList&) = delete;

  // Empties the list; records keep their contents and `flags` its value.
  void reset() {
    vertexCount = 0;
    triangleCount = 0;
  }

  // Room for `vertices` more vertices and `triangles` more triangles. Writers
  // that would pass a capacity append nothing instead (the clipper leaves the
  // triangle undrawn), so no frame can write outside the pools.
  bool hasRoom(int32_t vertices, int32_t triangles) const {
    return vertices <= vertexCapacity - vertexCount &&
           triangles <= triangleCapacity - triangleCount;
  }

  // Emitters (patch tessellation, mesh emission).
  void addPatch(const Patch& patch, const Camera& camera, int32_t steps);
  void addMesh(Mesh& mesh, const Camera& camera);

  // Lights vertices in state Visible or Clip; `ambient` is 0x00RRGGBB.
  void applyLight(const Light& light, uint32_t ambient);
  void applyLightSpecular(const Light& light, const Camera& camera, uint32_t ambient);

  // Cuts every Clip triangle against the camera's frustum; survivors become
  // Visible. May append vertices and triangles.
  void clipToFrustum(const Camera& camera);

  // Projects, packs and draws the Visible triangles, texture by texture.
  // Returns what the device's endScene returned.
  int32_t submit(gfx::Context& context, gfx::Device& device, const Camera& camera);

  Vertex* vertices;
  Triangle* triangles;
  int32_t vertexCount;
  int32_t triangleCount;
  int32_t vertexCapacity;
  int32_t triangleCapacity;
  uint32_t flags;
};

inline constexpr int32_t kRenderListVertices = 50000;
inline constexpr int32_t kRenderListTriangles = 10000;

extern RenderList renderList;
