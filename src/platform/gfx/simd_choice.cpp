/*
 * Keeps the SIMD build in force in one atomic int, which the first query fills from the processor
 * and the environment and an explicit choice overwrites. The comparisons rely on the enum's order,
 * from the plain reference up to AVX-512.
 */
#include "platform/gfx/simd_choice.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace gfx {

namespace {

SimdBuild best() {
#if defined(__x86_64__) || defined(__i386__)
  // All four extensions are needed; a processor with only some of them goes on to the AVX2 test.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq")) {
    return SimdBuild::kAvx512;
  }
  if (__builtin_cpu_supports("avx2")) return SimdBuild::kAvx2;
#endif
  return SimdBuild::kBaseline;
}

SimdBuild fromEnvironment() {
  const SimdBuild top = best();
  const char* choice = std::getenv("TOZZIMAR_SIMD");
  if (!choice) return top;
  for (const SimdBuild b : {SimdBuild::kReference, SimdBuild::kBaseline, SimdBuild::kAvx2}) {
    // A build above the processor's best is lowered to it: avx2 on a machine without AVX2 gives
    // the baseline. Names not listed, avx512 among them, end at the best too.
    if (std::strcmp(choice, simdBuildName(b)) == 0) return b < top ? b : top;
  }
  return top;
}

// -1 until the environment has been read.
std::atomic<int> chosen{-1};

}  // namespace

SimdBuild simdBuild() {
  int c = chosen.load(std::memory_order_relaxed);
  if (c < 0) {
    // Two threads reading the environment at once store the same value.
    c = static_cast<int>(fromEnvironment());
    chosen.store(c, std::memory_order_relaxed);
  }
  return static_cast<SimdBuild>(c);
}

bool simdBuildAvailable(SimdBuild build) {
  return build <= best();
}

// Called before the first query, this keeps simdBuild from reading the environment at all.
void chooseSimdBuild(SimdBuild build) {
  chosen.store(static_cast<int>(simdBuildAvailable(build) ? build : best()),
               std::memory_order_relaxed);
}

const char* simdBuildName(SimdBuild build) {
  switch (build) {
    case SimdBuild::kReference:
      return "reference";
    case SimdBuild::kBaseline:
      return "sse2";
    case SimdBuild::kAvx2:
      return "avx2";
    default:
      return "avx512";
  }
}

bool avx2Chosen() {
  return simdBuild() >= SimdBuild::kAvx2;
}

bool avx512Chosen() {
  return simdBuild() == SimdBuild::kAvx512;
}

bool referenceChosen() {
  return simdBuild() == SimdBuild::kReference;
}

}  // namespace gfx
