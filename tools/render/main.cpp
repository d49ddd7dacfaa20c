// tozzimar-render: draws frames of the presentation without window or music
// and writes them as PNG. See kUsage.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "headless.h"
#include "schedule.h"
#include "virtual_clock.h"

namespace {

const char kUsage[] =
    "Usage: tozzimar-render [options]\n"
    "Draws frames of the presentation on the software device, without window or\n"
    "music, and writes them as PNG files. The director runs from 0 s with a\n"
    "virtual clock; a sync schedule stands in for the music.\n"
    "\n"
    "Frames (give at least one):\n"
    "  --at T[,T...]         the frames nearest to these times, in seconds\n"
    "  --from T --to T       every frame from T to T seconds\n"
    "  --scene N[,N...]|all  the first frame of scene N and the frame 1 s into it\n"
    "                        (N is the sync counter value, 0 to 61)\n"
    "\n"
    "Options:\n"
    "  --content DIR         where the 30 pictures are (default: the current directory)\n"
    "  --schedule FILE       the times, in seconds, at which the sync counter rises,\n"
    "                        one per line, '#' starts a comment line (default: one\n"
    "                        step every 2 seconds, the last, 61, at 122 s)\n"
    "  --fps N               frames per second of the virtual clock (default 60)\n"
    "  --scale S             render scale 1 to 4: frames of 640S x 480S pixels (default 1)\n"
    "  --out DIR|PATTERN     where the files go (default: the current directory).\n"
    "                        A directory gets frame-NNNNNN.png, and for --scene\n"
    "                        scene-NN-start.png and scene-NN-1s.png; a pattern with a\n"
    "                        run of '#' (shots/f####.png) gets the frame number there.\n"
    "  --help                show this text\n"
    "\n"
    "The presentation ends on the first frame at counter 61; later frames do not\n"
    "exist. Exit status: 0 done, 1 a picture or an output file failed, 2 bad usage.\n";

constexpr const char* kProgram = "tozzimar-render";

int usageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s (see --help)\n", kProgram, message.c_str());
  return 2;
}

// A bad input file or a request the schedule cannot meet: no usage hint.
int badInput(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return 2;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return 1;
}

std::optional<double> parseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<long> parseInteger(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE) return std::nullopt;
  return value;
}

std::vector<std::string> splitCommas(const std::string& text) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (;;) {
    const size_t comma = text.find(',', begin);
    parts.push_back(text.substr(begin, comma == std::string::npos ? comma : comma - begin));
    if (comma == std::string::npos) return parts;
    begin = comma + 1;
  }
}

struct Options {
  std::string content = ".";
  std::string schedulePath;
  double fps = 60.0;
  int scale = 1;
  std::string out = ".";
  std::vector<double> at;
  std::optional<double> from;
  std::optional<double> to;
  std::vector<int> scenes;
};

// Where frame files go: a directory, or a pattern whose last run of '#' is
// replaced by the zero-padded frame number.
struct Output {
  std::string dir;
  std::string pattern;  // empty: directory mode
  size_t runStart = 0;
  size_t runLength = 0;

  std::string frameName(int64_t frame) const {
    char number[32];
    std::snprintf(number, sizeof number, "%0*lld",
                  static_cast<int>(pattern.empty() ? 6 : runLength), static_cast<long long>(frame));
    if (pattern.empty()) return dir + "/frame-" + number + ".png";
    return pattern.substr(0, runStart) + number + pattern.substr(runStart + runLength);
  }
  std::string sceneName(int scene, const char* which, int64_t frame) const {
    if (!pattern.empty()) return frameName(frame);
    char name[64];
    std::snprintf(name, sizeof name, "/scene-%02d-%s.png", scene, which);
    return dir + name;
  }
};

Output makeOutput(const std::string& out) {
  Output output;
  const size_t last = out.rfind('#');
  if (last == std::string::npos) {
    output.dir = out.empty() ? "." : out;
    while (output.dir.size() > 1 && output.dir.back() == '/') output.dir.pop_back();
    return output;
  }
  size_t first = last;
  while (first > 0 && out[first - 1] == '#') --first;
  output.pattern = out;
  output.runStart = first;
  output.runLength = last - first + 1;
  const std::filesystem::path parent = std::filesystem::path(out).parent_path();
  output.dir = parent.empty() ? "." : parent.string();
  return output;
}

