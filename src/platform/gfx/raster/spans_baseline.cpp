// The span routines for every processor (SSE2 where the compiler has it,
// four lanes to a register; else one), and the choice among the builds at
// run time.
#define TOZZIMAR_SPAN_NAMESPACE spans_base
#define TOZZIMAR_SPAN_AVX2 0
#define TOZZIMAR_SPAN_AVX512 0
#define TOZZIMAR_SPAN_PICK pickSpanBaseline
#include "platform/gfx/raster/spans_build_tmp.h"
#include "platform/gfx/simd_choice.h"

namespace gfx {

SpanFn pickSpan(Sampler sampler, bool perspective, ZMode z, BlendMode blend) {
#if defined(__x86_64__) || defined(__i386__)
  if (avx512Chosen()) return pickSpanAvx512(sampler, perspective, z, blend);
  if (avx2Chosen()) return pickSpanAvx2(sampler, perspective, z, blend);
#endif
  return pickSpanBaseline(sampler, perspective, z, blend);
}

}  // namespace gfx
