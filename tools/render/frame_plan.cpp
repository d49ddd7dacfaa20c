/*
 * Turns times and scene numbers into frame numbers and file names, and refuses a request before
 * anything is drawn. makeOutput and inputFiles prepare the naming and the list of files to
 * protect; planFrames then fills a FramePlan through planRange, planChosen or both. The Timeline
 * passed in should have been read as far as scanLimitFor says, or the end of the presentation may
 * be misjudged. A range start rounds up to a frame, a range end rounds down, and --at takes the
 * nearest frame.
 */
#include "frame_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "output_file.h"
#include "progress.h"
#include "sound.h"
#include "stops.h"

namespace fs = std::filesystem;

// The width is a minimum, so longer numbers are not cut. With "shots/f####.png", frame 42 gives
// "shots/f0042.png" and frame 12345 gives "shots/f12345.png".
std::string Output::frameName(int64_t frame) const {
  char number[32];
  std::snprintf(number, sizeof number, "%0*lld", static_cast<int>(pattern.empty() ? 6 : runLength),
                static_cast<long long>(frame));
  if (pattern.empty()) return dir + "/frame-" + number + ".png";
  return pattern.substr(0, runStart) + number + pattern.substr(runStart + runLength);
}

std::string Output::sceneName(int scene, const char* which, int64_t frame) const {
  if (!pattern.empty()) return frameName(frame);
  char name[64];
  std::snprintf(name, sizeof name, "/scene-%02d-%s.png", scene, which);
  return dir + name;
}

Output makeOutput(const std::string& out) {
  Output output;
  const size_t last = out.rfind('#');
  if (last == std::string::npos) {
    // Trailing slashes go because the name builders add their own; a lone "/" stays.
    output.dir = out.empty() ? "." : out;
    while (output.dir.size() > 1 && output.dir.back() == '/') output.dir.pop_back();
    return output;
  }
  size_t first = last;
  while (first > 0 && out[first - 1] == '#') --first;
  output.pattern = out;
  output.runStart = first;
  // At most 12 places are replaced, which keeps the number within frameName's buffer. The start
  // then moves so that the last 12 count: of 14 '#' beginning at index 0, runStart becomes 2 and
  // the first two stay in the name.
  output.runLength = std::min<size_t>(last - first + 1, 12);
  output.runStart = last + 1 - output.runLength;
  const fs::path parent = fs::path(out).parent_path();
  output.dir = parent.empty() ? "." : parent.string();
  return output;
}

std::vector<InputFile> inputFiles(const std::vector<std::string>& paths) {
  std::vector<InputFile> inputs;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    InputFile input;
    std::error_code ec;
    // On an error the name ends up empty, and namesAnInput skips empty names.
    input.name = fs::weakly_canonical(fs::absolute(path, ec), ec);
    struct stat st {};
    // stat follows symbolic links, so the identity is that of the target. If it fails, inode stays
    // 0, which marks the identity as unknown.
    if (::stat(path.c_str(), &st) == 0) {
      input.device = st.st_dev;
      input.inode = st.st_ino;
    }
    inputs.push_back(input);
  }
  return inputs;
}

bool namesAnInput(const std::string& path, const std::vector<InputFile>& inputs) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  std::error_code ec;
  // The name comparison also covers inputs that could not be identified by inode.
  const fs::path name = fs::weakly_canonical(fs::absolute(path, ec), ec);
  for (const InputFile& input : inputs) {
    if (exists && input.inode != 0 && st.st_dev == input.device && st.st_ino == input.inode) {
      return true;
    }
    if (!input.name.empty() && name == input.name) return true;
  }
  return false;
}

std::optional<std::string> checkOutputFile(const std::string& path,
                                           const std::vector<InputFile>& inputs) {
  // Tested first, so checkOutputTarget is never called on a file the run reads.
  if (namesAnInput(path, inputs)) return path + ": is a file this run reads; not writing over it";
  return checkOutputTarget(path);
}