// Parses the command line; returns an exit status to end with, or nothing
// to go on.
std::optional<int> parseArguments(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
      const size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        inlineValue = arg.substr(equals + 1);
        arg = arg.substr(0, equals);
      }
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    const bool takesValue = arg == "--at" || arg == "--from" || arg == "--to" || arg == "--scene" ||
                            arg == "--content" || arg == "--schedule" || arg == "--fps" ||
                            arg == "--scale" || arg == "--out";
    if (!takesValue) {
      return usageError(arg.rfind("-", 0) == 0 ? "unknown option '" + arg + "'"
                                               : "unexpected argument '" + arg + "'");
    }
    std::string value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return usageError(arg + " needs a value");
    }

    if (arg == "--content") {
      options.content = value;
    } else if (arg == "--schedule") {
      options.schedulePath = value;
    } else if (arg == "--out") {
      if (value.empty()) return usageError("--out needs a directory or a pattern");
      options.out = value;
    } else if (arg == "--fps") {
      const std::optional<double> fps = parseNumber(value);
      if (!fps || *fps <= 0.0 || *fps > 1000.0) {
        return usageError("--fps " + value + ": not a frame rate from above 0 to 1000");
      }
      options.fps = *fps;
    } else if (arg == "--scale") {
      const std::optional<long> scale = parseInteger(value);
      if (!scale || *scale < kMinRenderScale || *scale > kMaxRenderScale) {
        return usageError("--scale " + value + ": not a whole number from 1 to 4");
      }
      options.scale = static_cast<int>(*scale);
    } else if (arg == "--at") {
      for (const std::string& part : splitCommas(value)) {
        const std::optional<double> seconds = parseNumber(part);
        if (!seconds || *seconds < 0.0) {
          return usageError("--at " + part + ": not a time in seconds (0 or more)");
        }
        options.at.push_back(*seconds);
      }
    } else if (arg == "--from" || arg == "--to") {
      const std::optional<double> seconds = parseNumber(value);
      if (!seconds || *seconds < 0.0) {
        return usageError(arg + " " + value + ": not a time in seconds (0 or more)");
      }
      (arg == "--from" ? options.from : options.to) = *seconds;
    } else if (arg == "--scene") {
      if (value == "all") {
        for (int scene = 0; scene <= kScheduleMaxCounter; ++scene) options.scenes.push_back(scene);
        continue;
      }
      for (const std::string& part : splitCommas(value)) {
        const std::optional<long> scene = parseInteger(part);
        if (!scene || *scene < 0 || *scene > kScheduleMaxCounter) {
          return usageError("--scene " + part + ": not a scene from 0 to 61");
        }
        options.scenes.push_back(static_cast<int>(*scene));
      }
    }
  }
  if (options.from.has_value() != options.to.has_value()) {
    return usageError("--from and --to go together");
  }
  if (options.from && *options.from > *options.to) {
    return usageError("--from is after --to");
  }
  if (options.at.empty() && !options.from && options.scenes.empty()) {
    return usageError("nothing to draw: give --at, --from and --to, or --scene");
  }
  return std::nullopt;
}

// The first frame on which the counter is at least `value`.
int64_t firstFrameAtCounter(const VirtualClock& clock, const SyncSchedule& schedule,
                            int32_t value) {
  const double start = *schedule.timeOf(value);
  int64_t frame = clock.firstFrameFrom(start);
  while (frame > 0 && schedule.counterAt(clock.secondsAt(frame - 1)) >= value) --frame;
  while (schedule.counterAt(clock.secondsAt(frame)) < value) ++frame;
  return frame;
}

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", seconds);
  return text;
}

