// The presentation from start to end: start-up, the main loop, shut-down.
//
// Start-up, each step only when the ones before succeeded: fullScreen = 1;
// the main window (full screen); the software context at render scale
// kRenderScale, presenting into the window, installed as the context; the
// device state (setUpDevice with 640 x 480); the nine engine textures and the
// 21 overlay textures, in their listed order, from the working directory;
// setUpSceneObjects; buildTunnel; the clock (startTime); startMusic. Then the
// main loop with directFrame, then shut-down: stopMusic, release the context
// and its device, close the window.
//
// A start-up failure ends the run with exit code 1 and one line on stderr
// naming what failed (the display, a picture by its file name, the audio
// device, the music); later steps are not tried. A run that reaches the loop
// returns 0. Nothing else is ever printed.
#pragma once

// 640 x 480 times this: the frame the context renders, scaled to the screen
// by the window. 1 keeps the software rasterizer's cost at the frame rate the
// presentation was made for.
inline constexpr int kRenderScale = 1;

int runPresentation();
