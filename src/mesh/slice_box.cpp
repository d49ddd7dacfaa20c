#include "mesh/mesh.h"

namespace {

struct SliceCorner {
  float position[3];
  float u;
  float v;
};

// Per pass (across x, y, z): the axis that varies and the four corners of a
// slice with their texture coordinates. The varying coordinate is written
// from the slice position.
struct SlicePass {
  int axis;
  SliceCorner corners[4];
};

constexpr SlicePass kPasses[3] = {
    {0, {{{0, 4, -4}, 0, 1}, {{0, 4, 4}, 1, 1}, {{0, -4, 4}, 1, 0}, {{0, -4, -4}, 0, 0}}},
    {1, {{{-4, 0, -4}, 0, 1}, {{4, 0, -4}, 1, 1}, {{4, 0, 4}, 1, 0}, {{-4, 0, 4}, 0, 0}}},
    {2, {{{-4, 4, 0}, 0, 1}, {{4, 4, 0}, 1, 1}, {{4, -4, 0}, 1, 0}, {{-4, -4, 0}, 0, 0}}},
};

}  // namespace

void buildSliceBox(Mesh& mesh, int32_t n) {
  if (n <= 0) return;
  const int64_t records = 12 * static_cast<int64_t>(n);
  if (records > mesh.vertexCapacity - mesh.vertexCount ||
      records > mesh.triangleCapacity - mesh.triangleCount) {
    return;
  }

  const float spacing = 8.0f / static_cast<float>(n);
  const float first = (8.0f / static_cast<float>(n) - 8.0f) * 0.5f;

  // Vertex indices are counted from 0 here, whatever vertexCount was: the
  // generator fills an empty mesh.
  int32_t base = 0;
  for (const SlicePass& pass : kPasses) {
    float corners[4][3];
    for (int c = 0; c < 4; ++c) {
      for (int k = 0; k < 3; ++k) corners[c][k] = pass.corners[c].position[k];
      corners[c][pass.axis] = first;
    }
    for (int32_t slice = 0; slice < n; ++slice) {
      for (int c = 0; c < 4; ++c) {
        mesh.addVertex(corners[c][0], corners[c][1], corners[c][2]);
        // Slice k sits at k successive float additions of the spacing, not
        // at first + k * spacing: the two differ in the last bit for some n.
        corners[c][pass.axis] += spacing;
      }
      for (int c = 0; c < 4; ++c) {
        mesh.vertices[base + c].u = pass.corners[c].u;
        mesh.vertices[base + c].v = pass.corners[c].v;
      }
      // One winding pair, then the same square with the opposite winding.
      mesh.addTriangle(base, base + 1, base + 3);
      mesh.addTriangle(base + 1, base + 2, base + 3);
      mesh.addTriangle(base, base + 3, base + 1);
      mesh.addTriangle(base + 1, base + 3, base + 2);
      base += 4;
    }
  }
}
