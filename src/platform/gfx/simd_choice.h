// Which build of the software rasterizer (and of the presenter's stretch)
// runs: the plain reference, one pixel at a time, or one of the
// hand-vectorized builds. Every build gives the same pixels, bit for bit.
#pragma once

namespace gfx {

enum class SimdBuild {
  kReference,  // raster/reference.cpp: scalar, for reading and for checking
  kBaseline,   // four lanes: SSE2 where the compiler has it, else scalar
  kAvx2,       // eight lanes
  kAvx512,     // eight and sixteen lanes with masks (F, VL, BW, DQ)
};

// The build in force: the best the processor has, unless TOZZIMAR_SIMD in
// the environment names a lower one (reference, sse2, avx2), or
// chooseSimdBuild has chosen one. The environment is read once.
SimdBuild simdBuild();

// Whether this processor (and this compiler's target) can run `build`.
bool simdBuildAvailable(SimdBuild build);

// Makes `build` the one in force, for tests and benchmarks that compare the
// builds in one process; a build the processor lacks falls back to the best
// it has. Call it only while no software context is drawing: a flush works
// with the build in force when it starts.
void chooseSimdBuild(SimdBuild build);

// "reference", "sse2", "avx2", "avx512" (the names TOZZIMAR_SIMD takes).
const char* simdBuildName(SimdBuild build);

// Shorthands for the dispatchers: AVX2 (or AVX-512) in force.
bool avx2Chosen();
bool avx512Chosen();
bool referenceChosen();

}  // namespace gfx
