// tozzimar-render: draws the presentation headlessly, to a video file with
// its music, to PNG frames, or its music alone to a WAV file. See kUsage.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/music.h"
#include "app/option_values.h"
#include "capture.h"
#include "headless.h"
#include "output_file.h"
#include "platform/gfx/device_rules.h"
#include "render/device_state.h"
#include "schedule.h"
#include "sound.h"
#include "timeline.h"
#include "video_writer.h"

namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "Usage: tozzimar-render [options]\n"
    "Draws the presentation without window or sound device: to a video file with\n"
    "its music, to PNG frames, or its music alone to a WAV file. Frame k stands\n"
    "for k / fps seconds and shows what the live presentation shows while that\n"
    "moment of the music is heard; the director runs every frame from 0 s.\n"
    "\n"
    "Outputs:\n"
    "  --video FILE          MP4 (.mp4) or Matroska (.mkv): the whole presentation,\n"
    "                        or --from to --to (see --codec)\n"
    "  --audio FILE          the music of the same frames as a WAV file (.wav),\n"
    "                        44100 Hz 16-bit stereo\n"
    "  --out DIR|PATTERN     PNG frames (default: the current directory). A\n"
    "                        directory gets frame-NNNNNN.png, and for --scene\n"
    "                        scene-NN-start.png and scene-NN-1s.png; a pattern with\n"
    "                        a run of '#' (shots/f####.png) gets the frame number.\n"
    "PNG frames (give one of these when there is no --video or --audio):\n"
    "  --at T[,T...]         the frames nearest to these times, in seconds\n"
    "  --from T --to T       every frame from T to T seconds (also for --video and\n"
    "                        --audio; --from alone runs to the end, --to alone\n"
    "                        from 0)\n"
    "  --scene N[,N...]|all  the first frame of scene N and the frame 1 s into it\n"
    "                        (N is the sync counter value, 0 to 61)\n"
    "\n"
    "Options:\n"
    "  --content DIR         the module qvx-zolf.xm and the 30 pictures (default:\n"
    "                        the current directory)\n"
    "  --schedule FILE       for content without a module: the times, in seconds,\n"
    "                        at which the sync counter rises, one per line, '#'\n"
    "                        starts a comment line; no sound then\n"
    "  --size WxH            output frame size, even, up to 7680x4320 (default\n"
    "                        640x480); the 4:3 picture is drawn at the largest size\n"
    "                        that fits and centred on black\n"
    "  --scale S             the same as --size 640Sx480S, S 1 to 4\n"
    "  --supersample N       draw at N times the size and average, 1 to 4 (default 1)\n"
    "  --fps N               frames per second, 1 to 240 (default 60)\n"
    "  --codec h264|av1|ffv1 the video's codec: H.264 (default) or AV1 (SVT-AV1) in\n"
    "                        MP4 or Matroska, or FFV1, lossless RGB, in Matroska\n"
    "  --audio-codec NAME    the video's sound: aac (MP4 only; the default for h264\n"
    "                        in MP4), opus (the default otherwise), flac (ffv1's)\n"
    "  --crf N               quality: H.264 0 (lossless) to 51 (default 18), AV1 0\n"
    "                        to 63 (default 30); not for ffv1\n"
    "  --preset NAME         encoder speed: H.264 ultrafast to veryslow (default\n"
    "                        medium), AV1 0 (slowest) to 13 (default 8)\n"
    "  --threads N           rasterizing threads, 1 to 256 (default: one per core\n"
    "                        the process may use; 4 for --device gl)\n"
    "  --memory MB           what frames in flight, drawing and the encoder may take,\n"
    "                        in MiB (default: 720 up to 1080p, up to 2560 at 4K);\n"
    "                        fewer frames in flight, then fewer threads, keep the\n"
    "                        capture within it\n"
    "  --device software|gl  the software device (default, the reference) or\n"
    "                        OpenGL through EGL (a GPU, or Mesa's llvmpipe)\n"
    "  --max-length T        refuse a video, sound or PNG range longer than T\n"
    "                        seconds, 1 to 86400 (default 14400, four hours)\n"
    "  --verbose             after a capture, where its time went, stage by stage\n"
    "  --help                show this text\n"
    "\n"
    "The presentation ends on the first frame at counter 61; later frames do not\n"
    "exist. Files are written under a temporary name and renamed when complete;\n"
    "no output may name a file the run reads.\n"
    "Ctrl-C, SIGTERM or SIGHUP stops a capture and keeps the frames so far in a\n"
    "playable file, as does a closed stderr; a second signal ends it at once,\n"
    "without the file. Options take their value as --opt VALUE or --opt=VALUE;\n"
    "--verbose=0 and --verbose=1 are --verbose off and on.\n"
    "Exit status: 0 done, 1 an input or output file failed, 2 bad usage, 129, 130\n"
    "or 143 stopped by SIGHUP, SIGINT or SIGTERM, 141 stopped as stderr closed.\n";

constexpr const char* kProgram = "tozzimar-render";
using gfx::kMaxHeight;
using gfx::kMaxWidth;
// The usage text and the messages below name the largest frame as a number.
static_assert(kMaxWidth == 7680 && kMaxHeight == 4320);
constexpr int kMinSide = 16;

int usageError(const std::string& message) {
  std::fprintf(stderr, "%s: %s (see --help)\n", kProgram, message.c_str());
  return 2;
}

// A request the timeline cannot meet, or a bad schedule: no usage hint.
int badRequest(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return 2;
}

int failure(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
  return 1;
}

