/*
 * Checks how RenderList::addPatch turns 16 control points into a grid of n by n cells with two
 * triangles each, in camera space. The control points decide the form of the whole patch: with all
 * of them in view, the triangles are Visible and share the grid's vertices; otherwise each
 * triangle is Clip and owns three vertices. The tests cover counts and numbering, parameters,
 * positions, normals and winding, and refusal when the list has no room. The last one runs
 * addPatch, applyLight and clipToFrustum in that order and checks the Visible corners.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "patch/patch.h"
#include "render/frustum.h"
#include "render/light.h"
#include "support/frustum_check.h"

namespace {

// Control point 4i + j at (j, i, z): a flat 3 x 3 square facing the eye.
Patch flatPatch(float z = 10.0f) {
  Patch patch;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) patch.controlPoints[4 * i + j] = {float(j), float(i), z};
  }
  patch.orientation = kIdentity;
  patch.position = kZero;
  patch.texture = 3;
  return patch;
}

// Product of a turn by a that leaves the z axis fixed and a turn by b that leaves the x axis
// fixed, both in radians.
Mat3 rotation(float a, float b) {
  Mat3 z, x;
  z.set(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1);
  x.set(1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b));
  return z * x;
}

// A 300-wide face whose four inner points bulge along its normal, placed by
// a rotation: curved everywhere, never folded.
Patch bulgedPatch(const Mat3& orientation, const Vec3& position, float bulge) {
  Patch patch;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // Only the four points off the border are raised, so the outline stays a flat square from
      // -150 to 150.
      const bool inner = (i == 1 || i == 2) && (j == 1 || j == 2);
      patch.controlPoints[4 * i + j] = {100.0f * j - 150.0f, 100.0f * i - 150.0f,
                                        inner ? bulge : 0.0f};
    }
  }
  patch.orientation = orientation;
  patch.position = position;
  patch.texture = 8;
  return patch;
}

// Owns a full-size RenderList on the heap. The two operators let a test use it like a pointer to
// that list.
struct List {
  std::unique_ptr<RenderList> list =
      std::make_unique<RenderList>(kRenderListVertices, kRenderListTriangles);
  RenderList& operator*() { return *list; }
  RenderList* operator->() { return list.get(); }
};

int32_t indexOf(const RenderList& list, const Vertex* v) {
  // Meaningful only for a pointer into this list's own vertex array.
  return static_cast<int32_t>(v - list.vertices);
}

// Control point 0 is replaced to put the patch inside, on a plane or outside.
struct CountCase {
  const char* name;
  Vec3 point0;
  bool inside;
};

TEST(AddPatch, CountsStatesAndOwnNumbering) {
  const CountCase cases[] = {
      {"all inside", {0.0f, 0.0f, 10.0f}, true},
      {"point at the eye lies on five planes", {0.0f, 0.0f, 0.0f}, true},
      {"point on the right plane", {10.0f, 0.0f, 10.0f}, true},
      {"one point just right of the view", {10.01f, 0.0f, 10.0f}, false},
      {"one point just behind the eye", {0.0f, 0.0f, -0.001f}, false},
  };
  const Camera camera = cameraAt(0, 0, 0);
  for (const CountCase& c : cases) {
    for (int32_t n : {1, 8, 12, 16}) {
      SCOPED_TRACE(testing::Message() << c.name << ", n = " << n);
      List list;
      Patch patch = flatPatch();
      patch.controlPoints[0] = c.point0;
      // A first patch, so that the second's numbering starts past it.
      list->addPatch(flatPatch(), camera, 2);
      const int32_t vertexBase = list->vertexCount;
      const int32_t triangleBase = list->triangleCount;
      list->addPatch(patch, camera, n);

      const int32_t vertices = list->vertexCount - vertexBase;
      // The shared grid has n + 1 points a side, while private copies take 3 for each of 2 * n * n
      // triangles. For n = 8 that is 81 against 384.
      EXPECT_EQ(vertices, c.inside ? (n + 1) * (n + 1) : 6 * n * n);
      ASSERT_EQ(list->triangleCount - triangleBase, 2 * n * n);
      for (int32_t t = triangleBase; t < list->triangleCount; ++t) {
        const Triangle& tri = list->triangles[t];
        // A Bezier surface stays within the convex hull of its control points, so 16 points in
        // view prove the whole patch is. A single point outside makes all the triangles Clip, even
        // those that lie in view.
        EXPECT_EQ(tri.state, c.inside ? Visible : Clip);
        EXPECT_EQ(tri.texture, 3);
        for (int k = 0; k < 3; ++k) {
          const int32_t index = indexOf(*list, tri.corners[k]);
          EXPECT_GE(index, vertexBase);
          EXPECT_LT(index, list->vertexCount);
          // Clip triangles own three consecutive private copies.
          if (!c.inside) {
            EXPECT_EQ(index, vertexBase + 3 * (t - triangleBase) + k);
          }
        }
      }
      for (int32_t v = vertexBase; v < list->vertexCount; ++v) {
        // The vertices are not tested one by one: they are Visible even in a Clip patch, unlike
        // the vertices of a mesh.
        EXPECT_EQ(list->vertices[v].state, Visible);
      }
    }
  }
}

TEST(AddPatch, FlatPatchGivesPlanarGridWithAccumulatedParameters) {
  const Camera camera = cameraAt(0, 0, 0);
  for (int32_t n : {8, 12, 16}) {
    SCOPED_TRACE(n);
    List list;
    list->addPatch(flatPatch(), camera, n);
    ASSERT_EQ(list->vertexCount, (n + 1) * (n + 1));
    // The expected parameters are built by repeated addition, since a * step can round
    // differently: 1 / 12 has no exact float value.
    const float step = static_cast<float>(1.0 / n);
    float s = 0.0f;
    for (int a = 0; a <= n; ++a) {
      float t = 0.0f;
      for (int b = 0; b <= n; ++b) {
        const Vertex& v = list->vertices[a * (n + 1) + b];
        // The parameters are the float sums, bit for bit.
        EXPECT_EQ(v.u, s);
        EXPECT_EQ(v.v, t);
        // Evenly spaced control points make the cubic linear, so x runs from 0 to 3 with s and y
        // does the same with t; s = 0.5 gives x = 1.5.
        EXPECT_NEAR(v.position.x, 3 * s, 1e-5);
        EXPECT_NEAR(v.position.y, 3 * t, 1e-5);
        EXPECT_NEAR(v.position.z, 10.0f, 1e-5);
        EXPECT_NEAR(v.normal.x, 0.0f, 1e-6);
        EXPECT_NEAR(v.normal.y, 0.0f, 1e-6);
        // This normal points away from the eye, yet the triangles are Visible: addPatch does no
        // back-face culling.
        EXPECT_NEAR(v.normal.z, 1.0f, 1e-6);
        t += step;
      }
      s += step;
    }
    // The first triangle goes from the origin one step along s, then one along t. Its cross
    // product points to +z, in line with the normals.
    const Triangle& first = list->triangles[0];
    EXPECT_EQ(first.corners[0]->position.x, 0.0f);
    EXPECT_EQ(first.corners[0]->position.y, 0.0f);
    EXPECT_NEAR(first.corners[1]->position.x, 3 * step, 1e-6);
    EXPECT_NEAR(first.corners[1]->position.y, 0.0f, 1e-6);
    EXPECT_NEAR(first.corners[2]->position.x, 0.0f, 1e-6);
    EXPECT_NEAR(first.corners[2]->position.y, 3 * step, 1e-6);
  }
}

TEST(AddPatch, GridCornersReproduceCameraSpaceCornerPoints) {
  Camera camera = cameraAt(20, -30, -400);
  camera.orientation = rotation(0.2f, -0.1f);
  const Patch patch = bulgedPatch(rotation(0.7f, 1.1f), {15, 25, 40}, 80);
  for (int32_t n : {8, 12}) {
    SCOPED_TRACE(n);
    List list;
    list->addPatch(patch, camera, n);
    ASSERT_EQ(list->vertexCount, (n + 1) * (n + 1));
    // Grid step along s, grid step along t, and the control point found there. s follows j and t
    // follows i, so (n, 0) is point 3 and (0, n) is point 12.
    const int corners[4][3] = {{0, 0, 0}, {n, 0, 3}, {0, n, 12}, {n, n, 15}};
    for (const auto& c : corners) {
      const Vec3 expected =
          toCameraSpace(camera, patch.orientation * patch.controlPoints[c[2]] + patch.position);
      const Vec3& got = list->vertices[c[0] * (n + 1) + c[1]].position;
      // Not exact, because the accumulated parameters may miss 1 by some rounding and the
      // coordinates are in the hundreds.
      EXPECT_NEAR(got.x, expected.x, 1e-2) << c[2];
      EXPECT_NEAR(got.y, expected.y, 1e-2) << c[2];
      EXPECT_NEAR(got.z, expected.z, 1e-2) << c[2];
    }
    // At s = t = 0 the sums reduce to the control point itself.
    const Vec3 p0 =
        toCameraSpace(camera, patch.orientation * patch.controlPoints[0] + patch.position);
    EXPECT_EQ(list->vertices[0].position.x, p0.x);
    EXPECT_EQ(list->vertices[0].position.y, p0.y);
    EXPECT_EQ(list->vertices[0].position.z, p0.z);
  }
}

TEST(AddPatch, TriangleWindingFollowsVertexNormals) {
  const Camera camera = cameraAt(0, 0, -600);
  const struct {
    Mat3 orientation;
    float bulge;
    bool clipped;
  } cases[] = {
      {rotation(0.3f, 0.5f), 120, false},
      {rotation(2.0f, -1.2f), -200, false},
      {rotation(-0.4f, 2.6f), 90, true},
  };
  for (const auto& c : cases) {
    List list;
    // The clipped case sits across the right edge of the view.
    const Vec3 position = c.clipped ? Vec3{550, 0, 0} : Vec3{0, 0, 0};
    list->addPatch(bulgedPatch(c.orientation, position, c.bulge), camera, 12);
    ASSERT_EQ(list->triangles[0].state, c.clipped ? Clip : Visible);
    for (int32_t t = 0; t < list->triangleCount; ++t) {
      const Triangle& tri = list->triangles[t];
      const Vec3 a = tri.corners[0]->position;
      const Vec3 geometric = cross(tri.corners[1]->position - a, tri.corners[2]->position - a);
      for (const Vertex* corner : tri.corners) {
        EXPECT_NEAR(dot(corner->normal, corner->normal), 1.0f, 1e-5);
        // A positive product means that the side given by the winding is also the side the corner
        // normal points to. It has to hold for shared vertices and private copies alike.
        ASSERT_GT(dot(geometric, corner->normal), 0.0f) << "triangle " << t;
      }
    }
  }
}

TEST(AddPatch, PatchBehindTheCameraIsTessellatedButNeverDrawn) {
  const Camera camera = cameraAt(0, 0, 0);
  List list;
  list->addPatch(flatPatch(-10.0f), camera, 8);
  EXPECT_EQ(list->vertexCount, 6 * 64);
  ASSERT_EQ(list->triangleCount, 128);
  list->clipToFrustum(camera);
  // Clipping makes nothing Visible out of a patch that lies wholly behind the eye.
  for (int32_t t = 0; t < list->triangleCount; ++t) EXPECT_EQ(list->triangles[t].state, Clip);
}

TEST(AddPatch, AppendsNothingWithoutRoomOrSteps) {
  const Camera camera = cameraAt(0, 0, 0);
  RenderList small(100, 100);
  small.addPatch(flatPatch(), camera, 0);
  small.addPatch(flatPatch(), camera, -3);
  small.addPatch(flatPatch(), camera, 16);  // 289 vertices do not fit
  EXPECT_EQ(small.vertexCount, 0);
  EXPECT_EQ(small.triangleCount, 0);
  // The refused calls above left the list unchanged, so it still takes a patch that fits.
  small.addPatch(flatPatch(), camera, 4);  // 25 vertices, 32 triangles do
  EXPECT_EQ(small.vertexCount, 25);
  EXPECT_EQ(small.triangleCount, 32);
}

TEST(AddPatch, VisibleTrianglesEndInsideTheFrustumAfterLightAndClip) {
  // Patches across the near plane, a side and the far plane.
  const Camera camera = cameraAt(0, 0, -300);
  const Patch patches[] = {
      bulgedPatch(rotation(0.4f, 1.4f), {0, 0, -280}, 150),
      bulgedPatch(rotation(1.0f, 0.3f), {320, -100, 0}, -120),
      bulgedPatch(rotation(0.1f, 1.5f), {0, 0, 2900}, 300),
  };
  List list;
  for (const Patch& patch : patches) list->addPatch(patch, camera, 12);
  const Light light = {{0, 0, 0}, {1, 1, 1}};
  list->applyLight(light, 0x202020);
  list->clipToFrustum(camera);
  int visible = 0;
  for (int32_t t = 0; t < list->triangleCount; ++t) {
    const Triangle& tri = list->triangles[t];
    if (tri.state != Visible) continue;
    ++visible;
    for (const Vertex* corner : tri.corners) {
      // The tolerance is wider than a unit-sized scene would need, since coordinates here run into
      // the thousands.
      ASSERT_TRUE(insideFrustum(camera, corner->position, 1e-2f)) << "triangle " << t;
    }
  }
  EXPECT_GT(visible, 0);
}

}  // namespace
