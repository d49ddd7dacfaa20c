/*
 * Turns the argument list into a RenderOptions and refuses lines whose options contradict each
 * other. Five row builders bind groups of option rows to the fields of one RenderOptions, and
 * renderTable joins them into the table that serves both the parser and the usage text. A row's
 * callback checks its own value and returns an empty string to accept it or a reason to refuse it.
 * Whatever depends on several options waits for checkTogether, which parseCommandLine runs only
 * after the table has taken the whole line, since options may come in any order.
 */
#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string_view>

#include "app/option_table.h"
#include "app/option_values.h"
#include "platform/gfx/device_rules.h"
#include "stops.h"
#include "timeline.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMinSide = 16;
constexpr SizeLimits kSizes = {kMinSide, kMinSide, gfx::kMaxWidth, gfx::kMaxHeight};
constexpr int kMaxScale = 4;
constexpr int kMaxSupersample = 4;
constexpr double kMaxFps = 240.0;
constexpr int kMaxH264Crf = 51;
constexpr int kMaxRenderThreads = 256;
constexpr long kMinMemoryMiB = 64;
constexpr long kMaxMemoryMiB = 1048576;

// Matched exactly, case included, by checkQuality. Its refusal text spells out the same names by
// hand, so a change here has to be repeated there.
const char* const kH264Presets[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                    "medium",    "slow",      "slower",   "veryslow"};

// std::tolower is defined only for EOF and values an unsigned char can hold. Where char is signed,
// a byte of a non-ASCII name is negative, hence the cast before the call.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The dot is part of the result: "Clip.MKV" gives ".mkv". A name without an extension gives an
// empty string, and so does a bare ".mp4", because std::filesystem takes a leading dot as part of
// the stem; such a name fails the extension checks in checkTogether.
std::string extensionOf(const std::string& path) {
  return lower(fs::path(path).extension().string());
}

// A comma-separated list, each part read by `part` (which says why it does
// not take one); a refused part of several is named in the reason.
std::string eachPart(std::string_view value,
                     const std::function<std::string(std::string_view)>& part) {
  size_t begin = 0;
  for (;;) {
    const size_t comma = value.find(',', begin);
    // For the last part `comma` is npos, which substr takes as "to the end". After a trailing
    // comma `begin` equals the size of the value, which substr still allows, so "1," hands `part`
    // an empty second text.
    const std::string_view text = value.substr(begin, comma == value.npos ? comma : comma - begin);
    // Parts are handed over one by one, so those before a refused one have already been stored by
    // `part`. In "1.5,x" the 1.5 is kept in the options although the whole value is refused.
    if (std::string why = part(text); !why.empty()) {
      // A part as long as the whole value means there was no comma, and the reason needs no
      // excerpt to say which part it is about.
      return text.size() == value.size() ? why : "'" + optionExcerpt(text) + "' is " + why;
    }
    if (comma == value.npos) return "";
    begin = comma + 1;
  }
}

// The returned function keeps `out`, so the optional must outlive it. The number is parsed into a
// local first: a refused value leaves the optional unset, and the later checks read "unset" as
// "option not given".
std::function<std::string(std::string_view)> seconds(std::optional<double>* out) {
  return [out](std::string_view value) -> std::string {
    double s = 0;
    if (!parseDecimal(value, 0.0, kMaxSeconds, &s))
      return "not a time from " + rangeText(0, kMaxSeconds) + " seconds";
    *out = s;
    return "";
  };
}

// Empty names are refused because RenderOptions::media() takes an empty video or audio string to
// mean that the option was not given. `what` is kept as a pointer, not copied, so it should be a
// string literal or something that lives as long as the row.
std::function<std::string(std::string_view)> fileName(std::string* out, const char* what) {
  return [out, what](std::string_view value) -> std::string {
    if (value.empty()) return std::string("not ") + what;
    *out = value;
    return "";
  };
}

