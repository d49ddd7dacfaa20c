/*
 * Checks how a Mesh turns raw vertices and triangles into face normals, adjacency lists and vertex
 * normals, and how buildSliceBox fills one with a lattice of square slices. The vertex normal
 * tests follow one order: add vertices, add triangles by index, call buildAdjacency, give the
 * vertices a state, then call computeVertexNormals. buildAdjacency also leaves the face normals
 * filled, so these tests read them without calling computeFaceNormals. Each test builds its own
 * meshes, so nothing carries over between tests.
 */
#include <gtest/gtest.h>

#include <vector>

#include "mesh/mesh.h"

namespace {

// Follows the next pointers from first, so the result keeps list order and is empty when first is
// null.
std::vector<const Triangle*> listed(Mesh& mesh, int32_t vertex) {
  std::vector<const Triangle*> out;
  for (const AdjacencyNode* node = mesh.adjacency[vertex].first; node; node = node->next) {
    out.push_back(node->triangle);
  }
  return out;
}

// Takes the place of the classification passes: computeVertexNormals goes by these states to
// decide which vertices get a normal.
void setAllVertexStates(Mesh& mesh, int32_t state) {
  for (int32_t i = 0; i < mesh.vertexCount; ++i) mesh.vertices[i].state = state;
}

void expectVec(const Vec3& v, float x, float y, float z) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
}

TEST(Mesh, ConstructionGivesEmptyPendingRecords) {
  Mesh mesh(5, 7);
  EXPECT_EQ(mesh.vertexCount, 0);
  EXPECT_EQ(mesh.triangleCount, 0);
  EXPECT_EQ(mesh.vertexCapacity, 5);
  EXPECT_EQ(mesh.triangleCapacity, 7);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(mesh.vertices[i].state, Pending);
    EXPECT_EQ(mesh.adjacency[i].first, nullptr);
  }
  for (int i = 0; i < 7; ++i) EXPECT_EQ(mesh.triangles[i].state, Pending);
}

TEST(Mesh, FaceNormalFollowsTheWinding) {
  Mesh mesh(3, 2);
  mesh.addVertex(0, 0, 0);
  mesh.addVertex(2, 0, 0);
  mesh.addVertex(0, 3, 0);
  mesh.addTriangle(0, 1, 2);
  // The same corners with the last two swapped. (2, 0, 0) x (0, 3, 0) is (0, 0, 6), which
  // normalizes to (0, 0, 1); the swap negates it.
  mesh.addTriangle(0, 2, 1);
  mesh.computeFaceNormals();
  expectVec(mesh.triangles[0].normal, 0, 0, 1);
  expectVec(mesh.triangles[1].normal, 0, 0, -1);
  EXPECT_EQ(mesh.triangles[0].corners[1], &mesh.vertices[1]);
}

TEST(Mesh, ReverseWoundTwinIsListedOnce) {
  Mesh mesh(4, 2);
  mesh.addVertex(0, 0, 0);
  mesh.addVertex(1, 0, 0);
  mesh.addVertex(0, 1, 1);
  mesh.addVertex(9, 9, 9);  // used by no triangle
  mesh.addTriangle(0, 1, 2);
  mesh.addTriangle(0, 2, 1);
  mesh.buildAdjacency();
  for (int32_t v = 0; v < 3; ++v) {
    const auto tris = listed(mesh, v);
    // Both triangles use the vertex, but exactly opposite normals count as one orientation, so the
    // triangle added first keeps the slot.
    ASSERT_EQ(tris.size(), 1u);
    EXPECT_EQ(tris[0], &mesh.triangles[0]);
  }
  EXPECT_EQ(mesh.adjacency[3].first, nullptr);

  setAllVertexStates(mesh, Visible);
  mesh.computeVertexNormals();
  const Vec3& face = mesh.triangles[0].normal;
  // If the twin counted too, the two normals would cancel out instead of giving the normal of
  // triangle 0.
  for (int32_t v = 0; v < 3; ++v) expectVec(mesh.vertices[v].normal, face.x, face.y, face.z);
  expectVec(mesh.vertices[3].normal, 0, 0, 0);
  EXPECT_EQ(mesh.adjacency[0].cursor, nullptr);  // the walk ran to the end
}

