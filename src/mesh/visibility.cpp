#include <vector>

#include "mesh/mesh.h"
#include "render/frustum.h"

namespace {

// transpose(a) * b: element (i, j) is the sum over k of a(k, i) b(k, j).
inline Mat3 transposeTimes(const Mat3& a, const Mat3& b) {
  Mat3 r;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r(i, j) = a(0, i) * b(0, j) + a(1, i) * b(1, j) + a(2, i) * b(2, j);
    }
  }
  return r;
}

// transpose(m) * v, the sums written out column by column.
inline Vec3 transposeTimes(const Mat3& m, const Vec3& v) {
  return {m(0, 0) * v.x + m(1, 0) * v.y + m(2, 0) * v.z,
          m(0, 1) * v.x + m(1, 1) * v.y + m(2, 1) * v.z,
          m(0, 2) * v.x + m(1, 2) * v.y + m(2, 2) * v.z};
}

}  // namespace

void Mesh::classifyBackFaces(const Vec3& eye) {
  const Vec3 objectEye = transposeTimes(orientation, eye - position);
  for (int32_t i = 0; i < triangleCount; ++i) {
    Triangle& t = triangles[i];
    // The eye exactly in the plane (0) counts as facing it.
    const float facing = dot(t.corners[0]->position - objectEye, t.normal);
    t.state = facing > 0.0f ? Culled : Pending;
  }
  for (int32_t i = 0; i < vertexCount; ++i) vertices[i].state = Culled;
  for (int32_t i = 0; i < triangleCount; ++i) {
    Triangle& t = triangles[i];
    if (t.state != Pending) continue;
    for (Vertex* corner : t.corners) corner->state = Pending;
  }
}

void Mesh::classifyFrustum(const Camera& camera) {
  // The planes are carried into object space once, so that each vertex is
  // tested without being transformed.
  const Vec3 origin = toCameraSpace(camera, position);
  const Mat3 q = transposeTimes(orientation, camera.orientation);
  FrustumPlanes frustum;
  buildFrustumPlanes(camera, frustum);
  Plane planes[6];
  for (int p = 0; p < 6; ++p) {
    const Plane& plane = frustum.planes[p];
    planes[p].d = dot(plane.normal, origin) + plane.d;
    planes[p].normal = q * plane.normal;
  }

  for (int32_t i = 0; i < vertexCount; ++i) {
    Vertex& vertex = vertices[i];
    if (vertex.state != Pending) continue;
    vertex.state = Visible;
    for (const Plane& plane : planes) {
      // A vertex exactly on a plane is inside.
      if (dot(plane.normal, vertex.position) + plane.d < 0.0f) {
        vertex.state = Outside;
        break;
      }
    }
  }

  for (int32_t i = 0; i < triangleCount; ++i) {
    Triangle& t = triangles[i];
    if (t.state != Pending) continue;
    int outside = 0;
    for (const Vertex* corner : t.corners)
      outside += corner->state == Outside || corner->state == Clip;
    if (outside == 0) {
      t.state = Visible;
      continue;
    }
    t.state = Clip;
    for (Vertex* corner : t.corners) {
      if (corner->state == Outside) corner->state = Clip;
    }
  }
}

namespace {

// Object space to camera space: rotate, add the mesh position, subtract the
// camera position, rotate into the camera.
inline void emitVertex(const Mesh& mesh, const Camera& camera, const Mat3& normalMatrix,
                       const Vertex& from, Vertex& to) {
  to.position = toCameraSpace(camera, mesh.orientation * from.position + mesh.position);
  to.normal = normalMatrix * from.normal;
  to.u = from.u;
  to.v = from.v;
  to.state = from.state;
}

}  // namespace

void RenderList::addMesh(Mesh& mesh, const Camera& camera) {
  // Worst case: every vertex shared and every triangle a Clip one with
  // three private copies. Without room the mesh is left out of the frame.
  const int64_t worstVertices =
      static_cast<int64_t>(mesh.vertexCount) + 3 * static_cast<int64_t>(mesh.triangleCount);
  if (worstVertices > vertexCapacity - vertexCount || !hasRoom(0, mesh.triangleCount)) return;

  const Mat3 normalMatrix = transposeTimes(camera.orientation, mesh.orientation);

  // Mesh vertex index to render-list vertex index, -1 where no shared vertex
  // was emitted. Kept between calls to spare an allocation per frame; only
  // its contents during one call matter.
  thread_local std::vector<int32_t> map;
  map.assign(static_cast<size_t>(mesh.vertexCount), -1);

  for (int32_t i = 0; i < mesh.vertexCount; ++i) {
    const Vertex& from = mesh.vertices[i];
    if (from.state != Visible) continue;
    emitVertex(mesh, camera, normalMatrix, from, vertices[vertexCount]);
    map[static_cast<size_t>(i)] = vertexCount;
    ++vertexCount;
  }

  for (int32_t i = 0; i < mesh.triangleCount; ++i) {
    const Triangle& from = mesh.triangles[i];
    if (from.state == Visible) {
      int32_t index[3];
      bool mapped = true;
      for (int c = 0; c < 3; ++c) {
        index[c] = map[static_cast<size_t>(from.corners[c] - mesh.vertices)];
        mapped = mapped && index[c] >= 0;
      }
      // A Visible triangle always has Visible corners after classifyFrustum;
      // a mesh not classified this frame must not make references to
      // vertices that were never emitted.
      if (!mapped) continue;
      Triangle& to = triangles[triangleCount];
      for (int c = 0; c < 3; ++c) to.corners[c] = &vertices[index[c]];
      to.texture = mesh.texture;
      to.state = Visible;
      ++triangleCount;
    } else if (from.state == Clip) {
      // Private copies: the clipper moves and splits them in place.
      Triangle& to = triangles[triangleCount];
      for (int c = 0; c < 3; ++c) {
        Vertex& copy = vertices[vertexCount];
        emitVertex(mesh, camera, normalMatrix, *from.corners[c], copy);
        to.corners[c] = &copy;
        ++vertexCount;
      }
      to.texture = mesh.texture;
      to.state = Clip;
      ++triangleCount;
    }
  }
}
