// The capture's frame-parallel rasterization: a minute of the presentation
// (its first, at 60 frames a second), recorded once as self-contained
// frame streams, then drawn by 1 to N threads, each frame on the context of
// the thread that takes it, at 640 x 480 and at the 1440 x 1080 picture of
// a 1080p capture. "speed" is minutes of presentation per minute: the
// multiple of real time the rasterizing alone allows.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "director/director.h"
#include "director/sync_counter.h"
#include "headless.h"
#include "platform/gfx/replay.h"
#include "platform/gfx/software_device.h"
#include "platform/shell/messages.h"
#include "timeline.h"

namespace {

constexpr double kFps = 60.0;
constexpr int64_t kFrames = 60 * 60;

struct Recording {
  std::vector<std::shared_ptr<const FrameStreams::Stream>> frames;
  size_t bytes = 0;
};

size_t streamBytes(const FrameStreams::Stream& stream) {
  size_t bytes = stream.size() * sizeof(gfx::Call);
  for (const gfx::Call& call : stream) {
    bytes += call.vertices.size() * sizeof(gfx::TLVertex) + call.indices.size() * 2;
  }
  return bytes;
}

// The director over the first minute on the recording context, once.
const Recording& recording() {
  static const Recording r = [] {
    Recording out;
    const std::string content = TOZZIMAR_CONTENT_DIR;
    MusicSyncs syncs;
    std::string error;
    if (!findMusicSyncs(content + "/qvx-zolf.xm", syncs, &error) ||
        !startHeadless(content, &error)) {
      std::fprintf(stderr, "capture_bench: %s\n", error.c_str());
      std::exit(1);
    }
    const Timeline timeline = Timeline::fromMusic(std::move(syncs), kFps);
    gfx::RecordingDevice& recorder = headlessContext().recorder();
    recorder.clearLog();
    SyncCounter = 0;
    lastCounter = 0;
    FrameStreams streams;
    const FrameStreams::Stream* last = nullptr;
    for (int64_t frame = 0; frame < kFrames; ++frame) {
      FrameStreams::Stream start = recorder.stateCalls();
      SyncCounter.store(timeline.counterAt(frame));
      directFrame(timeline.frameTimeAt(frame));
      shell::clearMessages();
      out.frames.push_back(streams.add(std::move(start), recorder.takeLog()));
      if (out.frames.back().get() != last) out.bytes += streamBytes(*out.frames.back());
      last = out.frames.back().get();
    }
    return out;
  }();
  return r;
}

void BM_RasterizeRecordedMinute(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int width = static_cast<int>(state.range(1));
  const int height = width * 3 / 4;
  const Recording& r = recording();
  for (auto _ : state) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        StreamDrawer drawer(std::make_unique<gfx::SoftwareContext>(width, height, 1), 1);
        for (size_t i; (i = next.fetch_add(1)) < r.frames.size();) {
          const gfx::Image& picture = drawer.draw(*r.frames[i]);
          benchmark::DoNotOptimize(picture.pixels.data());
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
  }
  const double frames = static_cast<double>(r.frames.size()) * state.iterations();
  state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["speed"] = benchmark::Counter(frames / kFps, benchmark::Counter::kIsRate);
  state.counters["MB recorded"] = static_cast<double>(r.bytes) / 1e6;
}

BENCHMARK(BM_RasterizeRecordedMinute)
    ->ArgNames({"threads", "width"})
    ->Args({1, 640})
    ->Args({4, 640})
    ->Args({8, 640})
    ->Args({15, 640})
    ->Args({8, 1440})
    ->Args({15, 1440})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