std::optional<double> parseNumber(const std::string& text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<long> parseInteger(const std::string& text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE) return std::nullopt;
  return value;
}

std::optional<double> parseSeconds(const std::string& text) {
  const std::optional<double> seconds = parseNumber(text);
  if (!seconds || *seconds < 0.0 || *seconds > kMaxSeconds) return std::nullopt;
  return seconds;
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

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Options {
  std::string content = ".";
  std::string schedulePath;
  double fps = 60.0;
  std::optional<int> scale;
  std::optional<std::pair<int, int>> size;
  int supersample = 1;
  VideoCodec codec = VideoCodec::H264;
  std::optional<SoundCodec> soundCodec;
  std::optional<std::string> crf;  // checked against the codec's range
  std::optional<std::string> preset;
  int threads = 0;
  CaptureDevice device = CaptureDevice::Software;
  int64_t memoryMiB = 0;  // 0: the default budget
  std::optional<std::string> out;
  std::string video;
  std::string audio;
  std::vector<double> at;
  std::optional<double> from;
  std::optional<double> to;
  std::vector<int> scenes;
  bool verbose = false;
  double maxLength = 4 * 3600.0;  // seconds of frames one run may write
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
  output.runLength = std::min<size_t>(last - first + 1, 12);
  output.runStart = last + 1 - output.runLength;
  const fs::path parent = fs::path(out).parent_path();
  output.dir = parent.empty() ? "." : parent.string();
  return output;
}

// The codec, its sound, quality and speed: each against the codec's ranges,
// the pair against the container. Returns an exit status when refused.
std::optional<int> checkEncoderOptions(Options& options) {
  if (options.codec == VideoCodec::Ffv1) {
    if (options.crf) return usageError("--crf does not apply to ffv1, which is lossless");
    if (options.preset) return usageError("--preset does not apply to ffv1, which is lossless");
  }
  const bool av1 = options.codec == VideoCodec::Av1;
  if (options.crf) {
    const int most = av1 ? kMaxAv1Crf : 51;
    const std::optional<long> n = parseInteger(*options.crf);
    if (!n || *n < 0 || *n > most) {
      return usageError("--crf " + excerpt(*options.crf) + ": not a whole number from 0 to " +
                        std::to_string(most) + (av1 ? " for av1" : ""));
    }
  }
  if (options.preset && av1) {
    const std::optional<long> n = parseInteger(*options.preset);
    if (!n || *n < 0 || *n > kMaxAv1Preset) {
      return usageError("--preset " + excerpt(*options.preset) +
                        ": not an av1 preset from 0 (slowest) to 13");
    }
  } else if (options.preset) {
    static const char* const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                           "medium",    "slow",      "slower",   "veryslow"};
    if (std::find(std::begin(kPresets), std::end(kPresets), *options.preset) ==
        std::end(kPresets)) {
      return usageError("--preset " + excerpt(*options.preset) +
                        ": not ultrafast, superfast, veryfast, faster, "
                        "fast, medium, slow, slower or veryslow");
    }
  }
  if (!options.video.empty()) {
    const bool matroska = lower(fs::path(options.video).extension().string()) == ".mkv";
    const SoundCodec sound =
        options.soundCodec.value_or(defaultSoundCodec(options.codec, matroska));
    if (const std::optional<std::string> why = refusedCombination(matroska, options.codec, sound)) {
      return usageError("--video " + excerpt(options.video) + ": " + *why);
    }
  } else if (options.soundCodec || options.codec != VideoCodec::H264) {
    return usageError(std::string(options.soundCodec ? "--audio-codec" : "--codec") +
                      " is for --video");
  }
  return std::nullopt;
}

