/*
 * Checks the clipping of triangles against the six planes of the view frustum, from the plane
 * equations up to randomly placed triangles. Most tests put triangles into the fixture's list in
 * state Clip, call clipToFrustum and then read the same list back: pieces to draw have become
 * Visible, dropped ones still say Clip, and pieces made by a split are appended at the end. Moving
 * a single vertex onto a plane and running out of room are tested on their own data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "render/frustum.h"
#include "support/frustum_check.h"

namespace {

const Camera kCamera{{0, 0, 0}, kIdentity, 1.0f};

struct ClipFixture : ::testing::Test {
  RenderList list{200000, 50000};

  Vertex& vertex(Vec3 p, float u = 0, float v = 0, Color3 d = {}, Color3 s = {}) {
    Vertex& x = list.vertices[list.vertexCount++];
    x.position = p;
    x.normal = {0, 0, -1};
    x.u = u;
    x.v = v;
    x.diffuse = d;
    x.specular = s;
    x.state = Clip;
    return x;
  }
  // Each corner gets a vertex record of its own, so n triangles built here use 3n vertices and
  // moving a corner cannot disturb a neighbour. The vertex counts expected below rely on this.
  Triangle& triangle(Vec3 a, Vec3 b, Vec3 c) {
    Triangle& t = list.triangles[list.triangleCount++];
    t.corners[0] = &vertex(a);
    t.corners[1] = &vertex(b);
    t.corners[2] = &vertex(c);
    t.normal = {0, 1, 0};
    t.texture = 3;
    t.state = Clip;
    return t;
  }
  int visible() const {
    int n = 0;
    for (int i = 0; i < list.triangleCount; ++i) n += list.triangles[i].state == Visible;
    return n;
  }
};

TEST(Frustum, PlanesForFocalOne) {
  FrustumPlanes f;
  buildFrustumPlanes(kCamera, f);
  // A point is inside where normal · p + d is not negative. The side planes therefore mean |x| <=
  // z, and the 0.8 and 0.6 pair means |y| <= 0.75 z: at depth 10 the view spans 10 to each side
  // and 7.5 up and down.
  const float r = 1.0f / std::sqrt(2.0f);
  const float expected[6][4] = {{0, 0, 1, 0},       {-r, 0, r, 0},       {r, 0, r, 0},
                                {0, 0.8f, 0.6f, 0}, {0, -0.8f, 0.6f, 0}, {0, 0, -1, 3200}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(f.planes[i].normal.x, expected[i][0], 1e-6f) << i;
    EXPECT_NEAR(f.planes[i].normal.y, expected[i][1], 1e-6f) << i;
    EXPECT_NEAR(f.planes[i].normal.z, expected[i][2], 1e-6f) << i;
    EXPECT_FLOAT_EQ(f.planes[i].d, expected[i][3]) << i;
  }
  EXPECT_TRUE(onPlane(0.00009f));
  // The tolerance itself is excluded: a distance must be strictly smaller in size to count as on
  // the plane.
  EXPECT_FALSE(onPlane(0.0001f));
  EXPECT_FALSE(onPlane(-0.0002f));
}

TEST_F(ClipFixture, WhollyInsideBecomesVisibleUnchanged) {
  Triangle& t = triangle({0, 0, 10}, {1, 0, 10}, {0, 1, 10});
  list.clipToFrustum(kCamera);
  EXPECT_EQ(t.state, Visible);
  EXPECT_EQ(list.triangleCount, 1);
  EXPECT_EQ(list.vertexCount, 3);
  EXPECT_EQ(t.corners[1]->position.x, 1.0f);
}

TEST_F(ClipFixture, DiscardedTrianglesKeepClip) {
  // Behind the eye, and lying within the near plane.
  Triangle& behind = triangle({0, 0, -1}, {1, 0, -2}, {0, 1, -3});
  // All three depths are within 0.0001 of zero, so every corner counts as on the near plane and
  // none as inside.
  Triangle& inPlane = triangle({0, 0, 0.00005f}, {1, 0, -0.00005f}, {0, 1, 0});
  list.clipToFrustum(kCamera);
  EXPECT_EQ(behind.state, Clip);
  EXPECT_EQ(inPlane.state, Clip);
  EXPECT_EQ(visible(), 0);
}

TEST_F(ClipFixture, FarCornerSplitsIntoTwoVisibleTriangles) {
  // Only the first corner is beyond the far plane at 3200. Cutting it off leaves a four-sided
  // piece, which takes two triangles, hence six vertices.
  Triangle& t = triangle({0, 0, 4000}, {10, 0, 100}, {0, 10, 100});
  list.clipToFrustum(kCamera);
  ASSERT_EQ(list.triangleCount, 2);
  EXPECT_EQ(list.vertexCount, 6);
  EXPECT_EQ(visible(), 2);
  const Triangle& added = list.triangles[1];
  EXPECT_EQ(added.texture, 3);
  EXPECT_EQ(added.normal.y, 1.0f);
  for (const Triangle* tri : {static_cast<const Triangle*>(&t), &added}) {
    for (const Vertex* c : tri->corners) EXPECT_LE(c->position.z, 3200.0f * (1 + 1e-6f));
  }
  // The new triangle owns its corners (three fresh records).
  for (int c = 0; c < 3; ++c) EXPECT_EQ(added.corners[c], &list.vertices[3 + c]);
  // Winding is kept: both pieces face the way the original did.
  auto facing = [](const Triangle& x) {
    // The sign of the cross product's z tells which way round the corners run, so a positive
    // product of two such values means equal winding.
    return cross(x.corners[1]->position - x.corners[0]->position,
                 x.corners[2]->position - x.corners[0]->position)
        .z;
  };
  EXPECT_GT(facing(t) * facing(added), 0.0f);
}

TEST_F(ClipFixture, CrossingTwoSidePlanesLeavesOnlyInsidePieces) {
  // One corner beyond the right edge, one beyond the left.
  triangle({30, 0, 10}, {-30, 1, 10}, {0, 5, 10});
  list.clipToFrustum(kCamera);
  EXPECT_GE(list.triangleCount, 2);
  FrustumPlanes f;
  buildFrustumPlanes(kCamera, f);
  for (int i = 0; i < list.triangleCount; ++i) {
    const Triangle& t = list.triangles[i];
    EXPECT_EQ(t.state, Visible) << i;
    for (const Vertex* c : t.corners) EXPECT_TRUE(insideFrustum(f, c->position, 1e-3f));
  }
}

TEST_F(ClipFixture, MovedVertexBlendsEveryAttributeButNormal) {
  Vertex anchor;
  anchor.position = {0, 0, 0};
  anchor.u = 0;
  anchor.v = 1;
  anchor.diffuse = {0, 0.2f, 1};
  anchor.specular = {1, 0, 0};
  anchor.normal = {1, 0, 0};
  Vertex moved;
  moved.position = {2, 4, 6};
  moved.u = 1;
  moved.v = 0;
  moved.diffuse = {1, 0.4f, 0};
  moved.specular = {0, 1, 0};
  moved.normal = {0, 1, 0};
  moved.state = Clip;
  // Distances of 1 and -1 put the crossing at 1 / (1 + 1) = 0.5 of the edge, so green goes from
  // 0.2 and 0.4 to 0.3.
  moveToPlane(anchor, moved, 1.0f, -1.0f);  // halfway
  EXPECT_FLOAT_EQ(moved.position.x, 1);
  EXPECT_FLOAT_EQ(moved.position.y, 2);
  EXPECT_FLOAT_EQ(moved.position.z, 3);
  EXPECT_FLOAT_EQ(moved.u, 0.5f);
  EXPECT_FLOAT_EQ(moved.v, 0.5f);
  EXPECT_FLOAT_EQ(moved.diffuse.blue, 0.5f);
  EXPECT_FLOAT_EQ(moved.diffuse.green, 0.3f);
  EXPECT_FLOAT_EQ(moved.diffuse.red, 0.5f);
  EXPECT_FLOAT_EQ(moved.specular.blue, 0.5f);
  EXPECT_FLOAT_EQ(moved.specular.green, 0.5f);
  EXPECT_EQ(moved.normal.y, 1.0f);
  EXPECT_EQ(moved.state, Clip);
  EXPECT_EQ(anchor.position.x, 0.0f);
}

TEST_F(ClipFixture, OutsideInsideAndOnPlaneMovesWithoutSplitting) {
  // Far plane: a inside, b on the plane, c beyond it.
  Triangle& t = triangle({0, 0, 100}, {0, 0, 3200}, {10, 10, 4000});
  list.clipToFrustum(kCamera);
  EXPECT_EQ(list.triangleCount, 1);
  EXPECT_EQ(t.state, Visible);
  // The cut lies 3100 of the 3900 units of depth from a to c, about 0.795 of the way, so y comes
  // to about 7.95. With b already on the plane, what remains is still a triangle.
  const float along = 3100.0f / 3900.0f;
  EXPECT_FLOAT_EQ(t.corners[2]->position.z, 3200.0f);
  EXPECT_FLOAT_EQ(t.corners[2]->position.y, 10.0f * along);
  EXPECT_EQ(t.corners[1]->position.z, 3200.0f);
}

TEST_F(ClipFixture, NoRoomForASplitLeavesTheTriangleUndrawn) {
  // Sized for exactly three vertices and one triangle, so the list is full before the split asks
  // for more. It is filled by hand because the fixture's helpers write to its own list.
  RenderList small(3, 1);
  Vertex* v = small.vertices;
  v[0].position = {0, 0, 4000};
  v[1].position = {10, 0, 100};
  v[2].position = {0, 10, 100};
  small.vertexCount = 3;
  Triangle& t = small.triangles[0];
  t.corners[0] = &v[0];
  t.corners[1] = &v[1];
  t.corners[2] = &v[2];
  t.state = Clip;
  small.triangleCount = 1;
  small.clipToFrustum(kCamera);
  EXPECT_EQ(small.triangleCount, 1);
  EXPECT_EQ(small.vertexCount, 3);
  EXPECT_EQ(t.state, Clip);
}

float area(const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 n = cross(b - a, c - a);
  return 0.5f * std::sqrt(dot(n, n));
}

// Random triangles in a box around the frustum: every surviving corner lies
// inside all six planes, and clipping never adds area.
TEST_F(ClipFixture, RandomTrianglesClipInsideAndNeverGrow) {
  std::mt19937 random(12345);
  std::uniform_real_distribution<float> xy(-4000.0f, 4000.0f);
  // Depths run past both the near plane at 0 and the far plane at 3200, so either can cut.
  std::uniform_real_distribution<float> z(-500.0f, 4000.0f);
  FrustumPlanes f;
  buildFrustumPlanes(kCamera, f);
  for (int round = 0; round < 200; ++round) {
    // Without this, pieces from earlier rounds would be added to this round's area.
    list.reset();
    const Vec3 a{xy(random), xy(random), z(random)};
    const Vec3 b{xy(random), xy(random), z(random)};
    const Vec3 c{xy(random), xy(random), z(random)};
    triangle(a, b, c);
    const float original = area(a, b, c);
    list.clipToFrustum(kCamera);
    float clipped = 0;
    for (int i = 0; i < list.triangleCount; ++i) {
      const Triangle& t = list.triangles[i];
      if (t.state != Visible) continue;
      for (const Vertex* corner : t.corners) {
        // Tolerance relative to the coordinates' size: single precision.
        EXPECT_TRUE(insideFrustum(f, corner->position, 0.05f))
            << "round " << round << " corner " << corner->position.x << "," << corner->position.y
            << "," << corner->position.z;
      }
      clipped += area(t.corners[0]->position, t.corners[1]->position, t.corners[2]->position);
    }
    // The pieces may cover at most the original triangle, and a wholly discarded one sums to 0.
    // The relative slack absorbs rounding on large areas, the constant on tiny ones.
    EXPECT_LE(clipped, original * 1.0001f + 1e-3f) << "round " << round;
  }
}

}  // namespace
