#include "render/math.h"

// Constant-initialised, so they are ready before any other static object
// (the render list, the patches, the mesh) is constructed.
constinit const Vec3 kZero = {0.0f, 0.0f, 0.0f};
constinit const Vec3 kUnitX = {1.0f, 0.0f, 0.0f};
constinit const Vec3 kUnitY = {0.0f, 1.0f, 0.0f};
constinit const Vec3 kUnitZ = {0.0f, 0.0f, 1.0f};
constinit const Vec3 kOnes = {1.0f, 1.0f, 1.0f};
constinit const Mat3 kIdentity = {{1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