// As in the other row builders, the callbacks hold the raw pointer `o`, so the RenderOptions has
// to outlive the rows. Rows with an empty name and no callback are headings in the usage text.
std::vector<OptionRow> outputRows(RenderOptions* o) {
  return {
      {"", "", "Outputs:", nullptr},
      {"--video", "FILE",
       "MP4 (.mp4) or Matroska (.mkv): the whole presentation, or --from to --to (see --codec)",
       fileName(&o->video, "a file name")},
      {"--audio", "FILE",
       "the music of the same frames as a WAV file (.wav), 16-bit stereo at 44100 Hz",
       fileName(&o->audio, "a file name")},
      {"--out", "DIR|PATTERN",
       "PNG frames (default: the current directory). A directory gets frame-NNNNNN.png, and for "
       "--scene scene-NN-start.png and scene-NN-1s.png; a pattern with a run of '#' "
       "(shots/f####.png) gets the frame number.",
       [o](std::string_view v) -> std::string {
         // makeOutput would read an empty text as the current directory, so an empty value is
         // refused here before it can get that meaning.
         if (v.empty()) return "not a directory or a pattern";
         o->out = v;
         return "";
       }},
  };
}

std::vector<OptionRow> frameRows(RenderOptions* o) {
  const std::string timeRange = rangeText(0, kMaxSeconds) + " seconds";
  return {
      {"", "", "PNG frames (give one of these when there is no --video or --audio):", nullptr},
      {"--at", "T[,T...]", "the frames nearest to these times, in seconds",
       [o](std::string_view v) {
         // The local optional lets seconds() check a single part. It is filled only when the part
         // is accepted, so a refused part adds nothing to `at`.
         return eachPart(v, [o](std::string_view part) {
           std::optional<double> s;
           std::string why = seconds(&s)(part);
           if (s) o->at.push_back(*s);
           return why;
         });
       }},
      {"--from", "T",
       "every frame from T to --to, in seconds (also for --video and --audio; --from alone "
       "runs to the end, --to alone from 0)",
       seconds(&o->from)},
      {"--to", "T", "every frame up to T seconds", seconds(&o->to)},
      {"--scene", "N[,N...]|all",
       "the first frame of scene N and the frame 1 s into it (N is the sync counter value, 0 to " +
           std::to_string(kLastCounter) + ")",
       [o](std::string_view v) -> std::string {
         // Tested before the list is split, so "all" works only as the entire value; in "1,all" it
         // is read as a number and refused.
         if (v == "all") {
           for (int scene = 0; scene <= kLastCounter; ++scene) o->scenes.push_back(scene);
           return "";
         }
         return eachPart(v, [o](std::string_view part) -> std::string {
           long scene = 0;
           if (!parseWholeNumber(part, 0, kLastCounter, &scene))
             return "not a scene from " + rangeText(0, kLastCounter);
           o->scenes.push_back(static_cast<int>(scene));
           return "";
         });
       }},
  };
}

std::vector<OptionRow> pictureRows(RenderOptions* o) {
  return {
      {"", "", "\nOptions:", nullptr},
      {"--content", "DIR",
       "the module qvx-zolf.xm and the 30 pictures (default: the current directory)",
       [o](std::string_view v) {
         o->content = v;
         return "";
       }},
      {"--schedule", "FILE",
       "for content without a module: the times, in seconds, at which the sync counter rises, "
       "one per line, '#' starts a comment line; no sound then",
       [o](std::string_view v) {
         // A path stored here makes checkTogether refuse --audio, since a schedule comes without
         // sound.
         o->schedulePath = v;
         return "";
       }},
      sizeRow(kSizes, "output frame size, ",
              " (default 640x480); the 4:3 picture is drawn at the largest size that fits and "
              "centred on black",
              [o](SizeValue size) { o->size = std::make_pair(size.width, size.height); }),
      {"--scale", "S", "the same as --size 640Sx480S, S 1 to " + std::to_string(kMaxScale),
       [o](std::string_view v) {
         // wholeNumberIn needs a plain int to write to, while `scale` must stay unset unless the
         // option was given and accepted: checkTogether refuses --scale with --size by looking at
         // whether both are set.
         int scale = 0;
         std::string why = wholeNumberIn(1, kMaxScale, &scale)(v);
         if (why.empty()) o->scale = scale;
         return why;
       }},
      {"--supersample", "N",
       "draw at N times the size and average, 1 to " + std::to_string(kMaxSupersample) +
           " (default 1)",
       wholeNumberIn(1, kMaxSupersample, &o->supersample)},
      {"--fps", "N", "frames per second, " + rangeText(1, kMaxFps) + " (default 60)",
       [o](std::string_view v) -> std::string {
         // The lower bound of 1 also matters to scanLimitFor, which divides by this rate: 1 / fps
         // then adds at most one second to its margin.
         if (!parseDecimal(v, 1.0, kMaxFps, &o->fps))
           return "not a frame rate from " + rangeText(1, kMaxFps);
         return "";
       }},
  };
}

