// The presentation from start to end: start-up, the main loop, shut-down.
//
// Start-up, each step only when the ones before succeeded: fullScreen = 1
// (0 with --window); the display; the main window (full screen, or a
// resizable window); the device and its context, presenting into the window:
// the software device at the frame size the options and the display give
// (frame_size.h), behind a ResizableContext so that it can step down between
// frames; installed as the context; the device state (setUpDevice with
// 640 x 480: the pipeline's coordinates do not change with the frame size);
// the nine engine textures and the 21 overlay textures, in their listed
// order, from the working directory; setUpSceneObjects; buildTunnel; the clock
// (startTime); startMusic. Then the main loop with directFrame, timed for the
// step-down, then shut-down: stopMusic, release the context and its device,
// close the window.
//
// A start-up failure ends the run with exit code 1 and one line on stderr
// naming what failed (the display, a picture by its file name, the audio
// device, the music); later steps are not tried. A run that reaches the loop
// returns 0. Nothing else is printed, unless --verbose asks for it.
#pragma once

#include "app/options.h"

int runPresentation(const Options& options = {});
