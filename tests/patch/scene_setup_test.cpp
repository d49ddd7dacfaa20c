/*
 * Runs setUpSceneObjects once against a recording graphics context and then checks the global
 * objects it fills: the overlay vertex buffer, the patches with their velocities, and the slice
 * box. The tests read this shared result without changing it, so they can run in any order. The
 * random shapes are reproducible because the generator's state is set just before the set-up. The
 * last test also takes the bouncing patches through tessellation, lighting and clipping.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mesh/mesh.h"
#include "patch/patch.h"
#include "patch/scene_setup.h"
#include "platform/gfx/recording_device.h"
#include "render/frustum.h"
#include "render/light.h"
#include "support/frustum_check.h"

namespace {

// The set-up fills the global slice box, which may be done once per process.
class SceneSetup : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, because the installed context and the recorder pointer are still used after this
    // function returns.
    static gfx::RecordingContext context;
    gfx::install(&context);
    recorder = &context.recorder();
    // The seed must be in place before the set-up draws from the generator, or the fixed shapes
    // below would not come out.
    sceneRandom.state = 1;
    setUpSceneObjects();
  }
  static gfx::RecordingDevice* recorder;
};
gfx::RecordingDevice* SceneSetup::recorder = nullptr;

TEST(RandomGenerator, StartsWithTheFixedSequence) {
  RandomGenerator random{1};
  for (int32_t expected : {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358}) {
    EXPECT_EQ(random.next(), expected);
  }
}

TEST_F(SceneSetup, CreatesTheOverlayBuffer) {
  const auto requests = recorder->callsOf(gfx::Call::Kind::CreateVertexBuffer);
  ASSERT_EQ(requests.size(), 1u);
  const gfx::Call& r = requests[0];
  EXPECT_EQ(r.a, 0x10000u);  // caps
  EXPECT_EQ(r.b, 0x1C4u);    // vertex format
  EXPECT_EQ(r.c, 100u);      // vertices
  EXPECT_EQ(r.d, 0u);        // flags
  EXPECT_EQ(overlayVertexBuffer, r.ptr);
}

TEST_F(SceneSetup, BouncingPatchesGetTheirFixedRandomShapes) {
  const Vec3& point = bouncingPatches[0].controlPoints[0];
  // A draw r becomes r * 20 / 32768 - 10 for a position. The first draw is 41, which gives
  // 0.0250244 - 10 = -9.9749756. The next two draws give y and z.
  EXPECT_FLOAT_EQ(point.x, -9.9749756f);
  EXPECT_FLOAT_EQ(point.y, 1.2713623f);
  EXPECT_FLOAT_EQ(point.z, -6.1340332f);
  const Vec3& velocity = bouncingVelocities[0];
  // The velocity takes draws four to six, scaled to r * 0.2 / 32768 - 0.1: 26500 gives 0.1617432 -
  // 0.1.
  EXPECT_NEAR(velocity.x, 0.0617432f, 1e-7);
  EXPECT_NEAR(velocity.y, 0.0169983f, 1e-7);
  EXPECT_NEAR(velocity.z, -0.0040283f, 1e-7);

  for (int k = 0; k < kBouncingPatchCount; ++k) {
    const Patch& patch = bouncingPatches[k];
    EXPECT_EQ(patch.texture, k);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(patch.orientation.m[i], kIdentity.m[i]);
    EXPECT_EQ(patch.position.x, 0.0f);
    EXPECT_EQ(patch.position.y, 0.0f);
    EXPECT_EQ(patch.position.z, 0.0f);
    for (int i = 0; i < 16; ++i) {
      const Vec3& p = patch.controlPoints[i];
      const Vec3& v = bouncingVelocities[16 * k + i];
      for (float c : {p.x, p.y, p.z}) {
        EXPECT_GE(c, -10.0f);
        EXPECT_LT(c, 10.0f);
      }
      for (float c : {v.x, v.y, v.z}) {
        EXPECT_GE(c, -0.1f);
        EXPECT_LT(c, 0.1f);
      }
    }
  }

  // 384 draws, no more and no fewer.
  RandomGenerator random{1};
  // Six draws for each of 16 control points make 96 per patch. Equal end states show that the
  // set-up used the generator for nothing else.
  for (int i = 0; i < 384; ++i) random.next();
  EXPECT_EQ(sceneRandom.state, random.state);
}

TEST_F(SceneSetup, TubeAndCubePatchesHoldOnlyTheirTexture) {
  for (const Patch& patch : tubePatches) {
    EXPECT_EQ(patch.texture, 6);
    EXPECT_EQ(patch.controlPoints[5].x, 0.0f);
    // Still the zero value of a global object, not the identity.
    EXPECT_EQ(patch.orientation.m[0], 0.0f);
  }
  for (const Patch& patch : cubePatches) {
    EXPECT_EQ(patch.texture, 8);
    EXPECT_EQ(patch.controlPoints[15].z, 0.0f);
    EXPECT_EQ(patch.position.y, 0.0f);
  }
}

TEST_F(SceneSetup, BuildsTheSliceBoxWithNormalsAndAdjacency) {
  EXPECT_EQ(coarseSliceBox.vertexCapacity, 400);
  EXPECT_EQ(coarseSliceBox.triangleCapacity, 400);
  EXPECT_EQ(coarseSliceBox.vertexCount, 96);
  EXPECT_EQ(coarseSliceBox.triangleCount, 96);
  EXPECT_EQ(coarseSliceBox.texture, 4);
  EXPECT_EQ(coarseSliceBox.triangles[0].normal.x, 1.0f);
  for (int32_t i = 0; i < coarseSliceBox.vertexCount; ++i) {
    const AdjacencyList& list = coarseSliceBox.adjacency[i];
    ASSERT_NE(list.first, nullptr);
    // First and last being the same node means that the list has exactly one entry.
    EXPECT_EQ(list.first, list.last);
  }
}

TEST_F(SceneSetup, BouncingPatchesDrawInsideTheFrustum) {
  // Close enough that the sheets cross the sides and the near plane.
  const Camera camera = cameraAt(0, 0, -8);
  auto list = std::make_unique<RenderList>(kRenderListVertices, kRenderListTriangles);
  for (const Patch& patch : bouncingPatches) list->addPatch(patch, camera, 16);
  const Light light = {{0, 0, 0}, {1, 1, 1}};
  list->applyLight(light, 0);
  list->clipToFrustum(camera);
  int visible = 0;
  ASSERT_TRUE(visibleTrianglesInsideFrustum(*list, camera, 1e-3f, &visible));
  // Without this, a list clipped down to nothing would pass the check above.
  EXPECT_GT(visible, 0);
}

}  // namespace
