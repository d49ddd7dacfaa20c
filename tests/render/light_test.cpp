/*
 * Checks vertex lighting by putting vertices with preset colours in a small list, running one
 * lighting pass and reading the colours left in those same records. The pass takes its vertices
 * from the list's count, so they are added before the light is applied. Colours are given as blue,
 * green, red, both in the initialisers and in the expected values.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "render/light.h"

namespace {

struct LightFixture : ::testing::Test {
  RenderList list{8, 1};
  // Returns a reference into the list and does not check for room, so a test can add at most eight
  // vertices between resets. The preset colours are non-zero, so that a result tells a channel
  // that was overwritten with 0 from one that was left alone.
  Vertex& add(Vec3 position, Vec3 normal, int32_t state = Visible) {
    Vertex& v = list.vertices[list.vertexCount++];
    v.position = position;
    v.normal = normal;
    v.state = state;
    v.diffuse = {0.5f, 0.5f, 0.5f};
    v.specular = {0.25f, 0.25f, 0.25f};
    return v;
  }
};

void expectColor(const Color3& c, float blue, float green, float red) {
  EXPECT_NEAR(c.blue, blue, 1e-6f);
  EXPECT_NEAR(c.green, green, 1e-6f);
  EXPECT_NEAR(c.red, red, 1e-6f);
}

TEST_F(LightFixture, BothSidesLitAlikeAndAmbientByChannel) {
  const Light light{{0, 0, -10}, {0.5f, 0.25f, 0.125f}};
  Vertex& facing = add({0, 0, 0}, {0, 0, -1});
  Vertex& away = add({0, 0, 0}, {0, 0, 1});
  Vertex& sideways = add({0, 0, 0}, {1, 0, 0});
  list.applyLight(light, 0x000000FF);  // ambient adds 1.0 to blue only
  // Blue is 0.5 + 1.0, held to 1.0. Green and red arrive at full strength from ten units away, so
  // distance does not dim the light.
  expectColor(facing.diffuse, 1.0f, 0.25f, 0.125f);
  expectColor(away.diffuse, 1.0f, 0.25f, 0.125f);
  // The normal is at right angles to the light, so N . L is 0 and just the ambient blue remains.
  expectColor(sideways.diffuse, 1.0f, 0.0f, 0.0f);
}

TEST_F(LightFixture, HeadOnWhiteLightSaturates) {
  Vertex& v = add({0, 0, 0}, {0, 0, -1});
  // Ambient is 64/255, about 0.25 per channel, so the sum of about 1.25 has to be clamped to 1.
  list.applyLight({{0, 0, -100}, {1, 1, 1}}, 0x404040);
  expectColor(v.diffuse, 1, 1, 1);
}

TEST_F(LightFixture, OnlyVisibleAndClipVerticesAreLitAndDiffuseLeavesSpecular) {
  Vertex* v[5] = {&add({0, 0, 0}, {0, 0, -1}, Visible), &add({0, 0, 0}, {0, 0, -1}, Clip),
                  &add({0, 0, 0}, {0, 0, -1}, Pending), &add({0, 0, 0}, {0, 0, -1}, Outside),
                  &add({0, 0, 0}, {0, 0, -1}, Culled)};
  list.applyLight({{0, 0, -10}, {0.1f, 0.1f, 0.1f}}, 0);
  expectColor(v[0]->diffuse, 0.1f, 0.1f, 0.1f);
  expectColor(v[1]->diffuse, 0.1f, 0.1f, 0.1f);
  for (int i = 2; i < 5; ++i) expectColor(v[i]->diffuse, 0.5f, 0.5f, 0.5f);
  for (Vertex* x : v) expectColor(x->specular, 0.25f, 0.25f, 0.25f);
}

TEST_F(LightFixture, HighlightIsTheCosineOfTheDotProduct) {
  // Light straight above along the normal: R = N. With the camera on the
  // normal too, R . V = 1 and s = cos(1)^10; with the camera off to the side,
  // R is perpendicular to V and s = 1.
  const Light light{{0, 0, -10}, {1.0f, 0.8f, 0.5f}};
  Vertex& onAxis = add({0, 0, 0}, {0, 0, -1});
  list.applyLightSpecular(light, Camera{{0, 0, -5}, kIdentity, 1.0f}, 0);
  const float cos1 = std::pow(std::cos(1.0f), 10.0f);
  EXPECT_NEAR(cos1, 0.00212f, 1e-5f);
  expectColor(onAxis.specular, cos1, 0.8f * cos1, 0.5f * cos1);

  // The next add reuses record 0, so onAxis now refers to the same vertex as perpendicular.
  list.reset();
  Vertex& perpendicular = add({0, 0, 0}, {0, 0, -1});
  list.applyLightSpecular(light, Camera{{5, 0, 0}, kIdentity, 1.0f}, 0);
  expectColor(perpendicular.specular, 1.0f, 0.8f, 0.5f);
  // The specular pass also writes diffuse: N . L is 1 and ambient 0, which leaves the light's own
  // colour.
  expectColor(perpendicular.diffuse, 1.0f, 0.8f, 0.5f);
}

TEST_F(LightFixture, VertexAtTheLightOrCameraGetsNoContribution) {
  Vertex& atLight = add({1, 2, 3}, {0, 0, -1});
  list.applyLightSpecular({{1, 2, 3}, {1, 1, 1}}, Camera{{0, 0, -5}, kIdentity, 1.0f}, 0x101010);
  const float a = 16.0f / 255.0f;
  // There is no direction to the light here, so diffuse falls back to ambient alone.
  expectColor(atLight.diffuse, a, a, a);
  expectColor(atLight.specular, 0, 0, 0);

  list.reset();
  Vertex& atCamera = add({0, 0, -5}, {0, 0, -1});
  list.applyLightSpecular({{0, 0, -10}, {1, 1, 1}}, Camera{{0, 0, -5}, kIdentity, 1.0f}, 0);
  expectColor(atCamera.diffuse, 1, 1, 1);
  // A zero view vector would give R . V = 0 and so a full highlight, cos(0)^10 = 1. The expected 0
  // means this case has to be handled apart from the formula.
  expectColor(atCamera.specular, 0, 0, 0);
  EXPECT_FALSE(std::isnan(atCamera.specular.red));
}

}  // namespace
