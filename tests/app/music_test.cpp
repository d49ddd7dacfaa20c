// The music start on the default module, rendered offline: all 61 listed
// positions are reached in table order, the counter ends at 61, the last at
// order 27 row 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "app/music.h"
#include "director/director.h"
#include "platform/audio/music_player.h"

namespace {

TEST(Music, SyncTableHoldsTheListedPositions) {
  // Spot checks of the table's shape: first, the doubled position, last.
  EXPECT_EQ(SyncTable[0].order, 1);
  EXPECT_EQ(SyncTable[0].row, 0);
  EXPECT_EQ(SyncTable[46].order, 15);
  EXPECT_EQ(SyncTable[46].row, 0);
  EXPECT_EQ(SyncTable[47].order, 15);
  EXPECT_EQ(SyncTable[47].row, 32);
  EXPECT_EQ(SyncTable[48].order, 15);
  EXPECT_EQ(SyncTable[48].row, 0);
  EXPECT_EQ(SyncTable[60].order, 27);
  EXPECT_EQ(SyncTable[60].row, 0);
  for (int i = 1; i < kSyncCount; ++i) {
    if (i == 48 || i == 47) continue;
    const SyncPosition& a = SyncTable[i - 1];
    const SyncPosition& b = SyncTable[i];
    EXPECT_TRUE(a.order < b.order || (a.order == b.order && a.row < b.row)) << "entry " << i;
  }
}

TEST(Music, DefaultModuleReachesAll61PositionsInTableOrder) {
  std::filesystem::path content = TOZZIMAR_CONTENT_DIR;
  ASSERT_TRUE(std::filesystem::exists(content / kMusicFile)) << content;
  std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(content);
  director.lastCounter = 5;
  director.tubePhase = 4.0f;
  SyncCounter = 9;
  std::string error;
  bool started = startMusic(&error, audio::Output::Offline);
  std::filesystem::current_path(here);
  ASSERT_TRUE(started) << error;
  EXPECT_EQ(SyncCounter.load(), 0);
  EXPECT_EQ(director, DirectorState{});

  // Render until the last position (or an hour of music, whichever first).
  std::vector<int16_t> pcm(2 * 4096);
  for (int i = 0; i < 44100 * 3600 / 4096 && SyncCounter.load() < kSyncCount; ++i)
    audio::renderOffline(pcm.data(), 4096);
  std::vector<audio::FiredSync> fired = audio::offlineFirings();
  stopMusic();

  EXPECT_EQ(SyncCounter.load(), kSyncCount);
  ASSERT_EQ(fired.size(), static_cast<size_t>(kSyncCount));
  // Sync handles are given in registration order, so handle - 1 is the table
  // entry. Entry 48 shares entry 46's position and fires with it.
  std::vector<uint32_t> expected;
  for (uint32_t i = 0; i < kSyncCount; ++i) expected.push_back(i + 1);
  std::swap(expected[47], expected[48]);
  for (size_t k = 0; k < fired.size(); ++k) {
    EXPECT_EQ(fired[k].sync, expected[k]) << "firing " << k;
    const SyncPosition& p = SyncTable[fired[k].sync - 1];
    EXPECT_EQ(fired[k].order, p.order);
    EXPECT_EQ(fired[k].row, p.row);
    if (k > 0) {
      EXPECT_GE(fired[k].sample, fired[k - 1].sample);
    }
  }
  EXPECT_EQ(fired[46].sample, fired[47].sample);
  EXPECT_EQ(fired.back().order, 27);
  EXPECT_EQ(fired.back().row, 0);
}

}  // namespace
