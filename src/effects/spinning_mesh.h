// A mesh turning about two axes in front of a fixed camera, lit by one white
// light and drawn additively over a cleared screen.
#pragma once

class Mesh;

// The orientation is a function of time * speed alone (nothing accumulates);
// the mesh's orientation and position are overwritten. The camera stands
// `distance` from the mesh's centre on the negative z axis. At a distance of 0
// or less the camera stands inside or past the mesh's centre: what is in
// front of it is still drawn (clipped to the frustum), and nothing breaks.
void drawSpinningMesh(float time, Mesh& mesh, float speed, float distance);
