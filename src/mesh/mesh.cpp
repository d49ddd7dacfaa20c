#include "mesh/mesh.h"

#include <cstddef>

Mesh::Mesh(int32_t vertexCapacity_, int32_t triangleCapacity_)
    : vertices(new Vertex[static_cast<size_t>(vertexCapacity_)]()),
      triangles(new Triangle[static_cast<size_t>(triangleCapacity_)]()),
      adjacency(new AdjacencyList[static_cast<size_t>(vertexCapacity_)]()),
      orientation(),
      position(),
      vertexCount(0),
      triangleCount(0),
      vertexCapacity(vertexCapacity_),
      triangleCapacity(triangleCapacity_),
      texture(0) {}

Mesh::~Mesh() {
  delete[] vertices;
  delete[] triangles;
  delete[] adjacency;
}

void Mesh::addVertex(float x, float y, float z) {
  vertices[vertexCount].position.set(x, y, z);
  ++vertexCount;
}

void Mesh::addTriangle(int32_t a, int32_t b, int32_t c) {
  Triangle& t = triangles[triangleCount];
  t.corners[0] = &vertices[a];
  t.corners[1] = &vertices[b];
  t.corners[2] = &vertices[c];
  ++triangleCount;
}

void Mesh::computeFaceNormals() {
  for (int32_t i = 0; i < triangleCount; ++i) {
    Triangle& t = triangles[i];
    const Vec3& a = t.corners[0]->position;
    const Vec3 p = t.corners[1]->position - a;
    const Vec3 q = t.corners[2]->position - a;
    t.normal = cross(p, q);
    t.normal.normalize();
  }
}

namespace {

// Exact float comparison on purpose: only bit-identical orientations (up to
// the sign of zero) share a slot.
inline bool sameOrOpposite(const Vec3& a, const Vec3& b) {
  return (a.x == b.x && a.y == b.y && a.z == b.z) || (a.x == -b.x && a.y == -b.y && a.z == -b.z);
}

}  // namespace

void Mesh::buildAdjacency() {
  computeFaceNormals();

  // Each triangle is listed at most once per distinct corner, so three nodes
  // per triangle are enough.
  std::unique_ptr<AdjacencyNode[]> block(new AdjacencyNode[3 * static_cast<size_t>(triangleCount)]);
  AdjacencyNode* nextNode = block.get();
  // The distinct orientations met at one vertex; sized by the triangle count
  // so that no vertex can run out of slots.
  std::vector<Vec3> seen(static_cast<size_t>(triangleCount));

  for (int32_t i = 0; i < vertexCount; ++i) {
    const Vertex* vertex = &vertices[i];
    AdjacencyList& list = adjacency[i];
    int32_t k = 0;
    for (int32_t ti = 0; ti < triangleCount; ++ti) {
      Triangle& t = triangles[ti];
      if (t.corners[0] != vertex && t.corners[1] != vertex && t.corners[2] != vertex) continue;
      bool duplicate = false;
      for (int32_t j = 0; j < k && !duplicate; ++j) duplicate = sameOrOpposite(t.normal, seen[j]);
      if (duplicate) continue;
      seen[k++] = t.normal;
      AdjacencyNode* node = nextNode++;
      node->triangle = &t;
      node->next = nullptr;
      if (list.first == nullptr) {
        list.first = node;
        list.cursor = node;
      } else {
        list.last->next = node;
      }
      list.last = node;
    }
  }
  nodeBlocks_.push_back(std::move(block));
}

void Mesh::computeVertexNormals() {
  for (int32_t i = 0; i < vertexCount; ++i) {
    Vertex& vertex = vertices[i];
    if (vertex.state != Visible && vertex.state != Clip) continue;
    AdjacencyList& list = adjacency[i];
    Vec3 sum = kZero;
    for (list.cursor = list.first; list.cursor != nullptr; list.cursor = list.cursor->next) {
      sum += list.cursor->triangle->normal;
    }
    // An empty list leaves the zero sum, and normalize leaves zero alone.
    vertex.normal = sum.normalize();
  }
}