std::vector<OptionRow> encoderRows(RenderOptions* o) {
  return {
      {"--codec", "h264|av1|ffv1",
       "the video's codec: H.264 (default) or AV1 (SVT-AV1) in MP4 or Matroska, or FFV1, "
       "lossless RGB, in Matroska",
       [o](std::string_view v) -> std::string {
         const std::optional<VideoCodec> codec = videoCodecNamed(std::string(v));
         if (!codec) return "not h264, av1 or ffv1";
         o->codec = *codec;
         return "";
       }},
      {"--audio-codec", "NAME",
       "the video's sound: aac (MP4 only; the default for h264 in MP4), opus (the default "
       "otherwise), flac (ffv1's)",
       [o](std::string_view v) -> std::string {
         const std::optional<SoundCodec> codec = soundCodecNamed(std::string(v));
         if (!codec) return "not aac, opus or flac";
         o->soundCodec = *codec;
         return "";
       }},
      {"--crf", "N",
       "quality: H.264 0 (lossless) to " + std::to_string(kMaxH264Crf) + " (default " +
           std::to_string(kDefaultH264Crf) + "), AV1 0 to " + std::to_string(kMaxAv1Crf) +
           " (default " + std::to_string(kDefaultAv1Crf) + "); not for ffv1",
       [o](std::string_view v) {
         // Kept as text because the valid range depends on --codec, which may come later on the
         // line. checkQuality parses it once the codec is settled.
         o->crf = v;
         return "";
       }},
      {"--preset", "NAME",
       "encoder speed: H.264 ultrafast to veryslow (default medium), AV1 0 (slowest) to " +
           std::to_string(kMaxAv1Preset) + " (default " + std::to_string(kDefaultAv1Preset) + ")",
       [o](std::string_view v) {
         // Text for the same reason, and because the kind of value differs: a name for H.264, a
         // number for AV1.
         o->preset = v;
         return "";
       }},
  };
}

std::vector<OptionRow> runRows(RenderOptions* o) {
  return {
      threadsRow(kMaxRenderThreads, "one per core the process may use; 4 for --device gl",
                 &o->threads),
      {"--memory", "MB",
       "what frames in flight, drawing and the encoder may take, in MiB (default: 800 up to "
       "1080p, up to 2560 at 4K); fewer frames in flight, then fewer threads, keep the capture "
       "within it",
       [o](std::string_view v) -> std::string {
         // Zero in memoryMiB means the default budget. The lower bound keeps a given value from
         // being mistaken for it.
         long n = 0;
         if (!parseWholeNumber(v, kMinMemoryMiB, kMaxMemoryMiB, &n))
           return "not a whole number of MiB from " + rangeText(kMinMemoryMiB, kMaxMemoryMiB);
         o->memoryMiB = n;
         return "";
       }},
      deviceRow("the software device (default, the reference) or OpenGL through EGL (a GPU, or "
                "Mesa's llvmpipe)",
                [o](DeviceName device) {
                  // Any device name other than Gl selects the software device.
                  o->device =
                      device == DeviceName::Gl ? CaptureDevice::Gl : CaptureDevice::Software;
                }),
      {"--max-length", "T",
       "refuse a video, sound or PNG range longer than T seconds, " + rangeText(1, kMaxSeconds) +
           " (default 14400, four hours)",
       [o](std::string_view v) -> std::string {
         if (!parseDecimal(v, 1.0, kMaxSeconds, &o->maxLength))
           return "not a length from " + rangeText(1, kMaxSeconds) + " seconds";
         return "";
       }},
      verboseRow("after a capture, where its time went, stage by stage", &o->verbose),
      helpRow(),
  };
}

