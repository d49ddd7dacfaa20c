#include "director/director.h"

#include "director/sync_counter.h"
#include "effects/bouncing_patches.h"
#include "effects/overlays.h"
#include "effects/patch_tube.h"
#include "effects/spinning_mesh.h"
#include "effects/tunnel.h"
#include "effects/wobbling_cube.h"
#include "mesh/mesh.h"
#include "patch/patch.h"
#include "platform/gfx/device.h"
#include "platform/shell/messages.h"
#include "render/device_state.h"

DirectorState director;

namespace {

inline constexpr int32_t kLastCounter = 61;

// The textures scenes 21 to 26 alternate on the slice box and 38 to 41 on
// the tube patches; each starts at the first.
inline constexpr int32_t kSliceBoxTextures[2] = {4, 5};
inline constexpr int32_t kTubeTextures[2] = {6, 7};

inline int32_t otherTexture(int32_t texture, const int32_t (&pair)[2]) {
  return texture == pair[0] ? pair[1] : pair[0];
}

// The counter as the music thread has it now. Every scene test reads it
// afresh: a sync that fires mid-frame lets the later tests see the new value.
inline int32_t counter() {
  return SyncCounter.load(std::memory_order_relaxed);
}

inline bool counterIn(int32_t low, int32_t high) {
  const int32_t c = counter();
  return c >= low && c <= high;
}

// Seconds since the current timed scene began, in double precision.
inline double sceneTime(float frameTime) {
  return static_cast<double>(frameTime) - static_cast<double>(director.sceneStart);
}

// d * 256 truncated, limited to 0..255 (pinned before the conversion so that
// no time can overflow it).
inline int32_t flashLevel(float frameTime) {
  const double level = sceneTime(frameTime) * 256.0;
  if (!(level > 0.0)) return 0;
  if (level >= 255.0) return 255;
  return static_cast<int32_t>(level);
}

inline float meshSpeed(float frameTime) {
  return static_cast<float>(2.0 - sceneTime(frameTime) * 0.02);
}

inline void startScene(float frameTime) {
  if (director.counterChanged) director.sceneStart = frameTime;
}

// A timed spinning-mesh scene at a fixed camera distance.
inline void spinningScene(float frameTime, float distance) {
  startScene(frameTime);
  drawSpinningMesh(frameTime, coarseSliceBox, meshSpeed(frameTime), distance);
}

inline void tunnelAndTube(float frameTime) {
  drawTunnel(frameTime, texture02);
  drawPatchTube(frameTime, director.tubePhase);
}

// The credit scenes: the sheets with one picture over them.
struct Credit {
  float left, top, right, bottom;
  const OverlayTexture* texture;
};

const Credit kCredits[6] = {
    {50.0f, 50.0f, 418.0f, 157.0f, &textureMorvik},
    {20.0f, 300.0f, 296.0f, 397.0f, &textureTusco},
    {400.0f, 200.0f, 524.0f, 299.0f, &texturePq},
    {300.0f, 20.0f, 567.0f, 117.0f, &textureLenter},
    {300.0f, 350.0f, 619.0f, 447.0f, &textureFabrot},
    {200.0f, 200.0f, 416.0f, 307.0f, &textureSulo},
};

inline void creditScene(float frameTime, const Credit& credit) {
  drawBouncingPatches(frameTime);
  drawTexturedRect(credit.left, credit.top, credit.right, credit.bottom, *credit.texture);
}

// The scene table, row by row, top to bottom; a row's on-change actions come
// before its drawing.
inline void drawScenes(float frameTime, int32_t first) {
  // 0 to 5: the credits. The first test uses the value read for the change
  // test; every later one reads the counter again.
  for (int32_t scene = 0; scene <= 5; ++scene) {
    if ((scene == 0 ? first : counter()) == scene) creditScene(frameTime, kCredits[scene]);
  }
  if (counter() == 6) {
    startScene(frameTime);
    creditScene(frameTime, kCredits[5]);
    if (!director.counterChanged) drawFlash(flashLevel(frameTime));
  }
  if (counterIn(7, 15)) spinningScene(frameTime, 10.0f);
  if (counter() == 16) spinningScene(frameTime, 8.0f);
  if (counter() == 17) spinningScene(frameTime, 7.0f);
  if (counter() == 18) spinningScene(frameTime, 15.0f);
  if (counter() == 19) spinningScene(frameTime, 5.0f);
  if (counter() == 20) spinningScene(frameTime, 10.0f);
  if (counterIn(21, 26)) {
    if (director.counterChanged)
      coarseSliceBox.texture = otherTexture(coarseSliceBox.texture, kSliceBoxTextures);
    spinningScene(frameTime, 10.0f);
    drawTexturedRect(350.0f, -80.0f, 606.0f, 176.0f, textureScritta01);
    drawTexturedRect(350.0f, 270.0f, 606.0f, 526.0f, textureScritta02);
  }
  if (counter() == 27) spinningScene(frameTime, 8.0f);
  if (counter() == 28) spinningScene(frameTime, 7.0f);
  if (counter() == 29) spinningScene(frameTime, 15.0f);
  if (counter() == 30) {
    // The camera flies in through the lattice: the distance passes 0 half a
    // second into the scene.
    startScene(frameTime);
    const float distance = static_cast<float>(15.0 - sceneTime(frameTime) * 30.0);
    drawSpinningMesh(frameTime, coarseSliceBox, meshSpeed(frameTime), distance);
  }
  if (counterIn(31, 37)) tunnelAndTube(frameTime);
  if (counterIn(38, 41)) {
    if (director.counterChanged) {
      const int32_t texture = otherTexture(tubePatches[0].texture, kTubeTextures);
      for (Patch& patch : tubePatches) patch.texture = texture;
      director.tubePhase += 2.0f;
    }
    tunnelAndTube(frameTime);
  }
  if (counterIn(42, 49)) {
    if (director.counterChanged) director.tubePhase += 2.0f;
    tunnelAndTube(frameTime);
  }
  if (counterIn(50, 55)) {
    if (director.counterChanged) director.wipeBarCount += 1;
    tunnelAndTube(frameTime);
    drawWipeBars(director.wipeBarCount);
  }
  if (counter() == 56) drawBackground(textureSfondo05);
  if (counter() == 57) {
    drawBackground(textureSfondo05);
    drawTexturedRect(350.0f, 300.0f, 606.0f, 556.0f, textureScritta03);
  }
  if (counter() == 58) {
    startScene(frameTime);
    drawBackground(textureSfondo05);
    drawTexturedRect(350.0f, 300.0f, 606.0f, 556.0f, textureScritta03);
    if (!director.counterChanged) drawFlash(flashLevel(frameTime));
  }
  if (counter() == 59) {
    startScene(frameTime);
    const double d = sceneTime(frameTime);
    director.cubeDistance = static_cast<float>(d * 15.0 + 200.0);
    drawBackground(textureSfondo02);
    drawWobblingCube(static_cast<float>(d), 100.0f, director.cubeDistance);
  }
  if (counter() == 60) {
    // Scene time and distance carry on from scene 59.
    drawBackground(textureSfondo02);
    drawWobblingCube(static_cast<float>(sceneTime(frameTime)), 1000.0f, director.cubeDistance);
  }
  // 61: nothing is drawn.
}

}  // namespace

void resetDirector() {
  SyncCounter.store(0, std::memory_order_relaxed);
  director = DirectorState{};
  coarseSliceBox.texture = kSliceBoxTextures[0];
  for (Patch& patch : tubePatches) patch.texture = kTubeTextures[0];
}

void directFrame(float frameTime) {
  const int32_t c = counter();
  if (c != director.lastCounter) {
    director.counterChanged = 1;
    director.lastCounter = c;
  } else {
    director.counterChanged = 0;
  }

  drawScenes(frameTime, c);

  if (counter() == kLastCounter) shell::postQuitMessage(0);
  gfx::context().updateFrame(0);
}
