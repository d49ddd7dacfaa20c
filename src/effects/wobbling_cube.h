// The cube of six bicubic patches whose inner control points swing along the
// face normals, each on a sine of its own, turning about two axes over the
// background (only depth is cleared).
#pragma once

// time: the scene time (seconds since scene 59 began); amplitude: the bulge
// of the inner points; distance: the camera's distance from the centre.
// Writes the control points, orientation and position of all six cubePatches.
void drawWobblingCube(float time, float amplitude, float distance);

// The control points of the six faces for time and amplitude (the first
// step of drawWobblingCube).
void shapeCubePatches(float time, float amplitude);
