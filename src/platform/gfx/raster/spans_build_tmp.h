// One build of the span routines, the same for every instruction set. A
// build's file (spans_baseline.cpp, spans_avx2.cpp, spans_avx512.cpp) says
// which it is and includes this once, at file scope:
//   TOZZIMAR_SPAN_NAMESPACE  the namespace of its routines
//   TOZZIMAR_SPAN_TARGET     the instruction sets they are compiled for (a
//                            target attribute's string), or left undefined
//                            for the compiler's own
//   TOZZIMAR_SPAN_AVX2       1 for eight lanes to a register, else 0 (SSE2,
//                            four, or one where there is no SSE2)
//   TOZZIMAR_SPAN_AVX512     1 where the register spans may use AVX-512's
//                            own instructions (masks, permutes), else 0
//   TOZZIMAR_SPAN_PICK       the name of its pickSpan (spans_pick.h)
// Only the functions defined in the build's namespace get the instruction
// set; the shared inline helpers, included here before it is switched on,
// keep the baseline one (so that whichever copy of them the linker keeps
// runs anywhere).
//
// A template, not a header: it has no include guard, and the names above
// are undefined at its end.
#if !defined(TOZZIMAR_SPAN_NAMESPACE) || !defined(TOZZIMAR_SPAN_AVX2) || \
    !defined(TOZZIMAR_SPAN_AVX512) || !defined(TOZZIMAR_SPAN_PICK)
#error \
    "spans_build_tmp.h is a template: a build's file (spans_*.cpp) names the build and includes it"
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "platform/gfx/pixel_math.h"
#include "platform/gfx/raster/blend.h"
#include "platform/gfx/raster/sampling.h"
#include "platform/gfx/raster/spans.h"
#include "platform/gfx/raster/spans_pick.h"

#define TOZZIMAR_SPAN_PRAGMA_TEXT(x) _Pragma(#x)
#define TOZZIMAR_SPAN_PRAGMA(x) TOZZIMAR_SPAN_PRAGMA_TEXT(x)

namespace gfx {

#if defined(TOZZIMAR_SPAN_TARGET)
#if defined(__clang__)
TOZZIMAR_SPAN_PRAGMA(clang attribute push(__attribute__((target(TOZZIMAR_SPAN_TARGET))),
                                          apply_to = function))
#else
TOZZIMAR_SPAN_PRAGMA(GCC push_options)
TOZZIMAR_SPAN_PRAGMA(GCC target(TOZZIMAR_SPAN_TARGET))
#endif
#endif
namespace TOZZIMAR_SPAN_NAMESPACE {
// In this order: each uses the ones before it.
// clang-format off
#include "platform/gfx/raster/lanes_tmp.h"
#include "platform/gfx/raster/stages_tmp.h"
#include "platform/gfx/raster/texel_passes_tmp.h"
#include "platform/gfx/raster/span_body_tmp.h"
// clang-format on
}  // namespace TOZZIMAR_SPAN_NAMESPACE
#if defined(TOZZIMAR_SPAN_TARGET)
#if defined(__clang__)
TOZZIMAR_SPAN_PRAGMA(clang attribute pop)
#else
TOZZIMAR_SPAN_PRAGMA(GCC pop_options)
#endif
#endif

namespace {

struct Build {
  template <int kSampler, bool kPersp>
  static SpanFn pick(ZMode z, BlendMode blend) {
    return TOZZIMAR_SPAN_NAMESPACE::pickSpanOf<kSampler, kPersp>(z, blend);
  }
};

}  // namespace

SpanFn TOZZIMAR_SPAN_PICK(Sampler sampler, bool perspective, ZMode z, BlendMode blend) {
  return pickSpanIn<Build>(sampler, perspective, z, blend);
}

}  // namespace gfx

#undef TOZZIMAR_SPAN_PRAGMA
#undef TOZZIMAR_SPAN_PRAGMA_TEXT
#undef TOZZIMAR_SPAN_PICK
#undef TOZZIMAR_SPAN_AVX512
#undef TOZZIMAR_SPAN_AVX2
#undef TOZZIMAR_SPAN_TARGET
#undef TOZZIMAR_SPAN_NAMESPACE
