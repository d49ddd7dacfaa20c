// The music is read only as far as the frames asked for need: every request
// plans the same frames, with the same counters up to its last frame, as it
// does on the whole presentation's timeline, and says the same lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "frame_plan.h"
#include "support/run_program.h"
#include "timeline.h"

namespace {

// Plans each request twice, once from music read only up to scanLimitFor's limit and once from the
// whole of it, and expects the same result. A command line goes through parsed() to options,
// scanned() turns the module into a timeline, and planned() runs planFrames on both while catching
// what it prints. The table adds fixed expectations, so two plans that are wrong in the same way
// still fail.
const std::string kFastContent = TOZZIMAR_BIN_DIR "/content-fast";
// Built from kFastContent, so it must stay below it: constants in one file are initialized in
// order of definition.
const std::string kFastModule = kFastContent + "/qvx-zolf.xm";

// Splits at spaces and drops empty words, so doubled or leading spaces do no harm. There is no
// quoting: a path with a space would become two arguments.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < line.size()) {
    const size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

RenderOptions parsed(const std::string& line) {
  std::vector<std::string> args = words("tozzimar-render --content " + kFastContent + " " + line);
  std::vector<const char*> argv;
  // The pointers are taken once args is complete, since a growing vector may move its strings.
  // args must outlive the parse.
  for (const std::string& a : args) argv.push_back(a.c_str());
  RenderOptions options;
  EXPECT_FALSE(parseCommandLine(static_cast<int>(argv.size()), argv.data(), &options)) << line;
  return options;
}

struct Scan {
  Timeline timeline;
  bool cut = false;
};

Scan scanned(double limitSeconds, double fps) {
  MusicSyncs syncs;
  std::string error;
  EXPECT_TRUE(findMusicSyncs(kFastModule, syncs, &error, nullptr, {}, limitSeconds)) << error;
  // Copied before the move below, because the braces evaluate left to right and syncs would
  // already be moved from.
  const bool cut = syncs.cut;
  return {Timeline::fromMusic(std::move(syncs), fps), cut};
}

struct Planned {
  // Empty when planning succeeded, otherwise the exit status of a refusal.
  std::optional<int> status;
  std::string said;
  FramePlan plan;
};

Planned planned(const RenderOptions& options, const Scan& scan, const std::string& dir) {
  Planned out;
  const Output output = makeOutput(dir);
  // Capturing starts after makeOutput, so `said` holds only what planFrames prints.
  testing::internal::CaptureStderr();
  out.status = planFrames(options, scan.timeline, scan.cut, output, {}, &out.plan);
  out.said = testing::internal::GetCapturedStderr();
  return out;
}

// At 10 frames a second, the fast module's presentation ends on frame 170,
// at 17 s (its 61st sync at 746,496 samples).
TEST(FramePlan, TheMusicReadAsFarAsTheFramesNeedPlansWhatTheWholeDoes) {
  const std::string dir = freshDirectory("frame-plan").string();
  const std::string out = " --out " + dir + "/png";
  const std::string video = " --video " + dir + "/v.mp4";
  struct Case {
    std::string line;
    bool cut;  // the music read only in part
    int64_t first, last;
    std::vector<int64_t> chosen;  // --at, --scene (PNG frames not in the range)
    std::optional<int> status;
    std::string said;  // a line that must be said
  };
  const std::string atEnd = "stopping at the presentation's end, 17.000 s (frame 170)";
  const std::string asked = "the frames asked for last 0:05, longer than the limit of 3 s";
  const std::string runsLonger = "the presentation runs longer than the limit of 3 s";
  // A last of -1 is an empty range, as with --at alone. At 10 frames a second, --to 0.25 falls at
  // 2.5 and ends on frame 2, and "--from 1 --to 2 --at 9" gives frames 10 to 20 plus frame 90.
  // Where a status is given, first and last are not compared.
  const Case cases[] = {
      {"--to 5" + video, true, 0, 50, {}, {}, ""},
      {"--from 3 --to 5" + video, true, 30, 50, {}, {}, ""},
      {"--to 16.9" + video, false, 0, 169, {}, {}, ""},
      {"--to 17" + video, false, 0, 170, {}, {}, ""},
      {"--from 10 --to 30" + video, false, 100, 170, {}, {}, atEnd},
      {"--from 16.5" + out, false, 165, 170, {}, {}, ""},
      {"--from 2" + video, false, 20, 170, {}, {}, ""},
      {"--to 0.25" + out, true, 0, 2, {}, {}, ""},
      {"--at 2,4.5" + out, true, 0, -1, {20, 45}, {}, ""},
      {"--at 40" + out, false, 0, -1, {}, 2, "--at 40: the presentation ends at 17.000 s"},
      {"--from 1 --to 2 --at 9" + out, true, 10, 20, {90}, {}, ""},
      {"--scene 30" + out, false, 0, -1, {}, {}, ""},
      {"--to 5 --max-length 3" + video, true, 0, 50, {}, 2, asked},
      {"--from 5 --max-length 3" + video, true, 0, 50, {}, 2, runsLonger},
      {"--max-length 3" + video, true, 0, 50, {}, 2, runsLonger},
      {"--from 5 --max-length 13" + video, false, 50, 170, {}, {}, ""},
  };
  const Scan whole = scanned(kMaxSeconds, 10.0);
  // The table's numbers rest on this end, so the test stops here if it differs.
  ASSERT_EQ(whole.timeline.lastFrame(), 170);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const RenderOptions options = parsed("--fps 10 " + c.line);
    const double limit = scanLimitFor(options);
    // The rate must match the --fps 10 given to parsed().
    const Scan part = scanned(limit, 10.0);
    EXPECT_EQ(part.cut, c.cut) << "read to " << limit << " s";
    const Planned got = planned(options, part, dir + "/png");
    EXPECT_EQ(got.status, c.status) << got.said;
    if (!c.said.empty()) {
      EXPECT_NE(got.said.find(c.said), std::string::npos) << got.said;
    }
    // A refusal leaves no plan to compare.
    if (c.status) continue;
    // The same directory as for the partial reading, so that the file names can be compared too.
    const Planned want = planned(options, whole, dir + "/png");
    EXPECT_EQ(got.said, want.said);
    EXPECT_EQ(got.plan.first, c.first);
    EXPECT_EQ(got.plan.last, c.last);
    EXPECT_EQ(got.plan.first, want.plan.first);
    EXPECT_EQ(got.plan.last, want.plan.last);
    EXPECT_EQ(got.plan.frames, want.plan.frames);
    EXPECT_EQ(got.plan.files, want.plan.files);
    for (int64_t frame : c.chosen) EXPECT_EQ(got.plan.files.count(frame), 1u) << frame;
    // The director runs every frame from 0 to the last drawn.
    ASSERT_FALSE(got.plan.frames.empty());
    for (int64_t k = 0; k <= got.plan.frames.back(); ++k) {
      // Frames before the range count as well. The first difference ends the whole test, not just
      // this case.
      ASSERT_EQ(part.timeline.counterAt(k), whole.timeline.counterAt(k)) << "frame " << k;
    }
  }
}

}  // namespace
