// The AVX2 span routines again for processors with AVX-512 (F, VL, BW,
// DQ): the same operations on eight lanes, with its 32 registers, its masks
// and its three-way logic where the compiler finds them. TOZZIMAR_SPAN_AVX512
// set to 1 lets the register spans use its instructions themselves: mask
// registers for the partial last register of a span, two-register permutes,
// 64-bit minimums and conversions.
#if defined(__x86_64__) || defined(__i386__)
#define TOZZIMAR_SPAN_NAMESPACE spans_avx512
#define TOZZIMAR_SPAN_TARGET "avx2,avx512f,avx512vl,avx512bw,avx512dq"
#define TOZZIMAR_SPAN_AVX2 1
#define TOZZIMAR_SPAN_AVX512 1
#define TOZZIMAR_SPAN_PICK pickSpanAvx512
#include "platform/gfx/raster/spans_build_tmp.h"
#endif
