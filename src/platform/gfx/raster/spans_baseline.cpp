// The span routines for every processor (SSE2 where the compiler has it),
// and the choice among the builds at run time.
#include <algorithm>
#include <bit>
#include <cmath>

#include "platform/gfx/pixel_math.h"
#include "platform/gfx/raster/blend.h"
#include "platform/gfx/raster/sampling.h"
#include "platform/gfx/raster/spans.h"
#include "platform/gfx/raster/spans_pick.h"
#include "platform/gfx/simd_choice.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TOZZIMAR_HAVE_AVX2_SPANS 1
#endif

namespace gfx {

namespace spans_base {
#define TOZZIMAR_SPAN_AVX2 0
#define TOZZIMAR_SPAN_AVX512 0
// In this order: each uses the ones before it.
// clang-format off
#include "platform/gfx/raster/lanes_tmp.h"
#include "platform/gfx/raster/stages_tmp.h"
#include "platform/gfx/raster/texel_passes_tmp.h"
#include "platform/gfx/raster/span_body_tmp.h"
// clang-format on
#undef TOZZIMAR_SPAN_AVX512
#undef TOZZIMAR_SPAN_AVX2
}  // namespace spans_base

namespace {

struct BaseBuild {
  template <int kSampler, bool kPersp>
  static SpanFn pick(ZMode z, BlendMode blend) {
    return spans_base::pickSpanOf<kSampler, kPersp>(z, blend);
  }
};

}  // namespace

SpanFn pickSpan(Sampler sampler, bool perspective, ZMode z, BlendMode blend) {
#if TOZZIMAR_HAVE_AVX2_SPANS
  if (avx512Chosen()) return pickSpanAvx512(sampler, perspective, z, blend);
  if (avx2Chosen()) return pickSpanAvx2(sampler, perspective, z, blend);
#endif
  return pickSpanIn<BaseBuild>(sampler, perspective, z, blend);
}

}  // namespace gfx
