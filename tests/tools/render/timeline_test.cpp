// The capture's timeline from the music: the counter each frame shows is
// what the module's row times imply, and the presentation ends on the frame
// that reaches 61.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "director/sync_counter.h"
#include "support/openmpt_module.h"
#include "support/run_program.h"
#include "support/xm_builder.h"
#include "timeline.h"

namespace {

const std::string kFastModule = TOZZIMAR_BIN_DIR "/content-fast/qvx-zolf.xm";
const std::string kModule = TOZZIMAR_CONTENT_DIR "/qvx-zolf.xm";

// The fast module: 64-row orders played straight through at speed 1 and
// 255 BPM, one tick of floor(110250 / 255) = 432 samples a row.
uint64_t fastRowSample(const SyncPosition& p) {
  return (static_cast<uint64_t>(p.order) * 64 + static_cast<uint64_t>(p.row)) * 432;
}

class MusicTimelineTest : public testing::TestWithParam<double> {};

TEST_P(MusicTimelineTest, EveryFrameCountsTheRowsHeardByItsSample) {
  const double fps = GetParam();
  MusicSyncs syncs;
  std::string error;
  ASSERT_TRUE(findMusicSyncs(kFastModule, syncs, &error)) << error;
  ASSERT_EQ(syncs.riseSamples.size(), 61u);
  const Timeline timeline = Timeline::fromMusic(syncs, fps);
  ASSERT_TRUE(timeline.lastFrame());

  bool sawDoubleStep = false;
  for (int64_t k = 0; k <= *timeline.lastFrame(); ++k) {
    const auto sample = static_cast<uint64_t>(std::floor(k * 44100.0 / fps));
    ASSERT_EQ(timeline.sampleAt(k), sample) << "frame " << k;
    int32_t expected = 0;
    for (const SyncPosition& p : SyncTable) expected += fastRowSample(p) <= sample;
    ASSERT_EQ(timeline.counterAt(k), expected) << "frame " << k;
    // Order 15 row 0 holds two syncs: 46 to 48 from one frame to the next.
    if (k > 0 && timeline.counterAt(k - 1) <= 46 && expected >= 48) sawDoubleStep = true;
    EXPECT_NE(expected, 47) << "frame " << k;
  }
  EXPECT_TRUE(sawDoubleStep);
  // The last frame is the first at 61: the one whose sample reaches order 27.
  const int64_t last = *timeline.lastFrame();
  EXPECT_EQ(timeline.counterAt(last), 61);
  EXPECT_EQ(timeline.counterAt(last - 1), 60);
  EXPECT_GE(timeline.sampleAt(last), fastRowSample({27, 0}));
  EXPECT_LT(timeline.sampleAt(last - 1), fastRowSample({27, 0}));
}

INSTANTIATE_TEST_SUITE_P(FrameRates, MusicTimelineTest, testing::Values(60.0, 25.0, 1.0, 240.0),
                         [](const testing::TestParamInfo<double>& info) {
                           return std::to_string(static_cast<int>(info.param)) + "fps";
                         });

// The default module, at its real tempo with its tempo changes: the last
// sync is where the decoder places order 27 row 0, and it ends the timeline.
TEST(MusicTimeline, DefaultModuleEndsOnTheFrameThatReaches61) {
  MusicSyncs syncs;
  std::string error;
  ASSERT_TRUE(findMusicSyncs(kModule, syncs, &error)) << error;
  ASSERT_EQ(syncs.riseSamples.size(), 61u);
  EXPECT_FALSE(syncs.endSample);
  const Timeline timeline = Timeline::fromMusic(syncs, 60.0);
  ASSERT_TRUE(timeline.lastFrame());
  const int64_t last = *timeline.lastFrame();
  EXPECT_EQ(timeline.counterAt(last), 61);
  EXPECT_LT(timeline.counterAt(last - 1), 61);
  EXPECT_EQ(timeline.firstFrameAtCounter(61), last);
  EXPECT_FALSE(timeline.firstFrameAtCounter(62));

  const std::vector<uint8_t> bytes = [] {
    const std::string text = readWholeFile(kModule);
    return std::vector<uint8_t>(text.begin(), text.end());
  }();
  LoadedModule module(bytes);
  ASSERT_TRUE(module.module);
  const double seconds = openmpt_module_set_position_order_row(module.module, 27, 0);
  EXPECT_NEAR(static_cast<double>(syncs.riseSamples.back()) / 44100.0, seconds, 0.001);
  EXPECT_NEAR(timeline.secondsAt(last), seconds, 1.0 / 60.0 + 0.001);
}

// A module that ends before its last listed position: the timeline ends on
// the last frame inside the music.
TEST(MusicTimeline, ModuleEndingEarlyEndsAtTheMusicsEnd) {
  XmBuilder xm;
  xm.speed = 1;
  xm.bpm = 255;  // 432 samples a row
  const int p = xm.addPattern(16);
  xm.orders = {p, p};  // order 1 row 0 is the only listed position reached
  const std::string path = scratchPath("short.xm").string();
  ASSERT_TRUE(xm.writeFile(path));
  MusicSyncs syncs;
  std::string error;
  ASSERT_TRUE(findMusicSyncs(path, syncs, &error)) << error;
  ASSERT_EQ(syncs.riseSamples.size(), 1u);
  EXPECT_EQ(syncs.riseSamples[0], 16u * 432u);
  ASSERT_TRUE(syncs.endSample);
  EXPECT_EQ(*syncs.endSample, 32u * 432u);
  const Timeline timeline = Timeline::fromMusic(syncs, 100.0);
  // 13824 samples: frame 31 starts at 13671, frame 32 at 14112.
  EXPECT_EQ(timeline.lastFrame(), 31);
  EXPECT_EQ(timeline.counterAt(31), 1);
}

TEST(MusicTimeline, RefusesWhatIsNoModule) {
  const std::filesystem::path dir = freshDirectory("modules");
  {
    std::ofstream junk(dir / "junk.xm");
    junk << "not a module at all";
  }
  std::ofstream(dir / "empty.xm").close();
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {(dir / "missing.xm").string(), "no such file"},
      {dir.string(), "not a regular file"},
      {(dir / "junk.xm").string(), "music cannot be loaded"},
      {(dir / "empty.xm").string(), "music cannot be loaded"},
  };
  for (const Case& c : cases) {
    MusicSyncs syncs;
    std::string error;
    EXPECT_FALSE(findMusicSyncs(c.path, syncs, &error)) << c.path;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
