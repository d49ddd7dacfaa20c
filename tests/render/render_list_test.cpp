/*
 * Checks the bookkeeping that the rest of the renderer relies on: records exist up to capacity
 * from the start, the counts say how many are in use, and a reset touches just the counts. It also
 * covers record copies and the change from world to camera space.
 */
#include <gtest/gtest.h>

#include "render/render_list.h"

namespace {

TEST(RenderList, StartsEmptyWithEveryRecordPending) {
  RenderList list(100, 50);
  EXPECT_EQ(list.vertexCount, 0);
  EXPECT_EQ(list.triangleCount, 0);
  EXPECT_EQ(list.vertexCapacity, 100);
  EXPECT_EQ(list.triangleCapacity, 50);
  // The loop runs to the capacity although the count is 0, because the records are built up front.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(list.vertices[i].state, Pending);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(list.triangles[i].state, Pending);
}

TEST(RenderList, ResetKeepsRecordsAndFlags) {
  RenderList list(10, 10);
  list.flags = 0x90;
  list.vertices[0].position = {1, 2, 3};
  list.vertices[0].state = Visible;
  list.vertexCount = 1;
  list.triangleCount = 1;
  list.reset();
  EXPECT_EQ(list.vertexCount, 0);
  EXPECT_EQ(list.triangleCount, 0);
  EXPECT_EQ(list.flags, 0x90u);
  EXPECT_EQ(list.vertices[0].position.z, 3.0f);
  // Records keep stale state after a reset, so code that appends a vertex has to set its state
  // itself.
  EXPECT_EQ(list.vertices[0].state, Visible);
}

TEST(RenderList, RoomIsCountedAgainstBothCapacities) {
  RenderList list(10, 4);
  EXPECT_TRUE(list.hasRoom(10, 4));
  EXPECT_FALSE(list.hasRoom(11, 0));
  EXPECT_FALSE(list.hasRoom(0, 5));
  list.vertexCount = 7;
  // 7 + 3 fills the list exactly and is allowed; 7 + 4 = 11 is one too many.
  EXPECT_TRUE(list.hasRoom(3, 0));
  EXPECT_FALSE(list.hasRoom(4, 0));
}

TEST(RenderList, GlobalListHasItsCapacities) {
  EXPECT_EQ(renderList.vertexCapacity, kRenderListVertices);
  EXPECT_EQ(renderList.triangleCapacity, kRenderListTriangles);
  EXPECT_EQ(renderList.flags, 0u);
}

TEST(Vertex, CopyCarriesState) {
  Vertex a;
  a.position = {1, 2, 3};
  a.state = Clip;
  const Vertex b = a;
  EXPECT_EQ(b.state, Clip);
  EXPECT_EQ(b.position.y, 2.0f);
  EXPECT_EQ(Vertex().state, Pending);
  EXPECT_EQ(Triangle().state, Pending);
}

TEST(Camera, WorldToCameraSpace) {
  const Camera camera{{0, 0, -5}, kIdentity, 1.0f};
  const Vec3 p = toCameraSpace(camera, {1, 2, 0});
  EXPECT_FLOAT_EQ(p.x, 1);
  EXPECT_FLOAT_EQ(p.y, 2);
  // The point's depth is its offset from the camera, 0 - (-5) = 5.
  EXPECT_FLOAT_EQ(p.z, 5);
  // The transposed product: a camera turned 90 degrees about y (its forward
  // axis along world +x) sees a point on world +x straight ahead.
  Camera turned{{0, 0, 0}, {}, 1.0f};
  // The transposed product takes 7 times the first row, (0, 0, 7). The plain product would take
  // the first column and give z = -7, behind the camera.
  turned.orientation.set(0, 0, 1, 0, 1, 0, -1, 0, 0);
  const Vec3 q = toCameraSpace(turned, {7, 0, 0});
  EXPECT_FLOAT_EQ(q.x, 0);
  EXPECT_FLOAT_EQ(q.z, 7);
}

}  // namespace
