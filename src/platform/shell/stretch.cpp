#include "platform/shell/stretch.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/simd_choice.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TOZZIMAR_STRETCH_AVX2 1
#endif

namespace shell {

namespace {

// a * (256 - w) + b * w, over 256, for the three channels at once: red and
// blue in one half of the word, green in the other, so no channel's product
// reaches the next (255 * 256 < 2^16).
inline uint32_t blend(uint32_t a, uint32_t b, uint32_t w) {
  const uint32_t keep = 256 - w;
  const uint32_t rb = (((a & 0xFF00FF) * keep + (b & 0xFF00FF) * w) >> 8) & 0xFF00FF;
  const uint32_t g = (((a & 0x00FF00) * keep + (b & 0x00FF00) * w) >> 8) & 0x00FF00;
  return rb | g;
}

void blendRows(const uint32_t* a, const uint32_t* b, uint32_t w, uint32_t* out, int count) {
  int x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i weight = _mm_set1_epi16(static_cast<int16_t>(w));
  const __m128i keep = _mm_set1_epi16(static_cast<int16_t>(256 - w));
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  for (; x + 4 <= count; x += 4) {
    const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    // 16-bit lanes: at most 255 * 256, which the unsigned sum still holds.
    const __m128i lo =
        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(pa, zero), keep),
                                     _mm_mullo_epi16(_mm_unpacklo_epi8(pb, zero), weight)),
                       8);
    const __m128i hi =
        _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(pa, zero), keep),
                                     _mm_mullo_epi16(_mm_unpackhi_epi8(pb, zero), weight)),
                       8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm_and_si128(_mm_packus_epi16(lo, hi), colour));
  }
#endif
  for (; x < count; ++x) out[x] = blend(a[x], b[x], w);
}

#if TOZZIMAR_STRETCH_AVX2
// The same arithmetic eight pixels at a time. Unpacking works within each
// 128-bit half: the low unpack holds pixels 0, 1, 4, 5, the high one 2, 3,
// 6, 7, so the column weights are laid out in that order (columnWeights8).
__attribute__((target("avx2"))) inline __m256i blend8(__m256i pa, __m256i pb, __m256i wlo,
                                                      __m256i whi) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i full = _mm256_set1_epi16(256);
  const __m256i lo = _mm256_srli_epi16(
      _mm256_add_epi16(
          _mm256_mullo_epi16(_mm256_unpacklo_epi8(pa, zero), _mm256_sub_epi16(full, wlo)),
          _mm256_mullo_epi16(_mm256_unpacklo_epi8(pb, zero), wlo)),
      8);
  const __m256i hi = _mm256_srli_epi16(
      _mm256_add_epi16(
          _mm256_mullo_epi16(_mm256_unpackhi_epi8(pa, zero), _mm256_sub_epi16(full, whi)),
          _mm256_mullo_epi16(_mm256_unpackhi_epi8(pb, zero), whi)),
      8);
  return _mm256_and_si256(_mm256_packus_epi16(lo, hi), _mm256_set1_epi32(0x00FFFFFF));
}

__attribute__((target("avx2"))) void blendRowsAvx2(const uint32_t* a, const uint32_t* b, uint32_t w,
                                                   uint32_t* out, int count) {
  const __m256i weight = _mm256_set1_epi16(static_cast<int16_t>(w));
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
    const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), blend8(pa, pb, weight, weight));
  }
  for (; x < count; ++x) out[x] = blend(a[x], b[x], w);
}

// One source row filtered across: `firsts` and `seconds` the columns each
// output pixel blends, `weights8` their weights in groups of eight pixels
// (32 lanes: the low unpack's 16, then the high one's).
__attribute__((target("avx2"))) int filterRowAvx2(const uint32_t* in, const int32_t* firsts,
                                                  const int32_t* seconds, const uint16_t* weights8,
                                                  uint32_t* out, int count) {
  int x = 0;
  const int* source = reinterpret_cast<const int*>(in);
  for (; x + 8 <= count; x += 8) {
    const __m256i ia = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(firsts + x));
    const __m256i ib = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(seconds + x));
    const __m256i pa = _mm256_i32gather_epi32(source, ia, 4);
    const __m256i pb = _mm256_i32gather_epi32(source, ib, 4);
    const uint16_t* w = weights8 + static_cast<size_t>(x) * 4;
    const __m256i wlo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
    const __m256i whi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), blend8(pa, pb, wlo, whi));
  }
  return x;
}
#endif

}  // namespace

void BilinearStretch::taps(int from, int to, std::vector<Tap>* out) {
  out->resize(static_cast<size_t>(to));
  for (int i = 0; i < to; ++i) {
    const double at = std::clamp((i + 0.5) * from / to - 0.5, 0.0, static_cast<double>(from - 1));
    const int first = static_cast<int>(at);
    const int second = std::min(first + 1, from - 1);
    const auto weight = static_cast<uint32_t>(std::lround((at - first) * 256.0));
    (*out)[static_cast<size_t>(i)] = {first, second, weight};
  }
}