// Parses the command line; returns an exit status to end with, or nothing
// to go on. Every value quoted back is a short printable excerpt.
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
    // A flag alone, or =1 / =0 for on and off.
    if (arg == "--verbose") {
      if (inlineValue && *inlineValue != "0" && *inlineValue != "1") {
        return usageError("--verbose=" + excerpt(*inlineValue) + ": not 0 or 1");
      }
      options.verbose = !inlineValue || *inlineValue == "1";
      continue;
    }
    if (arg == "--max-length") {
      if (!inlineValue && i + 1 >= argc) return usageError(arg + " needs a value");
      const std::string value = inlineValue ? *inlineValue : argv[++i];
      const std::optional<double> seconds = parseNumber(value);
      if (!seconds || *seconds < 1.0 || *seconds > kMaxSeconds) {
        return usageError("--max-length " + excerpt(value) +
                          ": not a length from 1 to 86400 seconds");
      }
      options.maxLength = *seconds;
      continue;
    }
    static const char* const kTakesValue[] = {
        "--at",       "--from",   "--to",    "--scene",       "--content",
        "--schedule", "--fps",    "--scale", "--out",         "--video",
        "--audio",    "--size",   "--crf",   "--supersample", "--preset",
        "--threads",  "--device", "--codec", "--audio-codec", "--memory"};
    const bool takesValue =
        std::find_if(std::begin(kTakesValue), std::end(kTakesValue),
                     [&](const char* o) { return arg == o; }) != std::end(kTakesValue);
    if (!takesValue) {
      return usageError(arg.rfind("-", 0) == 0 ? "unknown option '" + excerpt(arg) + "'"
                                               : "unexpected argument '" + excerpt(arg) + "'");
    }
    std::string value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return usageError(arg + " needs a value");
    }
    const std::string shown = excerpt(value);

    if (arg == "--content") {
      options.content = value;
    } else if (arg == "--schedule") {
      options.schedulePath = value;
    } else if (arg == "--out") {
      if (value.empty()) return usageError("--out needs a directory or a pattern");
      options.out = value;
    } else if (arg == "--video" || arg == "--audio") {
      if (value.empty()) return usageError(arg + " needs a file name");
      (arg == "--video" ? options.video : options.audio) = value;
    } else if (arg == "--fps") {
      const std::optional<double> fps = parseNumber(value);
      if (!fps || *fps < 1.0 || *fps > 240.0) {
        return usageError("--fps " + shown + ": not a frame rate from 1 to 240");
      }
      options.fps = *fps;
    } else if (arg == "--scale") {
      const std::optional<long> scale = parseInteger(value);
      if (!scale || *scale < 1 || *scale > 4) {
        return usageError("--scale " + shown + ": not a whole number from 1 to 4");
      }
      options.scale = static_cast<int>(*scale);
    } else if (arg == "--supersample") {
      const std::optional<long> n = parseInteger(value);
      if (!n || *n < 1 || *n > 4) {
        return usageError("--supersample " + shown + ": not a whole number from 1 to 4");
      }
      options.supersample = static_cast<int>(*n);
    } else if (arg == "--crf") {
      options.crf = value;
    } else if (arg == "--threads") {
      if (std::string why = parseThreads(value, 256, &options.threads); !why.empty())
        return usageError("--threads " + shown + ": " + why);
    } else if (arg == "--device") {
      DeviceName device = DeviceName::Software;
      if (std::string why = parseDevice(value, &device); !why.empty())
        return usageError("--device " + shown + ": " + why);
      options.device = device == DeviceName::Gl ? CaptureDevice::Gl : CaptureDevice::Software;
    } else if (arg == "--preset") {
      options.preset = value;
    } else if (arg == "--memory") {
      const std::optional<long> n = parseInteger(value);
      if (!n || *n < 64 || *n > 1048576) {
        return usageError("--memory " + shown + ": not a whole number of MiB from 64 to 1048576");
      }
      options.memoryMiB = *n;
    } else if (arg == "--codec" || arg == "--audio-codec") {
      const bool picture = arg == "--codec";
      if (picture && videoCodecNamed(value)) {
        options.codec = *videoCodecNamed(value);
      } else if (!picture && soundCodecNamed(value)) {
        options.soundCodec = *soundCodecNamed(value);
      } else {
        return usageError(arg + " " + shown +
                          (picture ? ": not h264, av1 or ffv1" : ": not aac, opus or flac"));
      }
    } else if (arg == "--size") {
      SizeValue size;
      if (std::string why = parseSize(value, {kMinSide, kMinSide, kMaxWidth, kMaxHeight}, &size);
          !why.empty())
        return usageError("--size " + shown + ": " + why);
      options.size = std::make_pair(size.width, size.height);
    } else if (arg == "--at") {
      for (const std::string& part : splitCommas(value)) {
        const std::optional<double> seconds = parseSeconds(part);
        if (!seconds) {
          return usageError("--at " + excerpt(part) + ": not a time from 0 to 86400 seconds");
        }
        options.at.push_back(*seconds);
      }
    } else if (arg == "--from" || arg == "--to") {
      const std::optional<double> seconds = parseSeconds(value);
      if (!seconds) return usageError(arg + " " + shown + ": not a time from 0 to 86400 seconds");
      (arg == "--from" ? options.from : options.to) = *seconds;
    } else if (arg == "--scene") {
      if (value == "all") {
        for (int scene = 0; scene <= kLastCounter; ++scene) options.scenes.push_back(scene);
        continue;
      }
      for (const std::string& part : splitCommas(value)) {
        const std::optional<long> scene = parseInteger(part);
        if (!scene || *scene < 0 || *scene > kLastCounter) {
          return usageError("--scene " + excerpt(part) + ": not a scene from 0 to 61");
        }
        options.scenes.push_back(static_cast<int>(*scene));
      }
    }
  }
  const bool media = !options.video.empty() || !options.audio.empty();
  if (options.from && options.to && *options.from > *options.to) {
    return usageError("--from is after --to");
  }
  if (options.scale && options.size) return usageError("--scale and --size do not go together");
  if (media && (!options.at.empty() || !options.scenes.empty())) {
    return usageError("--at and --scene write PNG frames, not --video or --audio");
  }
  if (media && options.out) return usageError("--out writes PNG frames, not --video or --audio");
  if (!media && options.at.empty() && !options.from && !options.to && options.scenes.empty()) {
    return usageError("nothing to draw: give --video, --audio, --at, --from or --to, or --scene");
  }
  if (!options.video.empty()) {
    const std::string ext = lower(fs::path(options.video).extension().string());
    if (ext != ".mp4" && ext != ".mkv") {
      return usageError("--video " + excerpt(options.video) + ": not a .mp4 or .mkv file name");
    }
  }
  if (!options.audio.empty() && lower(fs::path(options.audio).extension().string()) != ".wav") {
    return usageError("--audio " + excerpt(options.audio) + ": not a .wav file name");
  }
  if (!options.audio.empty() && !options.schedulePath.empty()) {
    return usageError("--audio needs the music's timing, not --schedule");
  }
  return checkEncoderOptions(options);
}

// A file the run reads, by device and inode, and by name.
struct InputFile {
  dev_t device = 0;
  ino_t inode = 0;
  fs::path name;  // absolute, normalised
};

