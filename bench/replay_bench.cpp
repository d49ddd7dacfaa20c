// The presentation's real frames on a device: one recorded frame of each
// scene kind (tests/support/recorded_frames.h) replayed at 640 x 480 and
// 1440 x 1080 on 1 and 8 threads and on as many as the machine has. Each
// iteration replays the whole frame, present included, so the time is the
// frame's wall-clock time on that device (ms per frame).
//
// Names: Replay/<device>/<scene>/<width>x<height>/threads:<n>. A device is a
// function making its context for a size and a thread count; adding one is
// one registerDevice call below. The pictures come from the content the
// build generates (TOZZIMAR_CONTENT_DIR in the environment overrides it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/gfx/replay.h"
#include "platform/gfx/software_device.h"
#include "support/recorded_frames.h"

namespace {

using MakeContext =
    std::function<std::unique_ptr<gfx::Context>(int width, int height, int threads)>;

const std::vector<recorded::Frame>* frames(benchmark::State& state) {
  const char* env = std::getenv("TOZZIMAR_CONTENT_DIR");
  std::string error;
  const std::vector<recorded::Frame>& f =
      recorded::recordedFrames(env && *env ? env : TOZZIMAR_CONTENT_DIR, &error);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  return &f;
}

void replayFrame(benchmark::State& state, const MakeContext& make, size_t scene, int width,
                 int height, int threads) {
  const std::vector<recorded::Frame>* all = frames(state);
  if (!all) return;
  const recorded::Frame& frame = (*all)[scene];
  std::unique_ptr<gfx::Context> context = make(width, height, threads);
  if (!context) {
    state.SkipWithError("the device cannot make a context here");
    return;
  }
  gfx::Replayer replayer(*context);
  replayer.play(frame.calls);  // warm: buffers made, pictures in the caches
  for (auto _ : state) replayer.play(frame.calls);
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["triangles"] = static_cast<double>(frame.triangles);
}

std::vector<int> threadCounts() {
  std::set<int> counts{1, 8};
  counts.insert(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  return {counts.begin(), counts.end()};
}

void registerDevice(const std::string& device, const MakeContext& make) {
  constexpr int kSizes[][2] = {{640, 480}, {1440, 1080}};
  for (size_t scene = 0; scene < std::size(recorded::kScenes); ++scene) {
    for (const auto& size : kSizes) {
      for (int threads : threadCounts()) {
        const std::string name = "Replay/" + device + "/" + recorded::kScenes[scene].name + "/" +
                                 std::to_string(size[0]) + "x" + std::to_string(size[1]) +
                                 "/threads:" + std::to_string(threads);
        benchmark::RegisterBenchmark(name.c_str(),
                                     [=](benchmark::State& state) {
                                       replayFrame(state, make, scene, size[0], size[1], threads);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
    }
  }
}

const bool registered = [] {
  registerDevice("Software", [](int width, int height, int threads) {
    return std::make_unique<gfx::SoftwareContext>(width, height, threads);
  });
  return true;
}();

}  // namespace
