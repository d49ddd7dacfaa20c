// The span routines compiled for AVX2, picked at run time on processors
// that have it: eight lanes to a register.
#if defined(__x86_64__) || defined(__i386__)
#define TOZZIMAR_SPAN_NAMESPACE spans_avx2
#define TOZZIMAR_SPAN_TARGET "avx2"
#define TOZZIMAR_SPAN_AVX2 1
#define TOZZIMAR_SPAN_AVX512 0
#define TOZZIMAR_SPAN_PICK pickSpanAvx2
#include "platform/gfx/raster/spans_build_tmp.h"
#endif