void BilinearStretch::run(const uint32_t* src, int sw, int sh, uint32_t* dst, int dstPitch, int dw,
                          int dh) {
  if (sw != sw_ || dw != dw_) {
    taps(sw, dw, &columns_);
    // Each column's weight in the four 16-bit lanes of its pixel.
    columnWeights_.resize(static_cast<size_t>(dw) * 4);
    for (size_t x = 0; x < columns_.size(); ++x)
      for (size_t lane = 0; lane < 4; ++lane)
        columnWeights_[x * 4 + lane] = static_cast<uint16_t>(columns_[x].weight);
    // For eight at a time: the columns apart, and the weights of pixels 0, 1,
    // 4, 5 then 2, 3, 6, 7 of each group of eight.
    firsts_.resize(static_cast<size_t>(dw));
    seconds_.resize(static_cast<size_t>(dw));
    for (size_t x = 0; x < columns_.size(); ++x) {
      firsts_[x] = columns_[x].first;
      seconds_[x] = columns_[x].second;
    }
    columnWeights8_.assign(static_cast<size_t>(dw) * 4, 0);
    constexpr int kOrder[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    for (size_t group = 0; group + 8 <= columns_.size(); group += 8)
      for (size_t slot = 0; slot < 8; ++slot)
        for (size_t lane = 0; lane < 4; ++lane)
          columnWeights8_[group * 4 + slot * 4 + lane] =
              static_cast<uint16_t>(columns_[group + static_cast<size_t>(kOrder[slot])].weight);
  }
  [[maybe_unused]] const bool avx2 = gfx::avx2Chosen();
  if (sh != sh_ || dh != dh_) taps(sh, dh, &rows_);
  sw_ = sw, sh_ = sh, dw_ = dw, dh_ = dh;
  for (std::vector<uint32_t>& row : filtered_) row.resize(static_cast<size_t>(dw));
  // Filtered rows are kept within one call only: the source changes between
  // calls.
  filteredRow_[0] = filteredRow_[1] = -1;
  auto filtered = [&](int y) -> const uint32_t* {
    for (int i = 0; i < 2; ++i)
      if (filteredRow_[i] == y) return filtered_[i].data();
    // The slot of the smaller row index goes: rows come in increasing order.
    const int slot = filteredRow_[0] <= filteredRow_[1] ? 0 : 1;
    const uint32_t* in = src + static_cast<size_t>(y) * static_cast<size_t>(sw);
    uint32_t* out = filtered_[slot].data();
    int x = 0;
#if TOZZIMAR_STRETCH_AVX2
    if (avx2)
      x = filterRowAvx2(in, firsts_.data(), seconds_.data(), columnWeights8_.data(), out, dw);
#endif
#if defined(__SSE2__)
    // Four columns at a time: their pairs gathered, their own weights laid
    // out per 16-bit lane (two pixels of four channels in each half).
    const __m128i zero = _mm_setzero_si128();
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    const __m128i full = _mm_set1_epi16(256);
    for (; x + 4 <= dw; x += 4) {
      const Tap* t = &columns_[static_cast<size_t>(x)];
      const __m128i pa =
          _mm_setr_epi32(static_cast<int>(in[t[0].first]), static_cast<int>(in[t[1].first]),
                         static_cast<int>(in[t[2].first]), static_cast<int>(in[t[3].first]));
      const __m128i pb =
          _mm_setr_epi32(static_cast<int>(in[t[0].second]), static_cast<int>(in[t[1].second]),
                         static_cast<int>(in[t[2].second]), static_cast<int>(in[t[3].second]));
      const __m128i wlo = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(&columnWeights_[static_cast<size_t>(x) * 4]));
      const __m128i whi = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(&columnWeights_[static_cast<size_t>(x) * 4 + 8]));
      const __m128i lo = _mm_srli_epi16(
          _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(pa, zero), _mm_sub_epi16(full, wlo)),
                        _mm_mullo_epi16(_mm_unpacklo_epi8(pb, zero), wlo)),
          8);
      const __m128i hi = _mm_srli_epi16(
          _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(pa, zero), _mm_sub_epi16(full, whi)),
                        _mm_mullo_epi16(_mm_unpackhi_epi8(pb, zero), whi)),
          8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                       _mm_and_si128(_mm_packus_epi16(lo, hi), colour));
    }
#endif
    for (; x < dw; ++x) {
      const Tap& t = columns_[static_cast<size_t>(x)];
      out[x] = blend(in[t.first], in[t.second], t.weight);
    }
    filteredRow_[slot] = y;
    return out;
  };
  for (int y = 0; y < dh; ++y) {
    const Tap& t = rows_[static_cast<size_t>(y)];
    const uint32_t* a = filtered(t.first);
    const uint32_t* b = filtered(t.second);
    uint32_t* row = dst + static_cast<size_t>(y) * static_cast<size_t>(dstPitch);
#if TOZZIMAR_STRETCH_AVX2
    if (avx2) {
      blendRowsAvx2(a, b, t.weight, row, dw);
      continue;
    }
#endif
    blendRows(a, b, t.weight, row, dw);
  }
}

}  // namespace shell