std::vector<InputFile> inputFiles(const std::vector<std::string>& paths) {
  std::vector<InputFile> inputs;
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    InputFile input;
    std::error_code ec;
    input.name = fs::weakly_canonical(fs::absolute(path, ec), ec);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      input.device = st.st_dev;
      input.inode = st.st_ino;
    }
    inputs.push_back(input);
  }
  return inputs;
}

// Whether writing `path` would replace a file the run reads: the same file
// under any name (a link, a pattern over the content folder), or its name.
bool namesAnInput(const std::string& path, const std::vector<InputFile>& inputs) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  std::error_code ec;
  const fs::path name = fs::weakly_canonical(fs::absolute(path, ec), ec);
  for (const InputFile& input : inputs) {
    if (exists && input.inode != 0 && st.st_dev == input.device && st.st_ino == input.inode) {
      return true;
    }
    if (!input.name.empty() && name == input.name) return true;
  }
  return false;
}

// Every output before any work: it can be written or replaced, and it is
// none of the inputs.
std::optional<std::string> checkOutputFile(const std::string& path,
                                           const std::vector<InputFile>& inputs) {
  if (namesAnInput(path, inputs)) return path + ": is a file this run reads; not writing over it";
  return checkOutputTarget(path);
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

std::string clockText(double seconds) {
  const auto s = static_cast<long long>(std::max(0.0, seconds) + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

// --- Signals ------------------------------------------------------------

std::atomic<bool> stopRequested{false};
volatile std::sig_atomic_t stopSignal = 0;

void onStopSignal(int signal) {
  if (stopRequested.load(std::memory_order_relaxed)) {
    // A second one ends the program at once, and its unfinished files with it.
    removeTemporariesNow();
    static const char kMessage[] = "tozzimar-render: stopped at once; no file kept\n";
    [[maybe_unused]] const ssize_t written = ::write(2, kMessage, sizeof kMessage - 1);
    ::_exit(128 + signal);
  }
  stopSignal = signal;
  stopRequested.store(true, std::memory_order_relaxed);
}

// A line on stderr. When stderr is gone (a closed pipe, a closed terminal)
// the run stops as for a signal: what it has written is finished or removed.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written = std::vfprintf(stderr, format, args);
  va_end(args);
  if (written < 0 || std::fflush(stderr) != 0) {
    std::clearerr(stderr);
    if (!stopRequested.exchange(true)) stopSignal = SIGPIPE;
  }
}

// --- Progress -----------------------------------------------------------

// frames done / total, speed as a multiple of real time, time left: one
// updating line on a terminal, a line every few seconds otherwise.
class Progress {
 public:
  Progress(int64_t total, double fps) : total_(total), fps_(fps), tty_(isatty(2) != 0) {}
  void update(int64_t done) {
    const auto now = std::chrono::steady_clock::now();
    // Plain lines only while the work goes on: the summary ends it.
    if (!tty_ && (done == total_ || seconds(now - last_) < 5.0)) return;
    if (tty_ && done < total_ && seconds(now - last_) < 0.25) return;
    last_ = now;
    const double elapsed = std::max(1e-6, seconds(now - start_));
    const double speed = static_cast<double>(done) / fps_ / elapsed;
    const double left =
        done > 0 ? static_cast<double>(total_ - done) * elapsed / static_cast<double>(done) : 0.0;
    say("%s%s: %lld/%lld frames, %.1fx real time, %s left%s", tty_ ? "\r" : "", kProgram,
        static_cast<long long>(done), static_cast<long long>(total_), speed,
        clockText(left).c_str(), tty_ ? "\x1b[K" : "\n");
    shown_ = true;
  }
  // Ends the updating line before other output.
  void end() {
    if (tty_ && shown_) say("\n");
    shown_ = false;
  }
  double speed(int64_t done) const {
    const double elapsed = std::max(1e-6, seconds(std::chrono::steady_clock::now() - start_));
    return static_cast<double>(done) / fps_ / elapsed;
  }

 private:
  static double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
  }
  int64_t total_;
  double fps_;
  bool tty_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_ = start_;
};

// While the music is read for its positions (a long module takes minutes):
// after two seconds, the music's time read so far, as Progress shows it.
class ScanProgress {
 public:
  void update(double musicSeconds) {
    const auto now = std::chrono::steady_clock::now();
    if (seconds(now - start_) < 2.0 || seconds(now - last_) < (tty_ ? 0.25 : 5.0)) return;
    last_ = now;
    say("%s%s: reading the music's positions: %s of music so far%s", tty_ ? "\r" : "", kProgram,
        clockText(musicSeconds).c_str(), tty_ ? "\x1b[K" : "\n");
    shown_ = true;
  }
  void end() {
    if (tty_ && shown_) say("\n");
    shown_ = false;
  }

 private:
  static double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
  }
  bool tty_ = isatty(2) != 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_ = start_;
};

