#include "platform/gfx/simd_choice.h"

#include <cstdlib>
#include <cstring>

namespace gfx {

bool avx2Chosen() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx2 = [] {
    const char* choice = std::getenv("TOZZIMAR_SIMD");
    if (choice && std::strcmp(choice, "sse2") == 0) return false;
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
#else
  return false;
#endif
}

bool avx512Chosen() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx512 = [] {
    const char* choice = std::getenv("TOZZIMAR_SIMD");
    if (choice && (std::strcmp(choice, "sse2") == 0 || std::strcmp(choice, "avx2") == 0)) {
      return false;
    }
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
  }();
  return avx512;
#else
  return false;
#endif
}

}  // namespace gfx
