/*
 * Follows a mesh from classification into the render list and checks which triangles and vertices
 * survive, and in what form. drawMesh runs the chain: classifyBackFaces leaves triangles Pending
 * or marks them Culled, classifyFrustum turns Pending into Visible or Clip, computeVertexNormals
 * serves the surviving vertices, and addMesh copies the result into the list in camera space.
 * There, Visible triangles share vertices, while each Clip triangle gets three private copies.
 * Some tests go on to clipToFrustum and check what is still Visible after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

#include "mesh/mesh.h"
#include "render/frustum.h"
#include "render/light.h"
#include "support/frustum_check.h"

namespace {

// Product of a turn by a that leaves the y axis fixed and a turn by b that leaves the x axis
// fixed, both in radians. Two zero angles give the identity.
Mat3 rotation(float a, float b) {
  Mat3 y, x;
  y.set(std::cos(a), 0, -std::sin(a), 0, 1, 0, std::sin(a), 0, std::cos(a));
  x.set(1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b));
  return y * x;
}

std::unique_ptr<Mesh> sliceBox(int32_t n) {
  // 400 records hold the 12 * n vertices and 12 * n triangles for n up to 33; with more slices
  // buildSliceBox would leave the mesh empty.
  auto mesh = std::make_unique<Mesh>(400, 400);
  buildSliceBox(*mesh, n);
  mesh->texture = 4;
  mesh->computeFaceNormals();
  mesh->buildAdjacency();
  mesh->orientation = kIdentity;
  mesh->position = kZero;
  return mesh;
}

// One triangle facing an eye on the -z side, first corner given.
std::unique_ptr<Mesh> facingTriangle(const Vec3& a, const Vec3& b, const Vec3& c) {
  auto mesh = std::make_unique<Mesh>(3, 1);
  mesh->addVertex(a.x, a.y, a.z);
  mesh->addVertex(b.x, b.y, b.z);
  mesh->addVertex(c.x, c.y, c.z);
  mesh->addTriangle(0, 1, 2);
  mesh->buildAdjacency();
  mesh->orientation = kIdentity;
  mesh->position = kZero;
  mesh->texture = 2;
  return mesh;
}

void drawMesh(Mesh& mesh, const Camera& camera, RenderList& list) {
  // The order matters: classifyFrustum works on the triangles still Pending after the back-face
  // test, and the last two calls go by the states both passes leave.
  mesh.classifyBackFaces(camera.position);
  mesh.classifyFrustum(camera);
  mesh.computeVertexNormals();
  list.addMesh(mesh, camera);
}

std::unique_ptr<RenderList> newList() {
  return std::make_unique<RenderList>(kRenderListVertices, kRenderListTriangles);
}

TEST(MeshEmission, VisibleVertexMovesIntoCameraSpace) {
  auto mesh = facingTriangle({1, 2, 3}, {1, 3, 3}, {2, 2, 3});
  const Camera camera = cameraAt(0, 0, -10);
  auto list = newList();
  drawMesh(*mesh, camera, *list);
  ASSERT_EQ(list->vertexCount, 3);
  ASSERT_EQ(list->triangleCount, 1);
  const Vertex& v = list->vertices[0];
  EXPECT_EQ(v.position.x, 1.0f);
  EXPECT_EQ(v.position.y, 2.0f);
  // The camera is not turned, so moving into its space just subtracts its position: 3 - (-10) =
  // 13.
  EXPECT_EQ(v.position.z, 13.0f);
  EXPECT_EQ(v.state, Visible);
  EXPECT_EQ(v.normal.x, mesh->vertices[0].normal.x);
  EXPECT_EQ(v.normal.y, mesh->vertices[0].normal.y);
  EXPECT_EQ(v.normal.z, mesh->vertices[0].normal.z);
  // The edges (0, 1, 0) and (1, 0, 0) have the cross product (0, 0, -1). It points at the eye,
  // which is what makes the triangle front-facing.
  EXPECT_EQ(v.normal.z, -1.0f);
  const Triangle& t = list->triangles[0];
  EXPECT_EQ(t.state, Visible);
  EXPECT_EQ(t.texture, 2);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(t.corners[k], &list->vertices[k]);
}

// The triangle (first, (0, -1, 5), (0, 1, 5)) seen from the origin.
struct PlaneCase {
  const char* name;
  Vec3 first;
  // One corner outside is enough for Clip. The two fixed corners are well inside, so the first
  // corner alone decides.
  int32_t triangleState;
  int32_t firstVertexState;
};

TEST(MeshClassification, FrustumTestHasNoTolerance) {
  const PlaneCase cases[] = {
      {"on the right plane", {5, 0, 5}, Visible, Visible},
      {"just right of it", {5.001f, 0, 5}, Clip, Clip},
      {"at the eye", {0, 0, 0}, Visible, Visible},
      {"just behind the eye", {0, 0, -0.001f}, Clip, Clip},
  };
  const Camera camera = cameraAt(0, 0, 0);
  for (const PlaneCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto mesh = facingTriangle(c.first, {0, -1, 5}, {0, 1, 5});
    mesh->classifyBackFaces(camera.position);
    // In the last two cases the eye lies in the plane of the triangle itself. That does not count
    // as facing away, so the triangle still reaches the frustum test.
    ASSERT_EQ(mesh->triangles[0].state, Pending);
    mesh->classifyFrustum(camera);
    EXPECT_EQ(mesh->triangles[0].state, c.triangleState);
    EXPECT_EQ(mesh->vertices[0].state, c.firstVertexState);
    EXPECT_EQ(mesh->vertices[1].state, Visible);
    EXPECT_EQ(mesh->vertices[2].state, Visible);
  }
}

TEST(MeshClassification, OneWindingPairOfEverySliceFacesAnEyeOffItsPlane) {
  const struct {
    Vec3 eye;
    float a, b;
  } cases[] = {
      {{0.3f, 0.7f, -20}, 0, 0}, {{12, -5, 9}, 0.6f, -1.1f}, {{-2, 30, 0.25f}, 2.2f, 0.4f}};
  for (const auto& c : cases) {
    auto mesh = sliceBox(8);
    mesh->orientation = rotation(c.a, c.b);
    mesh->position = {0.1f, -0.2f, 0.3f};
    mesh->classifyBackFaces(c.eye);
    for (int32_t b = 0; b < mesh->triangleCount; b += 4) {
      const Triangle* t = &mesh->triangles[b];
      // Which pair faces the eye depends on the side of the slice the eye is on, so the first
      // triangle sets the expectation and the reversed pair must have the opposite outcome.
      const bool firstPair = t[0].state == Pending;
      EXPECT_EQ(t[1].state, t[0].state) << b;
      EXPECT_EQ(t[2].state, firstPair ? Culled : Pending) << b;
      EXPECT_EQ(t[3].state, t[2].state) << b;
    }
    // Every slice vertex belongs to a front-facing triangle.
    for (int32_t i = 0; i < mesh->vertexCount; ++i) EXPECT_EQ(mesh->vertices[i].state, Pending);
  }
}

TEST(MeshClassification, EyeInASlicePlaneKeepsAllFourTriangles) {
  auto mesh = sliceBox(8);
  mesh->classifyBackFaces({-3.5f, 1, -20});  // in the plane of the first x slice
  // The eye is at distance zero from both windings, and a triangle is culled just when it faces
  // strictly away, so both pairs stay.
  for (int t = 0; t < 4; ++t) EXPECT_EQ(mesh->triangles[t].state, Pending);
  // The next slice, at x = -2.5, does not contain the eye, so one of its pairs stays and the other
  // goes.
  EXPECT_EQ(mesh->triangles[4].state == Pending, mesh->triangles[6].state == Culled);
}

TEST(MeshEmission, MeshOutsideTheFrustumGivesOnlyPrivateClipTriangles) {
  auto mesh = sliceBox(8);
  mesh->position = {200, 0, 10};  // far right of the view
  const Camera camera = cameraAt(0, 0, 0);
  auto list = newList();
  drawMesh(*mesh, camera, *list);
  // 3 passes of 8 slices with 2 front-facing triangles each. Lying wholly outside does not drop a
  // triangle at this stage; it becomes Clip and is left for clipToFrustum.
  ASSERT_EQ(list->triangleCount, 48);  // one pair of each slice
  EXPECT_EQ(list->vertexCount, 3 * 48);
  std::set<const Vertex*> used;
  for (int32_t t = 0; t < list->triangleCount; ++t) {
    const Triangle& tri = list->triangles[t];
    EXPECT_EQ(tri.state, Clip);
    EXPECT_EQ(tri.texture, 4);
    // insert reports false for an address it already holds, so two triangles sharing a vertex
    // would fail here.
    for (const Vertex* corner : tri.corners) EXPECT_TRUE(used.insert(corner).second);
  }
  list->clipToFrustum(camera);
  for (int32_t t = 0; t < list->triangleCount; ++t) EXPECT_NE(list->triangles[t].state, Visible);
}

TEST(MeshEmission, MeshFacingAwayGivesNothing) {
  // The first pair of each slice only: a one-sided lattice.
  auto mesh = std::make_unique<Mesh>(400, 400);
  buildSliceBox(*mesh, 2);
  int32_t kept = 0;
  for (int32_t t = 0; t < mesh->triangleCount; ++t) {
    // A moved record stays valid because its corners point into the mesh's vertices, and kept
    // never passes t, so no unread record is overwritten.
    if (t % 4 < 2) mesh->triangles[kept++] = mesh->triangles[t];
  }
  // The count has to shrink before buildAdjacency, or the records left behind the kept ones would
  // be listed too.
  mesh->triangleCount = kept;
  mesh->buildAdjacency();
  mesh->orientation = kIdentity;
  mesh->position = kZero;
  for (int32_t i = 0; i < mesh->vertexCount; ++i) mesh->vertices[i].normal = {7, 7, 7};
  // Normals (1, 0, 0), (0, -1, 0), (0, 0, -1): all face away from this eye.
  const Camera camera = cameraAt(-20, 20, 20);
  auto list = newList();
  drawMesh(*mesh, camera, *list);
  EXPECT_EQ(list->vertexCount, 0);
  EXPECT_EQ(list->triangleCount, 0);
  for (int32_t t = 0; t < mesh->triangleCount; ++t) EXPECT_EQ(mesh->triangles[t].state, Culled);
  for (int32_t i = 0; i < mesh->vertexCount; ++i) {
    // A vertex with no front-facing triangle ends Culled, which also keeps computeVertexNormals
    // away from it.
    EXPECT_EQ(mesh->vertices[i].state, Culled);
    EXPECT_EQ(mesh->vertices[i].normal.x, 7.0f);  // never given a normal
  }
}

TEST(MeshEmission, SharedVerticesOnceAndPrivateCopiesPerClipTriangle) {
  // Two front-facing triangles on the edge 1-2, the second reaching out of
  // the view, and a back-facing one with a vertex of its own.
  auto mesh = std::make_unique<Mesh>(5, 3);
  mesh->addVertex(-1, -1, 10);
  mesh->addVertex(1, -1, 10);
  mesh->addVertex(-1, 1, 10);
  mesh->addVertex(40, 1, 10);
  mesh->addVertex(0, 5, 10);
  mesh->addTriangle(0, 2, 1);
  mesh->addTriangle(1, 2, 3);
  mesh->addTriangle(0, 1, 4);
  mesh->buildAdjacency();
  mesh->orientation = kIdentity;
  mesh->position = kZero;
  mesh->texture = 1;
  mesh->vertices[4].normal = {7, 7, 7};
  const Camera camera = cameraAt(0, 0, 0);
  auto list = newList();
  drawMesh(*mesh, camera, *list);

  EXPECT_EQ(mesh->vertices[3].state, Clip);
  EXPECT_EQ(mesh->vertices[4].state, Culled);
  EXPECT_EQ(mesh->vertices[4].normal.x, 7.0f);
  // Vertices 0, 1, 2 shared, then three copies for the Clip triangle.
  ASSERT_EQ(list->vertexCount, 3 + 3);
  ASSERT_EQ(list->triangleCount, 2);
  const Triangle& shared = list->triangles[0];
  EXPECT_EQ(shared.state, Visible);
  EXPECT_EQ(shared.corners[0], &list->vertices[0]);
  EXPECT_EQ(shared.corners[1], &list->vertices[2]);
  EXPECT_EQ(shared.corners[2], &list->vertices[1]);
  const Triangle& clipped = list->triangles[1];
  EXPECT_EQ(clipped.state, Clip);
  // Each copy keeps the state of its own vertex: 1 and 2 are in view, while 3 is not, at x = 40
  // and depth 10.
  const int32_t states[3] = {Visible, Visible, Clip};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(clipped.corners[k], &list->vertices[3 + k]);
    EXPECT_EQ(clipped.corners[k]->state, states[k]);
  }
  EXPECT_EQ(list->vertices[3].position.x, 1.0f);
  EXPECT_EQ(list->vertices[5].position.x, 40.0f);
}

TEST(MeshEmission, AppendsNothingWithoutRoomForTheWorstCase) {
  auto mesh = sliceBox(8);
  const Camera camera = cameraAt(0, 0, -20);
  // The worst case is 96 shared vertices plus three copies for each of 96 triangles, 384 in all.
  // One record less refuses the whole mesh, even though culling would have left far fewer to
  // store.
  RenderList small(96 + 3 * 96 - 1, 96);
  drawMesh(*mesh, camera, small);
  EXPECT_EQ(small.vertexCount, 0);
  EXPECT_EQ(small.triangleCount, 0);
  RenderList enough(96 + 3 * 96, 96);
  drawMesh(*mesh, camera, enough);
  EXPECT_GT(enough.triangleCount, 0);
}

TEST(MeshEmission, VisibleTrianglesEndInsideTheFrustumAfterLightAndClip) {
  // Close and turned, so that the lattice crosses the near and side planes.
  const struct {
    Vec3 cameraPosition;
    float a, b;
  } cases[] = {{{0, 0, -10}, 0.5f, 0.3f}, {{1, -2, -3}, 1.3f, -0.7f}, {{0, 0, 0}, 0.2f, 2.0f}};
  for (const auto& c : cases) {
    auto mesh = sliceBox(8);
    mesh->orientation = rotation(c.a, c.b);
    const Camera camera = cameraAt(c.cameraPosition.x, c.cameraPosition.y, c.cameraPosition.z);
    auto list = newList();
    drawMesh(*mesh, camera, *list);
    const Light light = {{0, 0, 0}, {1, 1, 1}};
    list->applyLight(light, 0x101010);
    list->clipToFrustum(camera);
    int visible = 0;
    // The tolerance leaves room for rounding in the clipped corners. The count matters as well,
    // since a list with no Visible triangle would pass this check.
    ASSERT_TRUE(visibleTrianglesInsideFrustum(*list, camera, 1e-3f, &visible));
    EXPECT_GT(visible, 0);
  }
}

}  // namespace