// Frames first to last of the timeline: no longer than `maxLength` seconds,
// and with `wav`, no more sound than a WAV file holds.
// `cut`: the music was read only to the limit, and goes on after it.
std::optional<std::string> checkLength(const Timeline& t, int64_t first, int64_t last, bool wav,
                                       double maxLength, bool cut) {
  const double seconds = static_cast<double>(last - first + 1) / t.fps();
  if (seconds > maxLength) {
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

// --- Sinks --------------------------------------------------------------

struct PngFrame : PreparedFrame {
  std::vector<std::string> written;
};

// PNG files, encoded and written on the rasterizing threads; each goes to a
// temporary name first and is renamed when complete.
class PngSink : public CaptureSink {
 public:
  PngSink(const FrameLayout& layout, std::map<int64_t, std::vector<std::string>> files,
          const Timeline& timeline, bool tell)
      : layout_(layout), files_(std::move(files)), timeline_(timeline), tell_(tell) {}

  std::unique_ptr<PreparedFrame> prepare(int /*worker*/, int64_t frame, const gfx::Image& picture,
                                         std::string* error) override {
    const gfx::Image image = composeFrame(picture, layout_);
    auto out = std::make_unique<PngFrame>();
    for (const std::string& path : files_.at(frame)) {
      if (!writeFile(path, image, error)) return nullptr;
      out->written.push_back(path);
    }
    return out;
  }

  bool consume(int64_t frame, std::unique_ptr<PreparedFrame> prepared, std::string*) override {
    for (const std::string& path : static_cast<PngFrame&>(*prepared).written) {
      ++written_;
      if (tell_) {
        say("%s: wrote %s (frame %lld, %s s, counter %d)\n", kProgram, path.c_str(),
            static_cast<long long>(frame), secondsText(timeline_.secondsAt(frame)).c_str(),
            timeline_.counterAt(frame));
      }
    }
    return true;
  }
  int written() const { return written_; }

 private:
  static bool writeFile(const std::string& path, const gfx::Image& image, std::string* error) {
    OutputFile file;
    if (!file.open(path, error)) return false;
    const int fd = ::dup(file.fd());
    std::FILE* stream = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!stream) {
      if (fd >= 0) ::close(fd);
      if (error) *error = path + ": cannot write: " + std::strerror(errno);
      return false;
    }
    std::string why;
    const bool written = gfx::writePng(stream, path, image, &why);
    const int code = errno;
    const bool closed = std::fclose(stream) == 0;
    if (!written || !closed) {
      if (error) *error = written ? path + ": cannot write: " + std::strerror(code) : why;
      return false;
    }
    return file.commit(error);
  }

  FrameLayout layout_;
  std::map<int64_t, std::vector<std::string>> files_;
  const Timeline& timeline_;
  bool tell_;
  int written_ = 0;
};

struct VideoFrame : PreparedFrame {
  std::unique_ptr<VideoPicture> picture;
};

// The video file (and the WAV file beside it): pictures converted on the
// rasterizing threads, encoded in order on the consumer's; the sound of the
// frames consumed so far rendered and encoded on a thread of its own, so
// that the pictures never wait for it.
class VideoSink : public CaptureSink {
 public:
  VideoSink(const FrameLayout& layout, int threads, const Timeline& timeline, VideoWriter* video,
            SoundTrack* sound, WavWriter* wav)
      : layout_(layout),
        converters_(static_cast<size_t>(threads)),
        timeline_(timeline),
        video_(video),
        sound_(sound),
        wav_(wav) {
    if (sound_) soundThread_ = std::thread([this] { soundLoop(); });
  }
  ~VideoSink() override { stopSound(); }

  std::unique_ptr<PreparedFrame> prepare(int worker, int64_t, const gfx::Image& picture,
                                         std::string*) override {
    auto out = std::make_unique<VideoFrame>();
    out->picture = VideoPicture::fromImage(
        picture, layout_.pictureX, layout_.pictureY, layout_.width, layout_.height,
        converters_[static_cast<size_t>(worker)], video_->pictureFormat());
    if (!out->picture) return nullptr;
    return out;
  }

  bool consume(int64_t frame, std::unique_ptr<PreparedFrame> prepared,
               std::string* error) override {
    if (!video_->writePicture(*static_cast<VideoFrame&>(*prepared).picture, error)) return false;
    last_ = frame;
    if (!sound_) return true;
    // The sound up to this frame's end, but for the last few milliseconds:
    // should the capture stop here, they are the fade-out.
    const uint64_t end = timeline_.sampleAt(frame + 1);
    std::lock_guard lock(mutex_);
    if (soundFailed_) {
      if (error) *error = soundError_;
      return false;
    }
    soundTarget_ = end > kFadeFrames ? end - kFadeFrames : 0;
    soundWanted_.notify_one();
    return true;
  }

  // The sound to the end of the last frame consumed, faded out.
  bool finishSound(std::string* error) {
    if (!sound_) return true;
    stopSound();
    if (soundFailed_) {
      if (error) *error = soundError_;
      return false;
    }
    if (last_) sound_->setEnd(timeline_.sampleAt(*last_ + 1));
    return writeSound(sound_->end(), error);
  }

  // Seconds spent rendering the music.
  double musicSeconds() const { return musicSeconds_; }

 private:
  // Renders and writes the sound up to the latest target until stopped.
  void soundLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      soundWanted_.wait(lock, [&] { return soundStop_ || soundTarget_ > sound_->position(); });
      if (soundTarget_ <= sound_->position()) return;  // stopped, and nothing left
      const uint64_t target = soundTarget_;
      lock.unlock();
      std::string why;
      const bool written = writeSound(target, &why);
      lock.lock();
      if (!written) {
        soundFailed_ = true;
        soundError_ = why;
        return;
      }
    }
  }

  void stopSound() {
    if (!soundThread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      soundStop_ = true;
      soundWanted_.notify_one();
    }
    soundThread_.join();
  }

  bool writeSound(uint64_t upTo, std::string* error) {
    samples_.clear();
    const auto start = std::chrono::steady_clock::now();
    sound_->renderTo(upTo, samples_);
    musicSeconds_ +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t frames = samples_.size() / 2;
    if (video_ && !video_->writeSound(samples_.data(), frames, error)) return false;
    if (wav_ && !wav_->write(samples_.data(), frames, error)) return false;
    return true;
  }

  FrameLayout layout_;
  std::vector<VideoConverterSlot> converters_;
  const Timeline& timeline_;
  VideoWriter* video_;
  SoundTrack* sound_;
  WavWriter* wav_;
  std::optional<int64_t> last_;
  // The sound thread's: its samples and time, and what it is asked for.
  std::vector<int16_t> samples_;
  double musicSeconds_ = 0;
  std::mutex mutex_;
  std::condition_variable soundWanted_;
  uint64_t soundTarget_ = 0;
  bool soundStop_ = false;
  bool soundFailed_ = false;
  std::string soundError_;
  std::thread soundThread_;
};

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// How the memory budget was shared out, and the process's peak.
void printPlan(const CapturePlan& plan, int encoderThreads) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto mb = [](int64_t bytes) { return static_cast<double>(bytes) / 1e6; };
  std::fprintf(
      stderr,
      "%s: memory budget %.0f MB: the encoder about %.0f MB%s, %d rasterizing contexts "
      "%.0f MB (threads bounded by %s), a queue of %d frames of %.1f MB (bounded by "
      "%s); peak resident %.0f MB\n",
      kProgram, mb(plan.budget), mb(plan.encoderBytes),
      encoderThreads > 0 ? (" (" + std::to_string(encoderThreads) + " threads)").c_str() : "",
      plan.threads, mb(plan.contextBytes), plan.threadsBy, plan.queueFrames, mb(plan.frameBytes),
      plan.queueBy, static_cast<double>(usage.ru_maxrss) / 1e3);
}

