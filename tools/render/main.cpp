// tozzimar-render: draws the presentation headlessly, to a video file with
// its music, to PNG frames, or its music alone to a WAV file (its usage:
// command_line.cpp). main reads as the run's steps: everything that can be
// refused is refused before any file is opened.
#include <malloc.h>

#include <cmath>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/music.h"
#include "capture.h"
#include "capture_report.h"
#include "command_line.h"
#include "frame_plan.h"
#include "headless.h"
#include "lap.h"
#include "platform/gfx/device_rules.h"
#include "platform/shell/clock.h"
#include "png_sink.h"
#include "progress.h"
#include "render/device_state.h"
#include "sound.h"
#include "stops.h"
#include "timeline.h"
#include "video_sink.h"
#include "video_writer.h"

namespace {

namespace fs = std::filesystem;

// The rasterizing threads an AV1 encoder's threads leave room for at the
// least.
constexpr int kAv1LeastDrawingThreads = 2;

// The usage text and the messages below name the largest frame as a number.
static_assert(gfx::kMaxWidth == 7680 && gfx::kMaxHeight == 4320);

std::string modulePath(const RenderOptions& options) {
  return (fs::path(options.content) / kMusicFile).string();
}

// The output frame and the picture's place in it (--size, --scale,
// --supersample); refused when the drawing would be larger than a device's.
std::optional<int> frameLayout(const RenderOptions& options, FrameLayout* layout) {
  int width = 640, height = 480;
  if (options.scale) width = 640 * *options.scale, height = 480 * *options.scale;
  if (options.size) std::tie(width, height) = *options.size;
  *layout = fitPicture(width, height, options.supersample);
  if (layout->drawWidth() > gfx::kMaxWidth || layout->drawHeight() > gfx::kMaxHeight) {
    return usageError(
        "--supersample " + std::to_string(options.supersample) + " at " + std::to_string(width) +
        "x" + std::to_string(height) + " draws " + std::to_string(layout->drawWidth()) + "x" +
        std::to_string(layout->drawHeight()) + ", larger than the device's 7680x4320");
  }
  return std::nullopt;
}

// What the run reads, none of which any output may replace.
std::vector<InputFile> runInputs(const RenderOptions& options) {
  std::vector<std::string> paths = {options.schedulePath, modulePath(options)};
  for (const std::string& name : pictureFileNames()) {
    paths.push_back((fs::path(options.content) / name).string());
  }
  return inputFiles(paths);
}

struct Music {
  std::optional<Timeline> timeline;
  bool sound = false;  // the module's music, not a schedule
  bool scanCut = false;
};

// The timeline: the module's syncs, or the schedule. The music is read only
// as far as the frames asked for need (scanLimitFor): playing it offline is
// most of a short capture's start.
std::optional<int> loadTimeline(const RenderOptions& options, Music* music) {
  if (!options.schedulePath.empty()) {
    SyncSchedule schedule;
    std::string error;
    if (!loadSchedule(options.schedulePath, schedule, &error)) return badRequest(error);
    music->timeline = Timeline::fromSchedule(std::move(schedule), options.fps);
    return std::nullopt;
  }
  const std::string module = modulePath(options);
  std::error_code ec;
  if (!fs::exists(module, ec)) {
    return failure(module + ": no module, and no --schedule to stand in for it");
  }
  MusicSyncs syncs;
  std::string error;
  const double scanLimit = scanLimitFor(options);
  ScanProgress scanProgress;
  const bool found = findMusicSyncs(
      module, syncs, &error, &stopRequested, [&](double seconds) { scanProgress.update(seconds); },
      scanLimit);
  scanProgress.end();
  if (!found) {
    if (stopRequested) {
      say("%s: stopped before anything was written\n", kProgram);
      return stoppedStatus();
    }
    return failure(error);
  }
  music->scanCut = syncs.cut;
  music->timeline = Timeline::fromMusic(std::move(syncs), options.fps);
  music->sound = true;
  return std::nullopt;
}

// The music alone, into the WAV file, a second at a time.
int writeSoundOnly(const RenderOptions& options, const Timeline& t, const FramePlan& plan,
                   SoundTrack& track, WavWriter& wav) {
  const uint64_t firstSample = t.sampleAt(plan.first);
  const uint64_t endSample = t.sampleAt(plan.last + 1);
  const int64_t total = plan.last - plan.first + 1;
  std::vector<int16_t> samples;
  std::string error;
  uint64_t upTo = firstSample;
  Progress progress(total, t.fps());
  while (track.position() < endSample) {
    if (stopRequested) {
      track.setEnd(track.position());
      break;
    }
    upTo = std::min(endSample, upTo + 44100);
    samples.clear();
    track.renderTo(upTo, samples);
    if (!wav.write(samples.data(), samples.size() / 2, &error)) return failure(error);
    progress.update(std::min<int64_t>(
        total, static_cast<int64_t>(static_cast<double>(upTo - firstSample) * t.fps() / 44100.0)));
  }
  progress.end();
  if (!wav.finish(&error)) return failure(error);
  say("%s: wrote %s: %s s of sound\n", kProgram, options.audio.c_str(),
      secondsText(static_cast<double>(wav.frames()) / 44100.0).c_str());
  return stopRequested ? stoppedStatus() : 0;
}

// The video's encoder settings, and what it and each frame take of the
// capture's memory.
VideoSettings videoSettingsFor(const RenderOptions& options, const FrameLayout& layout, bool sound,
                               CaptureOptions* capture) {
  VideoSettings settings;
  settings.path = options.video;
  settings.matroska = matroskaName(options.video);
  settings.width = layout.width;
  settings.height = layout.height;
  if (options.fps == std::floor(options.fps)) {
    settings.fpsNum = static_cast<int>(options.fps);
    settings.fpsDen = 1;
  } else {
    settings.fpsNum = static_cast<int>(std::lround(options.fps * 1000.0));
    settings.fpsDen = 1000;
  }
  settings.codec = options.codec;
  const bool av1 = options.codec == VideoCodec::Av1;
  settings.crf = options.crf ? std::stoi(*options.crf) : (av1 ? kDefaultAv1Crf : kDefaultH264Crf);
  settings.preset =
      options.preset.value_or(av1 ? std::to_string(kDefaultAv1Preset) : std::string("medium"));
  settings.sound = sound;
  settings.soundCodec =
      options.soundCodec.value_or(defaultSoundCodec(options.codec, settings.matroska));
  if (settings.codec == VideoCodec::Av1) {
    // Its threads within what the drawing needs at the least beside it:
    // AV1 encodes a frame several times slower than one thread draws it,
    // so a few threads keep it fed (the plan then gives the drawing what
    // the encoder leaves), and the encoder's speed is worth the memory.
    const int64_t budget =
        options.memoryMiB > 0 ? options.memoryMiB << 20 : defaultMemoryBudget(layout);
    CaptureOptions drawing = *capture;
    if (drawing.threads <= 0) drawing.threads = kAv1LeastDrawingThreads;
    settings.encoderThreads = av1ThreadsWithin(settings, budget - leastDrawingBytes(drawing));
  }
  capture->encoderBytes = encoderMemoryEstimate(settings);
  const int64_t pixels = int64_t{layout.width} * layout.height;
  capture->preparedFrameBytes =
      pictureFormatFor(settings.codec) == PictureFormat::Rgb ? pixels * 4 : pixels * 3 / 2;
  return settings;
}

// The last line: what was written, how fast.
void sayDone(const RenderOptions& options, const CaptureResult& result, const FrameLayout& layout,
             const Output& output, const PngSink* png, double fps, double speed, int threads) {
  const char* stopped = result.stopped ? "stopped early; wrote" : "wrote";
  if (!png) {
    const double seconds = static_cast<double>(result.consumed) / fps;
    say("%s: %s %s: %lld frames, %s s, %dx%d, %.1fx real time, %d threads\n", kProgram,
        result.stopped ? "stopped early; kept the frames so far in" : "wrote",
        options.video.c_str(), static_cast<long long>(result.consumed),
        secondsText(seconds).c_str(), layout.width, layout.height, speed, threads);
  } else if (options.rangeOnly()) {
    say("%s: %s %d PNG files in %s: %lld frames, %dx%d, %.1fx real time\n", kProgram, stopped,
        png->written(), output.dir.c_str(), static_cast<long long>(result.consumed), layout.width,
        layout.height, speed);
  } else {
    say("%s: %s %d PNG files in %s, %dx%d\n", kProgram, stopped, png->written(), output.dir.c_str(),
        layout.width, layout.height);
  }
}

// What a capture of frames needs beside the frames: the layout, the
// timeline, the sound (null without music), the WAV file (null without
// --audio), and the run's time line so far.
struct CaptureInputs {
  const RenderOptions& options;
  const FrameLayout& layout;
  const Timeline& timeline;
  const Output& output;
  SoundTrack* sound;
  WavWriter* wav;
  RunTimes& run;
  Lap& steps;
};

// The frames drawn into the video or the PNG files, then the files
// finished and the run's summary said.
int captureFrames(const CaptureInputs& in, FramePlan plan) {
  const RenderOptions& options = in.options;
  const Timeline& t = in.timeline;
  std::string error;
  CaptureOptions captureOptions;
  captureOptions.layout = in.layout;
  captureOptions.device = options.device;
  // Made here, so that a machine without OpenGL is told at once; kept for
  // the capture (see makeCaptureContext).
  std::optional<StreamDrawer> glAnchor;
  if (options.device == CaptureDevice::Gl) {
    std::unique_ptr<gfx::Context> context = makeCaptureContext(options.device, in.layout, &error);
    if (!context) return failure(error);
    glAnchor.emplace(std::move(context), 1);
  }
  captureOptions.threads = options.threads;
  VideoSettings settings;
  if (!options.video.empty()) {
    settings = videoSettingsFor(options, in.layout, in.sound != nullptr, &captureOptions);
  }
  captureOptions.memoryBudget = options.memoryMiB << 20;
  captureOptions.stop = &stopRequested;
  const CapturePlan capturePlanned = capturePlan(captureOptions);
  const int threads = capturePlanned.threads;
  captureOptions.threads = threads;
  captureOptions.queueFrames = capturePlanned.queueFrames;

  in.run.planning += in.steps.next();
  // The encoder opens (a fraction of a second: its threads and buffers) on
  // a thread of its own while the director makes its way to the first
  // frame; the sink waits for it at the first frame it consumes. (The
  // future, made after what its thread writes, is destroyed first: it waits
  // for the thread, on every way out.)
  std::string openError;
  std::future<std::unique_ptr<VideoWriter>> opening;
  if (!options.video.empty()) {
    opening = std::async(std::launch::async, [&settings, &openError, &in] {
      Lap openSteps;
      std::unique_ptr<VideoWriter> opened = VideoWriter::open(settings, &openError);
      in.run.opening = openSteps.next();
      return opened;
    });
  }
  std::unique_ptr<VideoWriter> video;
  const auto openedVideo = [&](std::string* why) {
    if (opening.valid()) video = opening.get();
    if (!video && why) *why = openError;
    return video.get();
  };

  Progress progress(static_cast<int64_t>(plan.frames.size()), t.fps());
  std::unique_ptr<CaptureSink> sink;
  PngSink* pngSink = nullptr;
  VideoSink* videoSink = nullptr;
  if (opening.valid()) {
    auto s = std::make_unique<VideoSink>(in.layout, threads, t, pictureFormatFor(settings.codec),
                                         openedVideo, in.sound, in.wav);
    videoSink = s.get();
    sink = std::move(s);
    captureOptions.progress = [&](int64_t done) { progress.update(done); };
  } else {
    // Ranges show progress; chosen frames say each file.
    auto s = std::make_unique<PngSink>(in.layout, std::move(plan.files), t, !options.rangeOnly());
    pngSink = s.get();
    sink = std::move(s);
    if (options.rangeOnly()) captureOptions.progress = [&](int64_t done) { progress.update(done); };
  }

  const double cpuBefore = shell::processCpuSeconds();
  const CaptureResult result = capture(t, plan.frames, *sink, captureOptions);
  if (captureOptions.progress) progress.end();
  if (result.failed) return failure(result.error);
  in.run.capture = in.steps.next();
  in.run.runUp = result.times.firstFrame;
  // The speed counts the encoder's flush: the file is done when it is.
  if (videoSink) {
    if (!videoSink->openVideo(&error) || !videoSink->finishSound(&error) || !video->finish(&error))
      return failure(error);
    if (in.wav && !in.wav->finish(&error)) return failure(error);
  }
  in.run.finishing = in.steps.next();
  const double speed = progress.speed(result.consumed);
  if (options.verbose) {
    printPlan(capturePlanned, settings.encoderThreads);
    printTimes(result.times, in.run.finishing, threads, capturePlanned.queueFrames,
               shell::processCpuSeconds() - cpuBefore, video.get(), videoSink);
  }
  // The encoder's close (its threads joined, its buffers freed) is part of
  // the wait for the program to end.
  if (videoSink) {
    sink.reset();
    video.reset();
  }
  in.run.tearDown = in.steps.next();
  if (options.verbose) printRun(in.run);
  sayDone(options, result, in.layout, in.output, pngSink, t.fps(), speed, threads);
  return result.stopped ? stoppedStatus() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocks of megabytes (pictures, recorded frames, the encoders' own
  // buffers) are made and freed on many threads, hundreds a minute. With
  // glibc's threshold left to adapt, the first such block freed raises it
  // above the block's size, and the later ones come from the threads' heaps
  // instead, where freed blocks stay resident: a capture's peak exceeded its
  // memory budget by a third. A fixed threshold keeps each large block
  // mapped on its own and returned when freed.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  RunTimes run;
  run.startUp = secondsSinceProcessStart();
  Lap steps;
  RenderOptions options;
  if (const std::optional<int> status = parseCommandLine(argc, argv, &options)) return *status;
  const bool media = options.media();
  installStopHandlers();

  FrameLayout layout;
  if (const std::optional<int> status = frameLayout(options, &layout)) return *status;
  const std::vector<InputFile> inputs = runInputs(options);
  for (const std::string* path : {&options.video, &options.audio}) {
    if (path->empty()) continue;
    if (const std::optional<std::string> why = checkOutputFile(*path, inputs)) {
      return failure(*why);
    }
  }

  // The pictures first: they are quick to load, the music takes a second.
  if (!options.video.empty() || !media) {
    std::string error;
    if (!startHeadless(options.content, &error)) return failure(error);
  }
  run.pictures = steps.next();
  Music music;
  if (const std::optional<int> status = loadTimeline(options, &music)) return *status;
  run.music = steps.next();
  const Timeline& t = *music.timeline;
  const Output output = makeOutput(options.out.value_or("."));
  FramePlan plan;
  if (const std::optional<int> status =
          planFrames(options, t, music.scanCut, output, inputs, &plan))
    return *status;

  // Everything that can be refused has been; the files open now.
  SoundTrack track;
  WavWriter wav;
  if (media && music.sound) {
    std::string error;
    if (!track.open(modulePath(options), t.sampleAt(plan.first), t.sampleAt(plan.last + 1), &error))
      return failure(error);
    if (!options.audio.empty() && !wav.open(options.audio, &error)) return failure(error);
  }
  if (options.video.empty() && media) return writeSoundOnly(options, t, plan, track, wav);
  return captureFrames({options, layout, t, output, media && music.sound ? &track : nullptr,
                        options.audio.empty() ? nullptr : &wav, run, steps},
                       std::move(plan));
}