std::optional<std::string> checkLength(const Timeline& t, int64_t first, int64_t last, bool wav,
                                       double maxLength, bool cut) {
  // Both ends count: frames 0 to 59 at 60 fps last one second.
  const double seconds = static_cast<double>(last - first + 1) / t.fps();
  if (seconds > maxLength) {
    // After a cut scan the true length is unknown, so the message gives no figure for it.
    return std::string(cut ? "the presentation runs longer than"
                           : "the frames asked for last " + clockText(seconds) + ", longer than") +
           " the limit of " + shortText(maxLength) + " s; --max-length lifts it";
  }
  const uint64_t frames = t.sampleAt(last + 1) - t.sampleAt(first);
  if (wav && frames > kWavMaxFrames) {
    return "the sound of the frames asked for lasts " + clockText(seconds) +
           ", longer than a WAV file holds (" +
           clockText(static_cast<double>(kWavMaxFrames) / 44100.0) + ")";
  }
  return std::nullopt;
}

double scanLimitFor(const RenderOptions& options) {
  // The start of a scene cannot be told from its number, so no shorter limit would do.
  if (!options.scenes.empty()) return kMaxSeconds;
  // Past the last frame's sample by more than a frame (--at rounds to the
  // nearest frame), so that the limit never falls on a frame asked for.
  const double margin = 1.0 + 1.0 / options.fps;
  double limit = 0.0;
  if (options.to) {
    limit = *options.to + margin;
  } else if (options.from || options.media()) {
    // At 60 fps, --from 5 with the default limit gives 5 + 14400 + 1 + 1/60, about 14406.02 s.
    limit = options.from.value_or(0.0) + options.maxLength + margin;
  }
  for (double seconds : options.at) limit = std::max(limit, seconds + margin);
  return std::min(limit, kMaxSeconds);
}