// The stages of a capture, in seconds: what --verbose prints.
void printTimes(const CaptureTimes& t, double finishing, int threads, int queueFrames,
                double processCpu, const VideoWriter* video, const VideoSink* sink) {
  const double wall = std::max(t.wall + finishing, 1e-9);
  std::fprintf(stderr,
               "%s: %.2f s, then %.2f s finishing the files: director %.2f (waiting for room %.2f, "
               "cpu %.2f) into a queue of %d frames; %d rasterizing "
               "threads: drawing %.2f, converting %.2f, waiting %.2f (cpu %.2f, %.1f cores); "
               "consumer %.2f (waiting for frames %.2f, cpu %.2f)",
               kProgram, t.wall, finishing, t.direct, t.directWait, t.directCpu, queueFrames,
               threads, t.draw, t.prepare, t.workerWait, t.workerCpu, t.workerCpu / wall, t.consume,
               t.consumeWait, t.consumeCpu);
  if (video) {
    const VideoWriterTimes& v = video->times();
    std::fprintf(stderr,
                 ": encoder calls %.2f, muxing %.2f; sound thread: music %.2f, encoding %.2f, "
                 "muxing %.2f",
                 v.video, v.videoMux, sink ? sink->musicSeconds() : 0.0, v.sound, v.soundMux);
  }
  const double others = processCpu - t.directCpu - t.workerCpu - t.consumeCpu;
  std::fprintf(stderr,
               "; process cpu %.2f (%.1f cores), other threads (the encoders) %.2f (%.1f cores)\n",
               processCpu, processCpu / wall, others, others / wall);
}

// --- The run ------------------------------------------------------------