TEST(Mesh, OnlyExactlyEqualOrientationsShareASlot) {
  // A fan around vertex 0: two triangles in the plane z = 0 (bit-identical
  // normals), then one whose normal differs by a hair.
  Mesh mesh(5, 3);
  mesh.addVertex(0, 0, 0);
  mesh.addVertex(1, 0, 0);
  mesh.addVertex(0, 1, 0);
  mesh.addVertex(-1, 0, 0);
  mesh.addVertex(0, -1, 1e-3f);
  mesh.addTriangle(0, 1, 2);
  mesh.addTriangle(0, 2, 3);
  mesh.addTriangle(0, 3, 4);
  mesh.buildAdjacency();
  const Vec3& a = mesh.triangles[0].normal;
  const Vec3& c = mesh.triangles[2].normal;
  // The premise comes first: the third normal is about (0, 0.001, 1) against (0, 0, 1), so a
  // comparison with a loose tolerance would merge them.
  ASSERT_NE(a.y, c.y);
  ASSERT_NEAR(a.y, c.y, 1e-2);

  const auto tris = listed(mesh, 0);
  ASSERT_EQ(tris.size(), 2u);
  EXPECT_EQ(tris[0], &mesh.triangles[0]);
  EXPECT_EQ(tris[1], &mesh.triangles[2]);

  setAllVertexStates(mesh, Clip);
  mesh.computeVertexNormals();
  // Each distinct orientation weighs once. Counting the coplanar pair twice would give 2a + c and
  // pull the result towards a.
  Vec3 sum = a + c;
  sum.normalize();
  expectVec(mesh.vertices[0].normal, sum.x, sum.y, sum.z);
  // Vertex 2 lies on the two coplanar triangles only.
  expectVec(mesh.vertices[2].normal, a.x, a.y, a.z);
}

TEST(Mesh, VertexNormalsOnlyForVisibleAndClipVertices) {
  Mesh mesh(3, 1);
  mesh.addVertex(0, 0, 0);
  mesh.addVertex(1, 0, 0);
  mesh.addVertex(0, 1, 0);
  mesh.addTriangle(0, 1, 2);
  mesh.buildAdjacency();
  for (int32_t state : {Pending, Outside, Culled}) {
    // Marker values that no unit normal can equal, so a write to a skipped vertex would show.
    for (int32_t i = 0; i < 3; ++i) mesh.vertices[i].normal = {7, 8, 9};
    setAllVertexStates(mesh, state);
    mesh.computeVertexNormals();
    for (int32_t i = 0; i < 3; ++i) expectVec(mesh.vertices[i].normal, 7, 8, 9);
  }
}

// The slices sit at the centres of n equal parts of the range -4 to 4: spacing is 8 / n and first
// is -4 + spacing / 2, so n = 8 gives 1 and -3.5.
struct SliceCase {
  int32_t n;
  float first;    // slice 0 position
  float spacing;  // between neighbours
};

