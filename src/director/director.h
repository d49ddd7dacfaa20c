// The timeline: one call per frame draws the scene that the music's sync
// counter selects and presents the frame.
#pragma once

#include <cstdint>

// Director state, program lifetime, all zero at start.
extern int32_t lastCounter;
extern int32_t counterChanged;
extern float sceneStart;
extern float tubePhase;
extern int32_t wipeBarCount;
extern float cubeDistance;

// frameTime: seconds since the presentation clock started.
void directFrame(float frameTime);