int stoppedStatus() {
  // 128 + the signal, as a shell reports a process the signal ended; SIGPIPE
  // for a closed stderr.
  return stopSignal > 0 ? 128 + stopSignal : 130;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::optional<int> status = parseArguments(argc, argv, options)) return *status;
  const bool media = !options.video.empty() || !options.audio.empty();

  // Writes that fail on a full disk or a size limit return an error rather
  // than killing the program, so that the temporary file is removed.
  std::signal(SIGXFSZ, SIG_IGN);
  // A closed pipe is a failed write (see say), not the end of the program.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, onStopSignal);
  std::signal(SIGTERM, onStopSignal);
  std::signal(SIGHUP, onStopSignal);

  FrameLayout layout;
  {
    int width = 640, height = 480;
    if (options.scale) width = 640 * *options.scale, height = 480 * *options.scale;
    if (options.size) std::tie(width, height) = *options.size;
    layout = fitPicture(width, height, options.supersample);
    if (layout.drawWidth() > kMaxWidth || layout.drawHeight() > kMaxHeight) {
      return usageError(
          "--supersample " + std::to_string(options.supersample) + " at " + std::to_string(width) +
          "x" + std::to_string(height) + " draws " + std::to_string(layout.drawWidth()) + "x" +
          std::to_string(layout.drawHeight()) + ", larger than the device's 7680x4320");
    }
  }
  // What the run reads, none of which any output may replace.
  std::vector<std::string> readPaths = {options.schedulePath,
                                        (fs::path(options.content) / kMusicFile).string()};
  for (const std::string& name : pictureFileNames()) {
    readPaths.push_back((fs::path(options.content) / name).string());
  }
  const std::vector<InputFile> inputs = inputFiles(readPaths);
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

  // The timeline: the module's syncs, or the schedule.
  const std::string modulePath = (fs::path(options.content) / kMusicFile).string();
  std::optional<Timeline> timeline;
  bool sound = false;
  bool scanCut = false;
  if (!options.schedulePath.empty()) {
    SyncSchedule schedule;
    std::string error;
    if (!loadSchedule(options.schedulePath, schedule, &error)) return badRequest(error);
    timeline = Timeline::fromSchedule(std::move(schedule), options.fps);
  } else {
    std::error_code ec;
    if (!fs::exists(modulePath, ec)) {
      return failure(modulePath + ": no module, and no --schedule to stand in for it");
    }
    MusicSyncs syncs;
    std::string error;
    // The whole presentation as a video or sound needs the music read only
    // as far as the longest capture allowed: a longer one is refused anyway.
    const double scanLimit = media && !options.from ? options.maxLength + 1.0 : kMaxSeconds;
    ScanProgress scanProgress;
    const bool found = findMusicSyncs(
        modulePath, syncs, &error, &stopRequested,
        [&](double seconds) { scanProgress.update(seconds); }, scanLimit);
    scanProgress.end();
    if (!found) {
      if (stopRequested) {
        say("%s: stopped before anything was written\n", kProgram);
        return stoppedStatus();
      }
      return failure(error);
    }
    scanCut = syncs.cut;
    timeline = Timeline::fromMusic(std::move(syncs), options.fps);
    sound = true;
  }
  const Timeline& t = *timeline;
  const std::optional<int64_t> lastFrame = t.lastFrame();
  const auto pastEnd = [&](int64_t frame) { return frame > t.finalFrame(); };
  const std::string endText = lastFrame ? secondsText(t.secondsAt(*lastFrame)) + " s (frame " +
                                              std::to_string(*lastFrame) + ")"
                                        : "24 hours";
  const auto firstFrameFrom = [&](double seconds) {
    return static_cast<int64_t>(std::ceil(seconds * t.fps() - 1e-9));
  };

  // Frame index -> the files it goes to (PNG), or the range (video, sound).
  std::map<int64_t, std::vector<std::string>> wanted;
  std::vector<int64_t> frames;
  const Output output = makeOutput(options.out.value_or("."));
  int64_t first = 0, last = -1;
  if (options.from || options.to || media) {
    // --to alone runs from 0, --from alone (or neither, for --video and
    // --audio) to the presentation's end.
    if (options.from) first = firstFrameFrom(*options.from);
    if (pastEnd(first)) {
      return badRequest("--from " + shortText(*options.from) + ": the presentation ends at " +
                        endText);
    }
    if (options.to) {
      last = static_cast<int64_t>(std::floor(*options.to * t.fps() + 1e-9));
      if (pastEnd(last)) {
        say("%s: stopping at the presentation's end, %s\n", kProgram, endText.c_str());
        last = t.finalFrame();
      }
      if (last < first) return badRequest("no frame lies between --from and --to");
    } else {
      if (!lastFrame) return badRequest("the schedule never reaches 61: give --to");
      last = *lastFrame;
    }
    // Known before the first byte: a length over the limit, or over what a
    // WAV file holds, is refused here.
    if (const std::optional<std::string> why =
            checkLength(t, first, last, !options.audio.empty(), options.maxLength, scanCut)) {
      return badRequest(*why);
    }
    for (int64_t frame = first; frame <= last; ++frame) {
      frames.push_back(frame);
      if (!media) wanted[frame].push_back(output.frameName(frame));
    }
  }
  if (!media) {
    for (double seconds : options.at) {
      const int64_t frame = std::llround(seconds * t.fps());
      if (pastEnd(frame)) {
        return badRequest("--at " + shortText(seconds) + ": the presentation ends at " + endText);
      }
      wanted[frame].push_back(output.frameName(frame));
    }
    for (int scene : options.scenes) {
      const std::optional<int64_t> start = t.firstFrameAtCounter(scene);
      if (!start || t.counterAt(*start) != scene) {
        say("%s: scene %d is never shown with this timeline and frame rate\n", kProgram, scene);
        continue;
      }
      // One second in, or the scene's last frame when it is shorter.
      int64_t later = firstFrameFrom(t.secondsAt(*start) + 1.0);
      if (pastEnd(later)) later = t.finalFrame();
      if (const std::optional<int64_t> next = t.firstFrameAtCounter(scene + 1)) {
        if (later >= *next) later = *next - 1;
      }
      wanted[*start].push_back(output.sceneName(scene, "start", *start));
      if (later > *start) wanted[later].push_back(output.sceneName(scene, "1s", later));
    }
    if (wanted.empty()) return badRequest("no frame to draw");
    frames.clear();
    for (const auto& [frame, paths] : wanted) frames.push_back(frame);
    for (const auto& [frame, paths] : wanted) {
      for (const std::string& path : paths) {
        if (namesAnInput(path, inputs)) {
          return failure(path + ": is a file this run reads; not writing over it");
        }
      }
    }
    std::error_code ec;
    fs::create_directories(output.dir, ec);
    if (ec) return failure("cannot create " + output.dir + ": " + ec.message());
    for (const auto& [frame, paths] : wanted) {
      for (const std::string& path : paths) {
        if (const std::optional<std::string> why = checkOutputTarget(path)) return failure(*why);
      }
    }
  }

  // Everything that can be refused has been; the files open now.
  SoundTrack track;
  WavWriter wav;
  const uint64_t firstSample = t.sampleAt(first);
  const uint64_t endSample = t.sampleAt(last + 1);
  if (media && sound) {
    std::string error;
    if (!track.open(modulePath, firstSample, endSample, &error)) return failure(error);
    if (!options.audio.empty() && !wav.open(options.audio, &error)) return failure(error);
  }

  // Sound alone: no picture to draw.
  if (options.video.empty() && media) {
    std::vector<int16_t> samples;
    std::string error;
    uint64_t upTo = firstSample;
    Progress progress(last - first + 1, t.fps());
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
          last - first + 1,
          static_cast<int64_t>(static_cast<double>(upTo - firstSample) * t.fps() / 44100.0)));
    }
    progress.end();
    if (!wav.finish(&error)) return failure(error);
    say("%s: wrote %s: %s s of sound\n", kProgram, options.audio.c_str(),
        secondsText(static_cast<double>(wav.frames()) / 44100.0).c_str());
    return stopRequested ? stoppedStatus() : 0;
  }

  std::string error;
  CaptureOptions captureOptions;
  captureOptions.layout = layout;
  captureOptions.device = options.device;
  // Made here, so that a machine without OpenGL is told at once; kept for
  // the capture (see makeCaptureContext).
  std::optional<StreamDrawer> glAnchor;
  if (options.device == CaptureDevice::Gl) {
    std::unique_ptr<gfx::Context> context = makeCaptureContext(options.device, layout, &error);
    if (!context) return failure(error);
    glAnchor.emplace(std::move(context), 1);
  }
  VideoSettings settings;
  if (!options.video.empty()) {
    settings.path = options.video;
    settings.matroska = lower(fs::path(options.video).extension().string()) == ".mkv";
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
    settings.crf = options.crf ? static_cast<int>(*parseInteger(*options.crf))
                               : (av1 ? kDefaultAv1Crf : kDefaultH264Crf);
    settings.preset =
        options.preset.value_or(av1 ? std::to_string(kDefaultAv1Preset) : std::string("medium"));
    settings.sound = sound;
    settings.soundCodec =
        options.soundCodec.value_or(defaultSoundCodec(options.codec, settings.matroska));
    if (settings.codec == VideoCodec::Av1) {
      // Its threads within what the drawing leaves of the budget.
      const int64_t budget =
          options.memoryMiB > 0 ? options.memoryMiB << 20 : defaultMemoryBudget(layout);
      settings.encoderThreads =
          av1ThreadsWithin(settings, budget - leastDrawingBytes(captureOptions));
    }
    captureOptions.encoderBytes = encoderMemoryEstimate(settings);
    const int64_t pixels = int64_t{layout.width} * layout.height;
    captureOptions.preparedFrameBytes =
        pictureFormatFor(settings.codec) == PictureFormat::Rgb ? pixels * 4 : pixels * 3 / 2;
  }
  captureOptions.threads = options.threads;
  captureOptions.memoryBudget = options.memoryMiB << 20;
  captureOptions.stop = &stopRequested;
  const CapturePlan plan = capturePlan(captureOptions);
  const int threads = plan.threads;
  captureOptions.threads = threads;
  captureOptions.queueFrames = plan.queueFrames;

  std::unique_ptr<VideoWriter> video;
  if (!options.video.empty()) {
    video = VideoWriter::open(settings, &error);
    if (!video) return failure(error);
  }

  const int64_t total = static_cast<int64_t>(frames.size());
  Progress progress(total, t.fps());
  std::unique_ptr<CaptureSink> sink;
  PngSink* pngSink = nullptr;
  VideoSink* videoSink = nullptr;
  const bool rangeOnly = options.at.empty() && options.scenes.empty();
  if (video) {
    auto s = std::make_unique<VideoSink>(layout, threads, t, video.get(), sound ? &track : nullptr,
                                         options.audio.empty() ? nullptr : &wav);
    videoSink = s.get();
    sink = std::move(s);
    captureOptions.progress = [&](int64_t done) { progress.update(done); };
  } else {
    // Ranges show progress; chosen frames say each file.
    auto s = std::make_unique<PngSink>(layout, std::move(wanted), t, !rangeOnly);
    pngSink = s.get();
    sink = std::move(s);
    if (rangeOnly) captureOptions.progress = [&](int64_t done) { progress.update(done); };
  }

  const double cpuBefore = processCpuSeconds();
  const CaptureResult result = capture(t, frames, *sink, captureOptions);
  if (captureOptions.progress) progress.end();
  if (result.failed) return failure(result.error);
  // The speed counts the encoder's flush: the file is done when it is.
  const auto finishStart = std::chrono::steady_clock::now();
  if (video) {
    if (!videoSink->finishSound(&error) || !video->finish(&error)) return failure(error);
    if (!options.audio.empty() && !wav.finish(&error)) return failure(error);
  }
  const double finishing =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - finishStart).count();
  const double speed = progress.speed(result.consumed);
  if (options.verbose) {
    printPlan(plan, settings.encoderThreads);
    printTimes(result.times, finishing, threads, plan.queueFrames, processCpuSeconds() - cpuBefore,
               video.get(), videoSink);
  }

  if (video) {
    const double seconds = static_cast<double>(result.consumed) / t.fps();
    say("%s: %s %s: %lld frames, %s s, %dx%d, %.1fx real time, %d threads\n", kProgram,
        result.stopped ? "stopped early; kept the frames so far in" : "wrote",
        options.video.c_str(), static_cast<long long>(result.consumed),
        secondsText(seconds).c_str(), layout.width, layout.height, speed, threads);
  } else if (rangeOnly) {
    say("%s: %s %d PNG files in %s: %lld frames, %dx%d, %.1fx real time\n", kProgram,
        result.stopped ? "stopped early; wrote" : "wrote", pngSink->written(), output.dir.c_str(),
        static_cast<long long>(result.consumed), layout.width, layout.height, speed);
  } else {
    say("%s: %s %d PNG files in %s, %dx%d\n", kProgram,
        result.stopped ? "stopped early; wrote" : "wrote", pngSink->written(), output.dir.c_str(),
        layout.width, layout.height);
  }
  return result.stopped ? stoppedStatus() : 0;
}