std::string shortText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> status = parseArguments(argc, argv, options)) return *status;

  SyncSchedule schedule = regularSchedule();
  if (!options.schedulePath.empty()) {
    std::string error;
    if (!loadSchedule(options.schedulePath, schedule, &error)) return badInput(error);
  }
  const VirtualClock clock{options.fps};
  // The director asks to quit on the first frame at 61; nothing follows it.
  std::optional<int64_t> lastFrame;
  if (schedule.timeOf(kScheduleMaxCounter)) {
    lastFrame = firstFrameAtCounter(clock, schedule, kScheduleMaxCounter);
  }
  const auto pastEnd = [&](int64_t frame) { return lastFrame && frame > *lastFrame; };
  const std::string endText = lastFrame ? secondsText(clock.secondsAt(*lastFrame)) + " s (frame " +
                                              std::to_string(*lastFrame) + ")"
                                        : "";

  // Frame index -> the files it goes to.
  const Output output = makeOutput(options.out);
  std::map<int64_t, std::vector<std::string>> wanted;
  for (double seconds : options.at) {
    const int64_t frame = clock.nearestFrame(seconds);
    if (pastEnd(frame)) {
      return badInput("--at " + shortText(seconds) + ": the presentation ends at " + endText);
    }
    wanted[frame].push_back(output.frameName(frame));
  }
  if (options.from) {
    const int64_t first = clock.firstFrameFrom(*options.from);
    int64_t last = static_cast<int64_t>(std::floor(*options.to * clock.fps + 1e-9));
    if (pastEnd(first)) {
      return badInput("--from " + shortText(*options.from) + ": the presentation ends at " +
                      endText);
    }
    if (pastEnd(last)) {
      std::fprintf(stderr, "%s: stopping at the presentation's end, %s\n", kProgram,
                   endText.c_str());
      last = *lastFrame;
    }
    if (last < first) return badInput("no frame lies between --from and --to");
    for (int64_t frame = first; frame <= last; ++frame) {
      wanted[frame].push_back(output.frameName(frame));
    }
  }
  for (int scene : options.scenes) {
    const std::optional<double> start = schedule.timeOf(scene);
    const int64_t first = start ? firstFrameAtCounter(clock, schedule, scene) : 0;
    if (!start || schedule.counterAt(clock.secondsAt(first)) != scene || pastEnd(first)) {
      std::fprintf(stderr, "%s: scene %d is never shown with this schedule and frame rate\n",
                   kProgram, scene);
      continue;
    }
    // One second in, or the scene's last frame when it is shorter.
    int64_t later = clock.firstFrameFrom(clock.secondsAt(first) + 1.0);
    if (schedule.timeOf(scene + 1)) {
      const int64_t next = firstFrameAtCounter(clock, schedule, scene + 1);
      if (later >= next) later = next - 1;
    }
    wanted[first].push_back(output.sceneName(scene, "start", first));
    if (later > first) wanted[later].push_back(output.sceneName(scene, "1s", later));
  }
  if (wanted.empty()) return badInput("no frame to draw");

  std::error_code ec;
  std::filesystem::create_directories(output.dir, ec);
  if (ec) return failure("cannot create " + output.dir + ": " + ec.message());

  std::string error;
  if (!startHeadless(options.content, options.scale, &error)) return failure(error);

  const int64_t finalFrame = wanted.rbegin()->first;
  const int64_t progressEvery = std::max<int64_t>(1, std::llround(10.0 * clock.fps));
  int written = 0;
  bool writeFailed = false;
  runHeadless(clock, schedule, [&](int64_t frame, double seconds, gfx::Context& context) {
    const auto it = wanted.find(frame);
    if (it != wanted.end()) {
      const gfx::Image image = context.readBack();
      for (const std::string& path : it->second) {
        std::string why;
        if (!gfx::writePng(path, image, &why)) {
          std::fprintf(stderr, "%s: cannot write %s: %s\n", kProgram, path.c_str(), why.c_str());
          writeFailed = true;
          return false;
        }
        ++written;
        std::fprintf(stderr, "%s: wrote %s (frame %lld, %s s, counter %d)\n", kProgram,
                     path.c_str(), static_cast<long long>(frame), secondsText(seconds).c_str(),
                     schedule.counterAt(seconds));
      }
    } else if (frame % progressEvery == 0 && frame > 0) {
      std::fprintf(stderr, "%s: at %s s (frame %lld of %lld)\n", kProgram,
                   secondsText(seconds).c_str(), static_cast<long long>(frame),
                   static_cast<long long>(finalFrame));
    }
    return frame < finalFrame;
  });
  if (writeFailed) return 1;
  return 0;
}
