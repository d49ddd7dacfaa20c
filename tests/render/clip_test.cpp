/*
 * Checks the clipping of triangles to a camera's view frustum: the planes themselves, the moving
 * of a corner onto a plane, the splitting of triangles and the state each one ends in. The fixture
 * appends vertices and triangles marked Clip to a RenderList, clipToFrustum works on that list in
 * place and may append pieces, and the tests then look at what is marked Visible. The last tests
 * clip the same triangle again in double precision and compare areas and sample points with those
 * pieces. A test that clips several triangles in turn resets the list before each, because the
 * helpers only add to it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "render/frustum.h"
#include "support/frustum_check.h"

namespace {

// The eye is at the origin without rotation, so the tests can read positions directly against the
// planes: a point is inside when z is from 0 to 3200, |x| is at most z and |y| is at most 0.75 z.
const Camera kCamera{{0, 0, 0}, kIdentity, 1.0f};

struct ClipFixture : ::testing::Test {
  // Room for 200000 vertices and 50000 triangles, far more than these tests add; the full list has
  // a test with its own small one.
  RenderList list{200000, 50000};

  // Appends a vertex in place and returns a reference to the list's own record. Triangles point at
  // these records instead of holding copies, so a corner moved by clipping is seen through the
  // triangle.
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
  // Gives each triangle three vertices of its own, so moving a corner cannot disturb another
  // triangle. The normal and texture are arbitrary marks, not derived from the corners; the split
  // test looks for them on the added piece.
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
  // The side planes have unit normals, so plane values are true distances. A point is inside where
  // normal * p + d is at least 0: z = 4000 against the last plane gives -4000 + 3200 = -800, which
  // is 800 beyond it.
  const float r = 1.0f / std::sqrt(2.0f);
  const float expected[6][4] = {{0, 0, 1, 0},       {-r, 0, r, 0},       {r, 0, r, 0},
                                {0, 0.8f, 0.6f, 0}, {0, -0.8f, 0.6f, 0}, {0, 0, -1, 3200}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(f.planes[i].normal.x, expected[i][0], 1e-6f) << i;
    EXPECT_NEAR(f.planes[i].normal.y, expected[i][1], 1e-6f) << i;
    EXPECT_NEAR(f.planes[i].normal.z, expected[i][2], 1e-6f) << i;
    EXPECT_FLOAT_EQ(f.planes[i].d, expected[i][3]) << i;
  }
  // The tolerance is exclusive: a distance of 0.0001 already counts as off the plane.
  EXPECT_TRUE(onPlane(0.00009f));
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
  // Every corner is within 0.00005 of the near plane, under the 0.0001 tolerance, so all three
  // count as on it and no corner is properly inside.
  Triangle& inPlane = triangle({0, 0, 0.00005f}, {1, 0, -0.00005f}, {0, 1, 0});
  list.clipToFrustum(kCamera);
  EXPECT_EQ(behind.state, Clip);
  EXPECT_EQ(inPlane.state, Clip);
  EXPECT_EQ(visible(), 0);
}

// Cutting one corner off leaves four corners, which take two triangles. The original keeps its
// three records and the added one brings three more, hence six vertices.
TEST_F(ClipFixture, FarCornerSplitsIntoTwoVisibleTriangles) {
  Triangle& t = triangle({0, 0, 4000}, {10, 0, 100}, {0, 10, 100});
  list.clipToFrustum(kCamera);
  ASSERT_EQ(list.triangleCount, 2);
  EXPECT_EQ(list.vertexCount, 6);
  EXPECT_EQ(visible(), 2);
  const Triangle& added = list.triangles[1];
  EXPECT_EQ(added.texture, 3);
  EXPECT_EQ(added.normal.y, 1.0f);
  // The cast gives both list elements the same pointer type, since t is not const and added is.
  // The bound allows for single-precision rounding at the far plane.
  for (const Triangle* tri : {static_cast<const Triangle*>(&t), &added}) {
    for (const Vertex* c : tri->corners) EXPECT_LE(c->position.z, 3200.0f * (1 + 1e-6f));
  }
  // The new triangle owns its corners (three fresh records).
  for (int c = 0; c < 3; ++c) EXPECT_EQ(added.corners[c], &list.vertices[3 + c]);
  // Winding is kept: both pieces face the way the original did.
  auto facing = [](const Triangle& x) {
    return cross(x.corners[1]->position - x.corners[0]->position,
                 x.corners[2]->position - x.corners[0]->position)
        .z;
  };
  // The product is above zero only if both pieces have the same sign of z and neither is flat when
  // seen along z.
  EXPECT_GT(facing(t) * facing(added), 0.0f);
}

TEST_F(ClipFixture, CrossingTwoSidePlanesLeavesOnlyInsidePieces) {
  // One corner beyond the right edge, one beyond the left.
  triangle({30, 0, 10}, {-30, 1, 10}, {0, 5, 10});
  list.clipToFrustum(kCamera);
  // At z = 10 the side planes allow x from -10 to 10, so the corners at 30 and -30 are both cut
  // off. The exact number of pieces is left open; what matters is that each one is Visible and
  // inside.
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
  // The distances 1 and -1 put the crossing at 1 / (1 - -1) = 0.5 of the way from anchor to moved,
  // so green becomes halfway between 0.2 and 0.4, which is 0.3. The moved vertex keeps its own
  // normal and state, and the anchor is only read.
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
  // The inside corner is 3200 - 100 = 3100 from the far plane and the outside one 800 beyond it,
  // so the crossing is at 3100 / 3900 of the edge. The edge from b to c meets the plane at b
  // itself, so moving c is enough and no second triangle is needed.
  const float along = 3100.0f / 3900.0f;
  EXPECT_FLOAT_EQ(t.corners[2]->position.z, 3200.0f);
  EXPECT_FLOAT_EQ(t.corners[2]->position.y, 10.0f * along);
  EXPECT_EQ(t.corners[1]->position.z, 3200.0f);
}

TEST_F(ClipFixture, NoRoomForASplitLeavesTheTriangleUndrawn) {
  // The list is full from the start, while this triangle, the same as in the split test, needs one
  // more triangle and three more vertices. The counts must not move, and the state stays Clip so
  // that the triangle is not drawn half clipped.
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

// Half the length of the cross product of two edges; the winding does not matter.
float area(const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 n = cross(b - a, c - a);
  return 0.5f * std::sqrt(dot(n, n));
}

// Random triangles in a box around the frustum: every surviving corner lies
// inside all six planes, and clipping never adds area.
TEST_F(ClipFixture, RandomTrianglesClipInsideAndNeverGrow) {
  // A fixed seed makes a failing round repeatable. The z range reaches from behind the eye to
  // beyond the far plane at 3200.
  std::mt19937 random(12345);
  std::uniform_real_distribution<float> xy(-4000.0f, 4000.0f);
  std::uniform_real_distribution<float> z(-500.0f, 4000.0f);
  FrustumPlanes f;
  buildFrustumPlanes(kCamera, f);
  for (int round = 0; round < 200; ++round) {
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
      // Discarded triangles stay in the list with their state Clip and may lie outside, so they
      // count neither for the position check nor for the area.
      if (t.state != Visible) continue;
      for (const Vertex* corner : t.corners) {
        // Tolerance relative to the coordinates' size: single precision.
        EXPECT_TRUE(insideFrustum(f, corner->position, 0.05f))
            << "round " << round << " corner " << corner->position.x << "," << corner->position.y
            << "," << corner->position.z;
      }
      clipped += area(t.corners[0]->position, t.corners[1]->position, t.corners[2]->position);
    }
    EXPECT_LE(clipped, original * 1.0001f + 1e-3f) << "round " << round;
  }
}

// --- The pieces cover the clipped triangle exactly -------------------------
//
// The area test above would pass a split that leaves a hole. Here the pieces
// are compared with the triangle clipped exactly (Sutherland-Hodgman in double
// precision against the same six planes): their areas must add up to the
// polygon's, and every sample point of the polygon must lie in exactly one
// piece (neither a hole nor an overlap).

struct Point3 {
  // Double precision keeps the reference's own rounding far below that of the float corners it is
  // compared with.
  double x, y, z;
};

Point3 toPoint(const Vec3& v) {
  return {v.x, v.y, v.z};
}

using Polygon = std::vector<Point3>;

// Cuts the polygon by one plane after another, feeding each result to the next. Along each edge
// from p to q it keeps p if inside and adds the crossing where the sides differ, so a triangle
// with one corner outside comes out with four corners in order. A distance of 0 counts as inside,
// and an empty polygon means nothing is left.
Polygon clipExactly(const Vec3& a, const Vec3& b, const Vec3& c, const FrustumPlanes& frustum) {
  Polygon polygon = {toPoint(a), toPoint(b), toPoint(c)};
  for (const Plane& plane : frustum.planes) {
    auto distance = [&plane](const Point3& p) {
      return plane.normal.x * p.x + plane.normal.y * p.y + plane.normal.z * p.z + plane.d;
    };
    Polygon kept;
    for (size_t i = 0; i < polygon.size(); ++i) {
      const Point3& p = polygon[i];
      const Point3& q = polygon[(i + 1) % polygon.size()];
      const double dp = distance(p), dq = distance(q);
      if (dp >= 0) kept.push_back(p);
      if ((dp >= 0) != (dq >= 0)) {
        // One distance is at least 0 and the other below it, so the divisor is above zero and t
        // lies from 0 to 1.
        const double t = dp / (dp - dq);
        kept.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y), p.z + t * (q.z - p.z)});
      }
    }
    polygon = kept;
    if (polygon.size() < 3) return {};
  }
  return polygon;
}

// The normal of the triangle, as long as twice its area.
Point3 crossOf(const Point3& a, const Point3& b, const Point3& c) {
  const Point3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
  return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

double length(const Point3& p) {
  return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
}

// Adds up a fan of triangles around corner 0. The polygon is flat and convex, so the normals point
// the same way and the length of their sum is twice the area. Writing i + 1 < size() avoids
// unsigned wrap-around on an empty polygon, whose area is 0.
double polygonArea(const Polygon& polygon) {
  Point3 sum{0, 0, 0};
  for (size_t i = 1; i + 1 < polygon.size(); ++i) {
    const Point3 n = crossOf(polygon[0], polygon[i], polygon[i + 1]);
    sum = {sum.x + n.x, sum.y + n.y, sum.z + n.z};
  }
  return 0.5 * length(sum);
}

// Every piece and sample lies in the triangle's plane, so containment is
// decided in 2D, dropping the axis the plane's normal is largest along.
struct Flattened {
  // The axis left out: 0 for x, 1 for y, otherwise z. Leaving out the normal's largest axis keeps
  // the flat picture from collapsing; a triangle in the plane y = 0 would become a line if z were
  // dropped.
  int drop;
  std::array<double, 2> operator()(const Point3& p) const {
    if (drop == 0) return {p.y, p.z};
    if (drop == 1) return {p.x, p.z};
    return {p.x, p.y};
  }
};

// The smallest barycentric coordinate of p in the 2D triangle (a, b, c):
// positive inside, negative outside, near 0 close to an edge (as a fraction
// of the triangle's size).
double edgeMargin(std::array<double, 2> p, std::array<double, 2> a, std::array<double, 2> b,
                  std::array<double, 2> c) {
  // Twice the signed area. Dividing by it cancels the winding, so inside is positive for either
  // order of corners.
  const double det = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
  if (det == 0) return -1;  // a degenerate piece covers nothing
  const double l1 = ((b[0] - p[0]) * (c[1] - p[1]) - (c[0] - p[0]) * (b[1] - p[1])) / det;
  const double l2 = ((c[0] - p[0]) * (a[1] - p[1]) - (a[0] - p[0]) * (c[1] - p[1])) / det;
  const double l3 = 1 - l1 - l2;
  return std::min({l1, l2, l3});
}

// Adds the exact comparison to the clip fixture. The generator for sample points runs on from call
// to call, so triangles get different samples, yet its fixed seed repeats them in every run.
struct ClipCoverFixture : ClipFixture {
  std::mt19937 random{777};
  FrustumPlanes frustum;

  ClipCoverFixture() { buildFrustumPlanes(kCamera, frustum); }

  // Clips one triangle and compares the Visible pieces with the exact
  // polygon.
  testing::AssertionResult piecesCoverExactly(const Vec3& a, const Vec3& b, const Vec3& c) {
    list.reset();
    triangle(a, b, c);
    list.clipToFrustum(kCamera);
    const Polygon exact = clipExactly(a, b, c, frustum);
    const double original = area(a, b, c);

    std::vector<std::array<Point3, 3>> pieces;
    double piecesArea = 0;
    for (int i = 0; i < list.triangleCount; ++i) {
      const Triangle& t = list.triangles[i];
      if (t.state != Visible) continue;
      pieces.push_back({toPoint(t.corners[0]->position), toPoint(t.corners[1]->position),
                        toPoint(t.corners[2]->position)});
      piecesArea += 0.5 * length(crossOf(pieces.back()[0], pieces.back()[1], pieces.back()[2]));
    }
    const double exactArea = polygonArea(exact);
    // Single-precision corners: the pieces' edges are off by about 1e-6 of
    // the coordinates' size, so the areas agree to about that relative to
    // the original triangle.
    const double tolerance = 1e-5 * original + 1e-4 * exactArea;
    if (std::abs(piecesArea - exactArea) > tolerance) {
      return testing::AssertionFailure() << pieces.size() << " pieces of area " << piecesArea
                                         << ", the clipped polygon's is " << exactArea;
    }
    // The area check above has already made sure that the pieces are next to nothing here, and
    // there is no polygon to sample.
    if (exact.empty()) return testing::AssertionSuccess();

    const Point3 n = crossOf(toPoint(a), toPoint(b), toPoint(c));
    const double ax = std::abs(n.x), ay = std::abs(n.y), az = std::abs(n.z);
    const Flattened flat{ax >= ay && ax >= az ? 0 : ay >= az ? 1 : 2};
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int checked = 0;
    for (size_t f = 1; f + 1 < exact.size(); ++f) {
      const Point3 &p0 = exact[0], &p1 = exact[f], &p2 = exact[f + 1];
      for (int s = 0; s < 64; ++s) {
        double r1 = unit(random), r2 = unit(random);
        // Folds the unit square onto the triangle so that samples stay inside it and spread
        // evenly: 0.9 and 0.6 add up to 1.5 and become 0.1 and 0.4.
        if (r1 + r2 > 1) r1 = 1 - r1, r2 = 1 - r2;
        const Point3 q{p0.x + r1 * (p1.x - p0.x) + r2 * (p2.x - p0.x),
                       p0.y + r1 * (p1.y - p0.y) + r2 * (p2.y - p0.y),
                       p0.z + r1 * (p1.z - p0.z) + r2 * (p2.z - p0.z)};
        int inside = 0;
        bool onAnEdge = false;
        for (const auto& piece : pieces) {
          const double margin = edgeMargin(flat(q), flat(piece[0]), flat(piece[1]), flat(piece[2]));
          if (std::abs(margin) < 1e-4) onAnEdge = true;
          // Counts the pieces around the point: 0 is a hole and 2 or more an overlap.
          inside += margin > 0;
        }
        if (onAnEdge) continue;  // too close to a piece's edge to tell
        ++checked;
        if (inside != 1) {
          return testing::AssertionFailure()
                 << "the point (" << q.x << ", " << q.y << ", " << q.z << ") of the clipped "
                 << "polygon lies in " << inside << " of " << pieces.size() << " pieces";
        }
      }
    }
    // Without this, a triangle whose samples were all skipped near edges would pass without having
    // been tested.
    if (checked == 0) return testing::AssertionFailure() << "no sample point could be decided";
    return testing::AssertionSuccess();
  }
};

TEST_F(ClipCoverFixture, PiecesCoverEachCutExactly) {
  struct Cut {
    const char* what;
    Vec3 a, b, c;
  };
  // Each case crosses different planes. Over every screen edge, for example, the view at z = 50 is
  // 100 wide and 75 high and lies wholly within the triangle, so the pieces must add up to 7500.
  const Cut cuts[] = {
      {"one corner beyond the far plane", {0, 0, 4000}, {10, 0, 100}, {0, 10, 100}},
      {"two corners beyond the far plane", {0, 0, 4000}, {10, 0, 4000}, {0, 10, 100}},
      {"across both side planes", {30, 0, 10}, {-30, 1, 10}, {0, 5, 10}},
      {"through the eye", {-5, -5, -5}, {5, 0, 20}, {0, 6, 20}},
      {"over every screen edge", {-100, -100, 50}, {100, -100, 50}, {0, 200, 50}},
      {"corner cut by the far and right planes", {4000, 0, 4000}, {0, 0, 100}, {0, 10, 100}},
  };
  for (const Cut& cut : cuts) {
    EXPECT_TRUE(piecesCoverExactly(cut.a, cut.b, cut.c)) << cut.what;
  }
}

// The random triangles of the test above, around and across every plane.
TEST_F(ClipCoverFixture, PiecesOfRandomTrianglesCoverTheClippedPolygonExactly) {
  // The seed and the order of draws match the earlier random test, which gives the same triangles.
  // The generator is separate from the fixture's, so drawing sample points does not shift the
  // sequence.
  std::mt19937 corners(12345);
  std::uniform_real_distribution<float> xy(-4000.0f, 4000.0f);
  std::uniform_real_distribution<float> z(-500.0f, 4000.0f);
  for (int round = 0; round < 200; ++round) {
    const Vec3 a{xy(corners), xy(corners), z(corners)};
    const Vec3 b{xy(corners), xy(corners), z(corners)};
    const Vec3 c{xy(corners), xy(corners), z(corners)};
    EXPECT_TRUE(piecesCoverExactly(a, b, c)) << "round " << round;
  }
}

}  // namespace
