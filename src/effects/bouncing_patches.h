// The four bouncing sheets: every control point drifts one step per call on
// its own straight path inside the cube -10..10 and bounces off its walls,
// each axis on its own; the sheets are drawn additively over a cleared screen.
#pragma once

// time is accepted like every effect's and not used: the motion advances one
// step per call, so its speed follows the frame rate.
void drawBouncingPatches(float time);
