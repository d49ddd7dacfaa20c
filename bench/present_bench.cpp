// The presenter's CPU work per frame where the window has no GPU behind it:
// the frame stretched onto the window's 4:3 area (from the ladder's sizes to
// the 1440 x 1080 area of a 1920 x 1080 display), and the plain copy of a
// frame that is the area's own size. ms per frame = the reported time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/shell/stretch.h"

namespace {

constexpr int kAreaWidth = 1440, kAreaHeight = 1080, kWindowWidth = 1920;

std::vector<uint32_t> noise(int width, int height) {
  std::mt19937 random(5);
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (uint32_t& p : pixels) p = random() & 0xFFFFFF;
  return pixels;
}

void Stretch(benchmark::State& state) {
  const int sw = static_cast<int>(state.range(0)), sh = sw / 4 * 3;
  const std::vector<uint32_t> src = noise(sw, sh);
  std::vector<uint32_t> window(static_cast<size_t>(kWindowWidth) * kAreaHeight);
  shell::BilinearStretch stretch;
  for (auto _ : state) {
    stretch.run(src.data(), sw, sh, window.data() + (kWindowWidth - kAreaWidth) / 2, kWindowWidth,
                kAreaWidth, kAreaHeight);
    benchmark::DoNotOptimize(window.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Stretch)->Arg(640)->Arg(960)->Arg(1280)->Unit(benchmark::kMillisecond);

void CopyRows(benchmark::State& state) {
  const std::vector<uint32_t> src = noise(kAreaWidth, kAreaHeight);
  std::vector<uint32_t> window(static_cast<size_t>(kWindowWidth) * kAreaHeight);
  for (auto _ : state) {
    for (int y = 0; y < kAreaHeight; ++y)
      std::memcpy(window.data() + static_cast<size_t>(y) * kWindowWidth + 240,
                  src.data() + static_cast<size_t>(y) * kAreaWidth, kAreaWidth * 4);
    benchmark::DoNotOptimize(window.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(CopyRows)->Unit(benchmark::kMillisecond);

}  // namespace
