// Which instruction set the hand-vectorized routines (the span routines, the
// presenter's stretch) run with.
#pragma once

namespace gfx {

// AVX2 where the processor has it, unless TOZZIMAR_SIMD=sse2 in the
// environment asks for the baseline routines (the tests run both); the same
// pixels either way. Read once.
bool avx2Chosen();

// AVX-512 (F, VL, BW, DQ) where the processor has it, unless TOZZIMAR_SIMD
// is sse2 or avx2. Read once.
bool avx512Chosen();

}  // namespace gfx
