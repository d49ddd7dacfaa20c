// The span routines compiled for AVX2, picked at run time on processors
// that have it. Only the functions defined in the build's namespace get the
// instruction set; the shared inline helpers, included before it, keep the
// baseline one (so that whichever copy of them the linker keeps runs
// anywhere).
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "platform/gfx/pixel_math.h"
#include "platform/gfx/raster/blend.h"
#include "platform/gfx/raster/sampling.h"
#include "platform/gfx/raster/spans.h"
#include "platform/gfx/raster/spans_pick.h"

namespace gfx {

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace spans_avx2 {
#define TOZZIMAR_SPAN_AVX2 1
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
}  // namespace spans_avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace {

struct Build {
  template <int kSampler, bool kPersp>
  static SpanFn pick(ZMode z, BlendMode blend) {
    return spans_avx2::pickSpanOf<kSampler, kPersp>(z, blend);
  }
};

}  // namespace

SpanFn pickSpanAvx2(Sampler sampler, bool perspective, ZMode z, BlendMode blend) {
  return pickSpanIn<Build>(sampler, perspective, z, blend);
}

}  // namespace gfx
#endif
