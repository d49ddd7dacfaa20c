// Which frames a run draws and where each goes, settled before any work:
// the range for a video or sound (or PNG --from/--to), the frames --at and
// --scene choose, the files they are written to, and the checks that no
// output replaces a file the run reads and no range is longer than allowed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "timeline.h"

// Where frame files go: a directory, or a pattern whose last run of '#' is
// replaced by the zero-padded frame number.
struct Output {
  std::string dir;
  std::string pattern;  // empty: directory mode
  size_t runStart = 0;
  size_t runLength = 0;

  std::string frameName(int64_t frame) const;
  // scene-NN-WHICH.png in the directory; the frame's name for a pattern.
  std::string sceneName(int scene, const char* which, int64_t frame) const;
};

Output makeOutput(const std::string& out);

// A file the run reads, by device and inode, and by name.
struct InputFile {
  dev_t device = 0;
  ino_t inode = 0;
  std::filesystem::path name;  // absolute, normalised
};

// What the run reads (empty paths left out).
std::vector<InputFile> inputFiles(const std::vector<std::string>& paths);

// Whether writing `path` would replace a file the run reads: the same file
// under any name (a link, a pattern over the content folder), or its name.
bool namesAnInput(const std::string& path, const std::vector<InputFile>& inputs);

// Every output before any work: it can be written or replaced, and it is
// none of the inputs.
std::optional<std::string> checkOutputFile(const std::string& path,
                                           const std::vector<InputFile>& inputs);

// Frames first to last of the timeline: no longer than `maxLength` seconds,
// and with `wav`, no more sound than a WAV file holds.
// `cut`: the music was read only to the limit, and goes on after it.
std::optional<std::string> checkLength(const Timeline& t, int64_t first, int64_t last, bool wav,
                                       double maxLength, bool cut);

struct FramePlan {
  // PNG frames: each frame drawn and the files it goes to.
  std::map<int64_t, std::vector<std::string>> files;
  // The frames to draw, in order.
  std::vector<int64_t> frames;
  // The range (a video, a sound, PNG --from/--to); -1 past 0 when none.
  int64_t first = 0;
  int64_t last = -1;
};

// How far `options` need the music read for its positions, in seconds: a
// little past the last frame --to or --at names (the timeline then knows
// the counter of every frame up to it, and whether the presentation ended
// before), the longest range allowed from --from when the range runs to the
// end (a longer one is refused anyway), and the whole presentation for
// --scene (a scene may begin anywhere).
double scanLimitFor(const RenderOptions& options);

// The plan for `options` on the timeline, the PNG files' folder made and
// every PNG target checked; an exit status (its line said) when refused.
std::optional<int> planFrames(const RenderOptions& options, const Timeline& t, bool scanCut,
                              const Output& output, const std::vector<InputFile>& inputs,
                              FramePlan* plan);
