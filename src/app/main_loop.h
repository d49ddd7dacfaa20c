// The presentation clock and the main loop.
//
// runMainLoop repeats: take the next message (removing it); if there was one,
// translate and dispatch it, and leave once it was the quit message (after
// dispatching it); otherwise, while appActive is non-zero, draw one frame
// with frameTime = tick count * 0.001 - startTime (computed in double
// precision, rounded to float); otherwise wait for a message. The frame
// routine draws and presents the frame itself; nothing paces the loop but
// its presents.
#pragma once

#include <cstdint>

// Seconds at which the presentation clock started: the tick count * 0.001 in
// double precision, rounded to float.
extern float startTime;

// Takes startTime from the clock (shell::tickCount).
void startClock();

// The seconds since startTime, as the loop hands them to the frame routine.
float clockFrameTime();

// Runs the loop; returns the quit message's exit code.
int runMainLoop(void (*drawFrame)(float frameTime));
