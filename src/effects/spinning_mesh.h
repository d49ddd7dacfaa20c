// A mesh turning about two axes in front of a fixed camera, lit by one white
// light and drawn additively over a cleared screen.
#pragma once

class Mesh;

// The orientation is a function of time * speed alone (nothing accumulates);
// the mesh's orientation and position are overwritten. The camera stands
// `distance` from the mesh's centre on the negative z axis (a distance of 0
// or less puts the mesh behind it: nothing is drawn, nothing breaks).
void drawSpinningMesh(float time, Mesh& mesh, float speed, float distance);