OptionTable renderTable(RenderOptions* o) {
  OptionTable table{"tozzimar-render",
                    "Draws the presentation without window or sound device: to a video file with\n"
                    "its music, to PNG frames, or its music alone to a WAV file. Frame k stands\n"
                    "for k / fps seconds and shows what the live presentation shows while that\n"
                    "moment of the music is heard; the director runs every frame from 0 s.\n"
                    "\n",
                    {},
                    "\n"
                    "The presentation ends on the first frame at counter 61; later frames do not\n"
                    "exist. Files are written under a temporary name and renamed when complete;\n"
                    "no output may name a file the run reads.\n"
                    "Ctrl-C, SIGTERM or SIGHUP stops a capture and keeps the frames so far in a\n"
                    "playable file, as does a closed stderr; a second signal ends it at once,\n"
                    "without the file. Options take their value as --opt VALUE or --opt=VALUE;\n"
                    "--verbose=0 and --verbose=1 are --verbose off and on.\n"
                    "Exit status: 0 done, 1 an input or output file failed, 2 bad usage, 129, 130\n"
                    "or 143 stopped by SIGHUP, SIGINT or SIGTERM, 141 stopped as stderr closed.\n",
                    24};
  // The order here is the order of the usage text. The encoder and run rows have no heading of
  // their own and appear under "Options:", which pictureRows begins, so they must follow it.
  for (auto rows : {outputRows, frameRows, pictureRows, encoderRows, runRows}) {
    for (OptionRow& row : rows(o)) table.rows.push_back(std::move(row));
  }
  return table;
}

// Returns an exit status after reporting a refusal, or nothing when the values suit the codec. The
// ffv1 case comes first and lets neither option through, so in the tests below a codec that is not
// AV1 can be taken as H.264.
std::optional<int> checkQuality(const RenderOptions& options) {
  if (options.codec == VideoCodec::Ffv1) {
    if (options.crf) return usageError("--crf does not apply to ffv1, which is lossless");
    if (options.preset) return usageError("--preset does not apply to ffv1, which is lossless");
  }
  const bool av1 = options.codec == VideoCodec::Av1;
  // Only receives the parsed number, which is then dropped: the checks here are about validity,
  // and the options keep the text.
  long n = 0;
  // The bound follows the codec. With H.264, --crf 51 passes and --crf 52 is refused with the
  // range in the message.
  if (options.crf && !parseWholeNumber(*options.crf, 0, av1 ? kMaxAv1Crf : kMaxH264Crf, &n)) {
    return usageError(optionRefusal("--crf", *options.crf,
                                    "not a whole number from " +
                                        rangeText(0, av1 ? kMaxAv1Crf : kMaxH264Crf) +
                                        (av1 ? " for av1" : "")));
  }
  if (options.preset && av1 && !parseWholeNumber(*options.preset, 0, kMaxAv1Preset, &n)) {
    return usageError(
        optionRefusal("--preset", *options.preset,
                      "not an av1 preset from 0 (slowest) to " + std::to_string(kMaxAv1Preset)));
  }
  // An AV1 style number such as 8 is not among the names and is refused for H.264, just as "slow"
  // is refused for AV1 above.
  if (options.preset && !av1 &&
      std::find(std::begin(kH264Presets), std::end(kH264Presets), *options.preset) ==
          std::end(kH264Presets)) {
    return usageError(optionRefusal("--preset", *options.preset,
                                    "not ultrafast, superfast, veryfast, faster, fast, medium, "
                                    "slow, slower or veryslow"));
  }
  return std::nullopt;
}

