// The presentation from start to end: start-up, the main loop, shut-down.
//
// Start-up, each step only when the ones before succeeded: the working
// directory holds content (else the folder is named); fullScreen = 1
// (0 with --window); the display; the main window (full screen, or a
// resizable window); the device and its context, presenting into the window:
// the OpenGL device where it is forced or runs on a GPU, else the software
// device, at the frame size the options and the display give
// (shell/frame_policy.h), behind a ResizableContext whose size and threads
// (the software device's) or samples per pixel (the OpenGL device's, a new
// OpenGL context on the window each time) the frame policy changes between
// frames; presents of the OpenGL device are held to 60 a second where the
// display does not pace its swaps; installed as the context; the device state (setUpDevice
// with 640 x 480: the pipeline's coordinates do not change with the frame size); the nine engine
// textures and the 21 overlay textures, in their listed order, from the working directory;
// setUpSceneObjects; buildTunnel; the clock (startTime); startMusic. Then the main loop with
// directFrame, timed for the policy, then shut-down: stopMusic, release the context and its device,
// close the window.
//
// A start-up failure ends the run with exit code 1 and one line on stderr
// naming what failed (the display, a picture by its file name, the audio
// device, the music); later steps are not tried. A run that reaches the loop
// returns 0 (at the last scene change, when the music ends before it, on
// Escape or the close button), or 128 + the signal's number when SIGINT or
// SIGTERM stopped it. Nothing else is printed, unless --verbose asks for it.
#pragma once

#include "app/options.h"

int runPresentation(const Options& options = {});
