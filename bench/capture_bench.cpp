// The capture's stages alone, on a minute of the presentation (its first,
// at 60 frames a second), recorded once as self-contained frame streams:
// - the frame-parallel rasterization: drawn by 1 to N threads, each frame on
//   the context of the thread that takes it, at 640 x 480 and at the
//   1440 x 1080 picture of a 1080p capture;
// - the colour conversion of one picture into a pillarboxed output frame;
// - each encoder alone (H.264 at CRF 18, AV1 at its default CRF, FFV1) at a
//   few presets, fed the converted frames a capture from 20 s encodes (all
//   drawn and stored first), at 1920 x 1080 and 3840 x 2160 (H.264 at
//   640 x 480 too): the ceiling of a capture with that setting, which
//   bench/capture_ceiling.sh sets beside the capture itself (AV1 with the
//   capture's threads, given in CAPTURE_BENCH_AV1_THREADS; else one per
//   core).
// "speed" is minutes of presentation per minute: the multiple of real time
// the stage alone allows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "video_writer.h"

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
    resetDirector();
    FrameStreams streams;
    const FrameStreams::Stream* last = nullptr;
    for (int64_t frame = 0; frame < kFrames; ++frame) {
      FrameStreams::Stream start = recorder.stateCalls();
      SyncCounter.store(timeline.counterAt(frame));
      directFrame(timeline.frameTimeAt(frame));
      shell::clearMessages();
      streams.add(std::move(start), recorder.takeLog());
      out.frames.push_back(streams.stream());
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

// Frames [first, first + count) of the recording drawn at the picture size
// of a width x height capture, on all cores, each handed to `keep` (with its
// index and the drawing thread's converter) on the thread that drew it.
template <typename Keep>
void drawFrames(int64_t first, int64_t count, const FrameLayout& layout, Keep keep) {
  const Recording& r = recording();
  std::atomic<int64_t> next{0};
  std::vector<std::thread> workers;
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      StreamDrawer drawer(
          std::make_unique<gfx::SoftwareContext>(layout.pictureWidth, layout.pictureHeight, 1), 1);
      VideoConverterSlot converter;
      for (int64_t i; (i = next.fetch_add(1)) < count;) {
        keep(i, drawer.draw(*r.frames[static_cast<size_t>(first + i)]), converter);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
}

int64_t kConvertFrame = 20 * 60;

void BM_ConvertPicture(benchmark::State& state) {
  const FrameLayout layout =
      fitPicture(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  gfx::Image picture;
  drawFrames(kConvertFrame, 1, layout,
             [&](int64_t, const gfx::Image& drawn, VideoConverterSlot&) { picture = drawn; });
  VideoConverterSlot converter;
  for (auto _ : state) {
    std::unique_ptr<VideoPicture> out = VideoPicture::fromImage(
        picture, layout.pictureX, layout.pictureY, layout.width, layout.height, converter);
    benchmark::DoNotOptimize(out.get());
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ConvertPicture)
    ->ArgNames({"width", "height"})
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond);

// One encoder setting: the codec and its preset, named as --codec and
// --preset name them.
struct Encoding {
  VideoCodec codec;
  const char* preset;  // "" for ffv1
};

void BM_EncodeOnly(benchmark::State& state, Encoding encoding, int width, int height,
                   int64_t encoded) {
  const FrameLayout layout = fitPicture(width, height);
  const PictureFormat format = pictureFormatFor(encoding.codec);
  // The frames a capture from 20 s encodes, all of them stored converted:
  // the encoder's work is the capture's, frame for frame.
  std::vector<std::unique_ptr<VideoPicture>> frames(static_cast<size_t>(encoded));
  drawFrames(kConvertFrame, encoded, layout,
             [&](int64_t i, const gfx::Image& picture, VideoConverterSlot& converter) {
               frames[static_cast<size_t>(i)] =
                   VideoPicture::fromImage(picture, layout.pictureX, layout.pictureY, layout.width,
                                           layout.height, converter, format);
             });
  if (std::any_of(frames.begin(), frames.end(), [](const auto& f) { return !f; })) {
    state.SkipWithError("out of memory");
    return;
  }
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("capture-bench-" + std::to_string(getpid()) + ".mkv"))
                               .string();
  for (auto _ : state) {
    VideoSettings settings;
    settings.path = path;
    settings.matroska = true;
    settings.width = width;
    settings.height = height;
    settings.codec = encoding.codec;
    if (encoding.codec == VideoCodec::Av1) settings.crf = kDefaultAv1Crf;
    settings.preset = encoding.preset;
    // The capture's own AV1 threads (what its memory budget gave them), so
    // that the ceiling is the same encoder with the same settings.
    if (const char* threads = std::getenv("CAPTURE_BENCH_AV1_THREADS")) {
      settings.encoderThreads = std::atoi(threads);
    }
    settings.sound = false;
    std::string error;
    std::unique_ptr<VideoWriter> writer = VideoWriter::open(settings, &error);
    bool ok = writer != nullptr;
    for (size_t i = 0; ok && i < frames.size(); ++i) ok = writer->writePicture(*frames[i], &error);
    ok = ok && writer->finish(&error);
    if (!ok) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  std::filesystem::remove(path);
  const double total = static_cast<double>(encoded) * static_cast<double>(state.iterations());
  state.counters["frames/s"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
  state.counters["speed"] = benchmark::Counter(total / kFps, benchmark::Counter::kIsRate);
}

// Each codec at its default and a faster setting, at 1080p and 4K (and
// 640 x 480 for H.264), a few seconds of frames each: about a minute in all
// on 15 cores.
const bool kEncodeOnlyRegistered = [] {
  const Encoding encodings[] = {{VideoCodec::H264, "medium"}, {VideoCodec::H264, "veryfast"},
                                {VideoCodec::Av1, "8"},       {VideoCodec::Av1, "10"},
                                {VideoCodec::Av1, "12"},      {VideoCodec::Ffv1, ""}};
  struct Size {
    int width, height;
    int64_t frames;
  };
  for (const Encoding& e : encodings) {
    for (const Size size : {Size{640, 480, 600}, Size{1920, 1080, 241}, Size{3840, 2160, 91}}) {
      if (size.width == 640 && e.codec != VideoCodec::H264) continue;
      std::string name = std::string("BM_EncodeOnly/") + codecName(e.codec);
      if (e.preset[0] != '\0') name += std::string("/preset:") + e.preset;
      name += "/" + std::to_string(size.width) + "x" + std::to_string(size.height);
      benchmark::RegisterBenchmark(name.c_str(), BM_EncodeOnly, e, size.width, size.height,
                                   size.frames)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1);
    }
  }
  return true;
}();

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
