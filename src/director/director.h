// The timeline: one call per frame draws the scene that the music's sync
// counter selects and presents the frame.
#pragma once

#include <cstdint>

// What the director carries from one frame to the next: one record, program
// lifetime, every field zero at the start of a show.
struct DirectorState {
  // SyncCounter as read at the start of the frame before.
  int32_t lastCounter = 0;
  // 1 on the frame on which the director first sees a new counter value.
  int32_t counterChanged = 0;
  // frameTime at the start of the current timed scene.
  float sceneStart = 0.0f;
  // The patch tube's phase: 2 more on each change into counters 38 to 49.
  float tubePhase = 0.0f;
  // Black bars drawn: 1 more on each change into counters 50 to 55.
  int32_t wipeBarCount = 0;
  // The wobbling cube's camera distance: set every frame of scene 59, kept
  // through scene 60.
  float cubeDistance = 0.0f;

  bool operator==(const DirectorState&) const = default;
};

extern DirectorState director;

// The start of a show: SyncCounter 0, `director` all zero, and the two
// textures the director alternates at their first values (the slice box's
// 4, the tube patches' 6, as setUpSceneObjects leaves them). The only way the
// state is reset: start-up calls it just before the syncs are registered, a
// capture before its first frame, tests before each case. The message queue
// is the caller's (a show that reached 61 left quit messages in it).
void resetDirector();

// frameTime: seconds since the presentation clock started.
void directFrame(float frameTime);