TEST(SliceBox, VerticesTrianglesAndSlicePositions) {
  const SliceCase cases[] = {{1, 0.0f, 8.0f}, {8, -3.5f, 1.0f}, {16, -3.75f, 0.5f}};
  for (const SliceCase& c : cases) {
    SCOPED_TRACE(c.n);
    Mesh mesh(400, 400);
    buildSliceBox(mesh, c.n);
    ASSERT_EQ(mesh.vertexCount, 12 * c.n);
    ASSERT_EQ(mesh.triangleCount, 12 * c.n);
    for (int pass = 0; pass < 3; ++pass) {
      float position = c.first;
      for (int32_t slice = 0; slice < c.n; ++slice) {
        // Vertices and triangles both come four to a slice, so b is the first index of either.
        // With n = 8, slice 2 of pass 1 starts at 4 * (8 + 2) = 40.
        const int32_t b = 4 * (pass * c.n + slice);
        for (int corner = 0; corner < 4; ++corner) {
          const Vec3& p = mesh.vertices[b + corner].position;
          const float varying = pass == 0 ? p.x : pass == 1 ? p.y : p.z;
          // Exact comparison holds because these spacings are powers of two and their sums need no
          // rounding.
          EXPECT_EQ(varying, position);
          // The other two coordinates are the square's corners.
          const float others[2] = {pass == 0 ? p.y : p.x, pass == 2 ? p.y : p.z};
          for (float o : others) EXPECT_EQ(std::fabs(o), 4.0f);
        }
        // Two triangles split the square along the diagonal from b + 1 to b + 3; the other two
        // repeat them with reversed winding.
        const int32_t expected[4][3] = {
            {b, b + 1, b + 3}, {b + 1, b + 2, b + 3}, {b, b + 3, b + 1}, {b + 1, b + 3, b + 2}};
        for (int t = 0; t < 4; ++t) {
          for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(mesh.triangles[b + t].corners[k], &mesh.vertices[expected[t][k]]);
          }
        }
        position += c.spacing;
      }
    }
  }
  Mesh empty(10, 10);
  buildSliceBox(empty, 0);
  buildSliceBox(empty, -2);
  buildSliceBox(empty, 1);  // 12 records do not fit in 10
  EXPECT_EQ(empty.vertexCount, 0);
  EXPECT_EQ(empty.triangleCount, 0);
}

TEST(SliceBox, CornersAndTextureCoordinates) {
  Mesh mesh(400, 400);
  buildSliceBox(mesh, 8);
  expectVec(mesh.vertices[0].position, -3.5f, 4, -4);
  expectVec(mesh.vertices[1].position, -3.5f, 4, 4);
  expectVec(mesh.vertices[2].position, -3.5f, -4, 4);
  expectVec(mesh.vertices[3].position, -3.5f, -4, -4);
  expectVec(mesh.vertices[32].position, -4, -3.5f, -4);
  expectVec(mesh.vertices[64 + 2].position, 4, -4, -3.5f);
  const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  for (int32_t i = 0; i < mesh.vertexCount; ++i) {
    EXPECT_EQ(mesh.vertices[i].u, uv[i % 4][0]);
    EXPECT_EQ(mesh.vertices[i].v, uv[i % 4][1]);
  }
}

TEST(SliceBox, OneTrianglePerVertexAndPerPassNormals) {
  Mesh mesh(400, 400);
  buildSliceBox(mesh, 8);
  mesh.buildAdjacency();
  // Corner 2 of a slice is used only by the pair's second triangle.
  for (int32_t i = 0; i < mesh.vertexCount; ++i) {
    const auto tris = listed(mesh, i);
    ASSERT_EQ(tris.size(), 1u) << i;
    const int32_t firstOfSlice = i - i % 4;
    // Corners 1 and 3 belong to both triangles of the first pair, but those have equal normals, so
    // the earlier one takes the slot. The reversed pair adds no entry.
    EXPECT_EQ(tris[0], &mesh.triangles[firstOfSlice + (i % 4 == 2 ? 1 : 0)]) << i;
  }
  setAllVertexStates(mesh, Visible);
  mesh.computeVertexNormals();
  // One normal for each pass of 32 vertices, taken from the first pair of its slices. The reversed
  // pair has the opposite sign.
  const Vec3 normals[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  for (int32_t i = 0; i < mesh.vertexCount; ++i) {
    const Vec3& n = normals[i / 32];
    const Vec3& got = mesh.vertices[i].normal;
    EXPECT_EQ(got.x, n.x) << i;
    EXPECT_EQ(got.y, n.y) << i;
    EXPECT_EQ(got.z, n.z) << i;
  }
  for (int32_t t = 0; t < mesh.triangleCount; ++t) {
    const Vec3& n = normals[t / 32];
    const float sign = t % 4 < 2 ? 1.0f : -1.0f;
    EXPECT_EQ(mesh.triangles[t].normal.x, sign * n.x);
    EXPECT_EQ(mesh.triangles[t].normal.y, sign * n.y);
    EXPECT_EQ(mesh.triangles[t].normal.z, sign * n.z);
  }
}

}  // namespace