namespace {

// "6.100 s (frame 366)", where the presentation ends.
std::string endText(const Timeline& t) {
  const std::optional<int64_t> lastFrame = t.lastFrame();
  return lastFrame ? secondsText(t.secondsAt(*lastFrame)) + " s (frame " +
                         std::to_string(*lastFrame) + ")"
                   : "24 hours";
}

int64_t firstFrameFrom(const Timeline& t, double seconds) {
  // The small tolerance absorbs floating-point error: 0.07 * 100 comes out just above 7 and would
  // otherwise round up to frame 8.
  return static_cast<int64_t>(std::ceil(seconds * t.fps() - 1e-9));
}

// --from to --to: --to alone runs from 0, --from alone (or neither, for
// --video and --audio) to the presentation's end. A length over the limit,
// or over what a WAV file holds, is refused here, before the first byte.
std::optional<int> planRange(const RenderOptions& options, const Timeline& t, bool scanCut,
                             FramePlan* plan) {
  const auto pastEnd = [&](int64_t frame) { return frame > t.finalFrame(); };
  int64_t first = 0, last = -1;
  if (options.from) first = firstFrameFrom(t, *options.from);
  if (pastEnd(first)) {
    return badRequest("--from " + shortText(*options.from) + ": the presentation ends at " +
                      endText(t));
  }
  if (options.to) {
    // The same tolerance the other way: 0.29 * 100 comes out just below 29 and would lose a frame.
    last = static_cast<int64_t>(std::floor(*options.to * t.fps() + 1e-9));
    // A late --to is shortened with a notice, whereas a late --from is refused, as it leaves
    // nothing to draw.
    if (pastEnd(last)) {
      say("%s: stopping at the presentation's end, %s\n", kProgram, endText(t).c_str());
      last = t.finalFrame();
    }
    // At 60 fps, --from 0.001 --to 0.01 gives first 1 and last 0.
    if (last < first) return badRequest("no frame lies between --from and --to");
  } else {
    if (!t.lastFrame()) return badRequest("the schedule never reaches 61: give --to");
    last = *t.lastFrame();
  }
  if (const std::optional<std::string> why = checkLength(
          t, first, last, !options.audio.empty(), options.maxLength, scanCut && !options.to)) {
    return badRequest(*why);
  }
  plan->first = first;
  plan->last = last;
  // Filled only after the length check, which bounds the size of this list.
  for (int64_t frame = first; frame <= last; ++frame) plan->frames.push_back(frame);
  return std::nullopt;
}

// --at's frames, and for each --scene its first frame and the frame one
// second in (or the scene's last, when it is shorter).
std::optional<int> planChosen(const RenderOptions& options, const Timeline& t, const Output& output,
                              FramePlan* plan) {
  const auto pastEnd = [&](int64_t frame) { return frame > t.finalFrame(); };
  for (double seconds : options.at) {
    const int64_t frame = std::llround(seconds * t.fps());
    if (pastEnd(frame)) {
      return badRequest("--at " + shortText(seconds) + ": the presentation ends at " + endText(t));
    }
    plan->files[frame].push_back(output.frameName(frame));
  }
  for (int scene : options.scenes) {
    const std::optional<int64_t> start = t.firstFrameAtCounter(scene);
    // The counter can pass a scene between two frames, so the frame found must really show it.
    // Such a scene is skipped, not refused.
    if (!start || t.counterAt(*start) != scene) {
      say("%s: scene %d is never shown with this timeline and frame rate\n", kProgram, scene);
      continue;
    }
    // A scene starting at frame 366 at 60 fps gives 426. If the next scene starts at 400, this
    // drops to 399; a scene of one frame gets no second file.
    int64_t later = firstFrameFrom(t, t.secondsAt(*start) + 1.0);
    if (pastEnd(later)) later = t.finalFrame();
    if (const std::optional<int64_t> next = t.firstFrameAtCounter(scene + 1)) {
      if (later >= *next) later = *next - 1;
    }
    plan->files[*start].push_back(output.sceneName(scene, "start", *start));
    if (later > *start) plan->files[later].push_back(output.sceneName(scene, "1s", later));
  }
  return std::nullopt;
}

// Every PNG file: none of the inputs, its folder made, writable.
std::optional<int> checkPngTargets(const FramePlan& plan, const Output& output,
                                   const std::vector<InputFile>& inputs) {
  // All names are compared before the folder is created, so a refusal here leaves nothing behind.
  // The target checks follow once the folder exists.
  for (const auto& [frame, paths] : plan.files) {
    for (const std::string& path : paths) {
      if (namesAnInput(path, inputs)) {
        return failure(path + ": is a file this run reads; not writing over it");
      }
    }
  }
  std::error_code ec;
  fs::create_directories(output.dir, ec);
  if (ec) return failure("cannot create " + output.dir + ": " + ec.message());
  for (const auto& [frame, paths] : plan.files) {
    for (const std::string& path : paths) {
      if (const std::optional<std::string> why = checkOutputTarget(path)) return failure(*why);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> planFrames(const RenderOptions& options, const Timeline& t, bool scanCut,
                              const Output& output, const std::vector<InputFile>& inputs,
                              FramePlan* plan) {
  const bool media = options.media();
  if (options.from || options.to || media) {
    if (const std::optional<int> status = planRange(options, t, scanCut, plan)) return status;
    if (!media) {
      for (int64_t frame : plan->frames) plan->files[frame].push_back(output.frameName(frame));
    }
  }
  // Videos and sounds use the range alone; checkTogether has already refused --at and --scene with
  // them.
  if (media) return std::nullopt;
  if (const std::optional<int> status = planChosen(options, t, output, plan)) return status;
  // Possible when every scene asked for was skipped.
  if (plan->files.empty()) return badRequest("no frame to draw");
  // Rebuilt from the map's keys, which puts range and chosen frames in ascending order and has
  // each drawn once.
  plan->frames.clear();
  for (const auto& [frame, paths] : plan->files) plan->frames.push_back(frame);
  return checkPngTargets(*plan, output, inputs);
}
