#include "platform/gfx/rasterizer_spans.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "platform/gfx/pixel_math.h"
#include "platform/gfx/rasterizer_blend.h"
#include "platform/gfx/rasterizer_sampling.h"
#include "platform/gfx/simd_choice.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TOZZIMAR_HAVE_AVX2_SPANS 1
#endif

namespace gfx {

// The routines for every processor: SSE2 where the compiler has it.
namespace spans_base {
#define TOZZIMAR_SPAN_AVX2 0
#define TOZZIMAR_SPAN_AVX512 0
// In this order: each uses the ones before it.
// clang-format off
#include "platform/gfx/rasterizer_lanes.h"
#include "platform/gfx/rasterizer_texel_passes.h"
#include "platform/gfx/rasterizer_span_body.h"
// clang-format on
#undef TOZZIMAR_SPAN_AVX512
#undef TOZZIMAR_SPAN_AVX2
}  // namespace spans_base

#if TOZZIMAR_HAVE_AVX2_SPANS
// The same routines compiled for AVX2, picked at run time on processors
// that have it. Only the functions defined here get the instruction set;
// the shared inline helpers keep the baseline one.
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
#include "platform/gfx/rasterizer_lanes.h"
#include "platform/gfx/rasterizer_texel_passes.h"
#include "platform/gfx/rasterizer_span_body.h"
// clang-format on
#undef TOZZIMAR_SPAN_AVX512
#undef TOZZIMAR_SPAN_AVX2
}  // namespace spans_avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

#if TOZZIMAR_HAVE_AVX2_SPANS
// The AVX2 routines again for processors with AVX-512 (F, VL, BW, DQ): the
// same operations on eight lanes, with its 32 registers, its masks and its
// three-way logic where the compiler finds them. TOZZIMAR_SPAN_AVX512 set to
// 1 lets the register spans use its instructions themselves: mask registers
// for the partial last register of a span, two-register permutes, 64-bit
// minimums and conversions.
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
// clang-format off
#include "platform/gfx/rasterizer_lanes.h"
#include "platform/gfx/rasterizer_texel_passes.h"
#include "platform/gfx/rasterizer_span_body.h"
// clang-format on
#undef TOZZIMAR_SPAN_AVX512
#undef TOZZIMAR_SPAN_AVX2
}  // namespace spans_avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace {

template <int kSampler, bool kPersp>
SpanFn pickSpanOf(ZMode z, BlendMode blend) {
#if TOZZIMAR_HAVE_AVX2_SPANS
  if (avx512Chosen()) return spans_avx512::pickSpanOf<kSampler, kPersp>(z, blend);
  if (avx2Chosen()) return spans_avx2::pickSpanOf<kSampler, kPersp>(z, blend);
#endif
  return spans_base::pickSpanOf<kSampler, kPersp>(z, blend);
}

}  // namespace

SpanFn pickSpan(Sampler sampler, bool perspective, ZMode z, BlendMode blend) {
  switch (sampler) {
    case kSteppedTexture:
      return pickSpanOf<kSteppedTexture, false>(z, blend);
    case kPixelTexture:
      return perspective ? pickSpanOf<kPixelTexture, true>(z, blend)
                         : pickSpanOf<kPixelTexture, false>(z, blend);
    default:
      return perspective ? pickSpanOf<kNoTexture, true>(z, blend)
                         : pickSpanOf<kNoTexture, false>(z, blend);
  }
}

}  // namespace gfx
