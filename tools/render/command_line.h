// tozzimar-render's command line: its option table (which gives the parser
// and the usage text, app/option_table.h) and the checks that need the whole
// line (options that do not go together, a codec's ranges, the container).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture.h"
#include "video_writer.h"

struct RenderOptions {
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

  bool media() const { return !video.empty() || !audio.empty(); }
  // Whether the PNG frames are a range (--from, --to), not chosen frames.
  bool rangeOnly() const { return at.empty() && scenes.empty(); }
};

// Parses the command line (printing the usage for --help, one line for a
// refusal); returns an exit status to end with, or nothing to go on.
std::optional<int> parseCommandLine(int argc, const char* const* argv, RenderOptions* options);

// The usage text --help prints.
std::string renderUsage();

// Whether `path` names a Matroska file (.mkv, in any case), not MP4.
bool matroskaName(const std::string& path);