// The codec, its sound, quality and speed: each against the codec's ranges,
// the pair against the container.
std::optional<int> checkEncoderOptions(const RenderOptions& options) {
  if (const std::optional<int> status = checkQuality(options)) return status;
  if (!options.video.empty()) {
    const bool matroska = matroskaName(options.video);
    // The default sound depends on both codec and container, so it is worked out before the
    // combination is judged. A video is thus checked with the sound it would get even when
    // --audio-codec is absent.
    const SoundCodec sound =
        options.soundCodec.value_or(defaultSoundCodec(options.codec, matroska));
    if (const std::optional<std::string> why = refusedCombination(matroska, options.codec, sound)) {
      return usageError(optionRefusal("--video", options.video, *why));
    }
  } else if (options.soundCodec || options.codec != VideoCodec::H264) {
    // Without --video these options would have no effect, so they are refused. An explicit --codec
    // h264 gets through because it equals the default and cannot be told from it. When both were
    // given, the message names --audio-codec.
    return usageError(std::string(options.soundCodec ? "--audio-codec" : "--codec") +
                      " is for --video");
  }
  return std::nullopt;
}

// What the options ask for together.
std::optional<int> checkTogether(const RenderOptions& options) {
  // The checks run in sequence and the first refusal is the one reported.
  const bool media = options.media();
  // Equal times are allowed and can ask for a single frame.
  if (options.from && options.to && *options.from > *options.to) {
    return usageError("--from is after --to");
  }
  if (options.scale && options.size) return usageError("--scale and --size do not go together");
  if (media && !options.rangeOnly()) {
    return usageError("--at and --scene write PNG frames, not --video or --audio");
  }
  if (media && options.out) return usageError("--out writes PNG frames, not --video or --audio");
  // --at and --scene make rangeOnly() false, so this is reached only when no option at all chooses
  // a frame. --out alone does not count as a request.
  if (!media && options.rangeOnly() && !options.from && !options.to) {
    return usageError("nothing to draw: give --video, --audio, --at, --from or --to, or --scene");
  }
  // This has to come before checkEncoderOptions: matroskaName only tells .mkv from the rest, and
  // its false can stand for MP4 only once other extensions are ruled out.
  if (!options.video.empty() && extensionOf(options.video) != ".mp4" &&
      extensionOf(options.video) != ".mkv") {
    return usageError(optionRefusal("--video", options.video, "not a .mp4 or .mkv file name"));
  }
  if (!options.audio.empty() && extensionOf(options.audio) != ".wav") {
    return usageError(optionRefusal("--audio", options.audio, "not a .wav file name"));
  }
  if (!options.audio.empty() && !options.schedulePath.empty()) {
    return usageError("--audio needs the music's timing, not --schedule");
  }
  return checkEncoderOptions(options);
}

}  // namespace

std::optional<int> parseCommandLine(int argc, const char* const* argv, RenderOptions* options) {
  std::string error;
  // The table's callbacks write into *options while the line is parsed, so after a refusal it may
  // hold some of the values and should not be used.
  switch (parseOptionTable(renderTable(options), argc, argv, &error)) {
    case OptionParse::Help:
      // Help ends the run with status 0 before the joint checks, so it is not held up by options
      // that contradict each other.
      std::fputs(renderUsage().c_str(), stdout);
      return 0;
    case OptionParse::Bad:
      return usageError(error);
    case OptionParse::Run:
      break;
  }
  return checkTogether(*options);
}

// The rows need some RenderOptions to bind to. This one is local, so the table must not be kept
// beyond the call.
std::string renderUsage() {
  RenderOptions unused;
  return usageOf(renderTable(&unused));
}

bool matroskaName(const std::string& path) {
  return extensionOf(path) == ".mkv";
}
