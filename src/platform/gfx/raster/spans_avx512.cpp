// The AVX2 span routines again for processors with AVX-512 (F, VL, BW,
// DQ): the same operations on eight lanes, with its 32 registers, its masks
// and its three-way logic where the compiler finds them. TOZZIMAR_SPAN_AVX512
// set to 1 lets the register spans use its instructions themselves: mask
// registers for the partial last register of a span, two-register permutes,
// 64-bit minimums and conversions. As in the AVX2 build, the shared inline
// helpers are included before the instruction set is switched on.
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
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512vl,avx512bw,avx512dq"))), \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512vl,avx512bw,avx512dq")
#endif
namespace spans_avx512 {
#define TOZZIMAR_SPAN_AVX2 1
#define TOZZIMAR_SPAN_AVX512 1
// In this order: each uses the ones before it.
// clang-format off
#include "platform/gfx/raster/lanes_tmp.h"
#include "platform/gfx/raster/stages_tmp.h"
#include "platform/gfx/raster/texel_passes_tmp.h"
#include "platform/gfx/raster/span_body_tmp.h"
// clang-format on
#undef TOZZIMAR_SPAN_AVX512
#undef TOZZIMAR_SPAN_AVX2
}  // namespace spans_avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace {

struct Build {
  template <int kSampler, bool kPersp>
  static SpanFn pick(ZMode z, BlendMode blend) {
    return spans_avx512::pickSpanOf<kSampler, kPersp>(z, blend);
  }
};

}  // namespace

SpanFn pickSpanAvx512(Sampler sampler, bool perspective, ZMode z, BlendMode blend) {
  return pickSpanIn<Build>(sampler, perspective, z, blend);
}

}  // namespace gfx
#endif
