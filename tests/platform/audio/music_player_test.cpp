// The music player: row starts found at their exact sample, one-time and
// repeating syncs, two syncs on one position, the device's timing rule, and
// which files the loader reads.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/audio/module_player.h"
#include "platform/audio/music_player.h"
#include "support/case_name.h"
#include "support/scratch.h"
#include "support/xm_builder.h"

namespace {

using audio::ModulePlayer;
using audio::SyncFiring;

std::unique_ptr<ModulePlayer> open(const XmBuilder& xm) {
  std::vector<uint8_t> bytes = xm.build();
  std::string error;
  auto player = ModulePlayer::fromMemory(bytes.data(), bytes.size(), &error);
  EXPECT_TRUE(player) << error;
  return player;
}

// Renders the whole module in pieces of `chunk` frames (plus some silence).
std::vector<SyncFiring> renderAll(ModulePlayer& player, size_t chunk,
                                  std::vector<int16_t>* pcm = nullptr) {
  std::vector<SyncFiring> fired;
  std::vector<int16_t> buffer(chunk * 2);
  while (!player.ended()) {
    player.render(buffer.data(), chunk, fired);
    if (pcm) pcm->insert(pcm->end(), buffer.begin(), buffer.end());
  }
  player.render(buffer.data(), chunk, fired);
  return fired;
}

struct TempoCase {
  int speed;
  int bpm;
  size_t chunk;
  friend void PrintTo(const TempoCase& c, std::ostream* os) {
    *os << "speed " << c.speed << ", " << c.bpm << " BPM, pieces of " << c.chunk << " frames";
  }
};

class RowStartTest : public testing::TestWithParam<TempoCase> {};

// Every row of a two-order module starts at rows * speed * tick samples,
// whatever the piece size the caller renders in.
TEST_P(RowStartTest, EveryRowStartsAtItsExactSample) {
  const TempoCase c = GetParam();
  XmBuilder xm;
  xm.speed = c.speed;
  xm.bpm = c.bpm;
  xm.withInstrument = true;
  int p = xm.addPattern(12);
  xm.cell(p, 0).note = 49;
  xm.cell(p, 0).instrument = 1;
  xm.orders = {p, p};
  auto player = open(xm);
  ASSERT_TRUE(player);
  for (int order = 0; order < 2; ++order)
    for (int row = 0; row < 12; ++row) player->addSync(order, row, false);

  std::vector<int16_t> pcm;
  std::vector<SyncFiring> fired = renderAll(*player, c.chunk, &pcm);

  ASSERT_EQ(fired.size(), 24u);
  const int64_t rowSamples = c.speed * xmTickSamples(c.bpm);
  for (size_t i = 0; i < fired.size(); ++i) {
    EXPECT_EQ(fired[i].sample, static_cast<uint64_t>(static_cast<int64_t>(i) * rowSamples))
        << "row start " << i;
    EXPECT_EQ(fired[i].order, static_cast<int>(i / 12));
    EXPECT_EQ(fired[i].row, static_cast<int>(i % 12));
  }
  EXPECT_EQ(player->inexactRowStarts(), 0u);
  EXPECT_TRUE(std::any_of(pcm.begin(), pcm.end(), [](int16_t v) { return v != 0; }));
}

INSTANTIATE_TEST_SUITE_P(Tempos, RowStartTest,
                         testing::Values(TempoCase{6, 125, 4096},  // 882 samples a tick
                                         TempoCase{3, 97, 512},    // 1136.6: truncated
                                         TempoCase{1, 255, 1},     // shortest tick, 1-frame pieces
                                         TempoCase{4, 100, 1103},  // 1102.5: not rounded
                                         TempoCase{2, 32, 3445},   // longest tick
                                         TempoCase{5, 143, 65536}),
                         [](const auto& info) {
                           return caseParts("speed", info.param.speed, "bpm", info.param.bpm,
                                            "chunk", info.param.chunk);
                         });

// Tempo (Fxx >= 0x20), speed (Fxx < 0x20) and pattern delay (EEx) change the
// length of the rows from the row that carries them; jumps (Dxx) land on the
// named row. Expected starts are summed row by row.
TEST(ModulePlayer, RowStartsFollowTempoSpeedDelayAndJumps) {
  XmBuilder xm;
  xm.speed = 6;
  xm.bpm = 125;
  int p0 = xm.addPattern(8);
  int p1 = xm.addPattern(8);
  xm.setEffect(p0, 2, 0, 0x0F, 97);    // from row 2: tempo 97
  xm.setEffect(p0, 4, 0, 0x0F, 3);     // from row 4: speed 3
  xm.setEffect(p0, 5, 0, 0x0E, 0xE2);  // row 5 lasts 3 times
  xm.setEffect(p0, 6, 0, 0x0D, 0x05);  // after row 6: order 1 row 5
  xm.setEffect(p1, 6, 0, 0x0F, 200);   // from row 6: tempo 200
  xm.orders = {p0, p1};
  auto player = open(xm);
  ASSERT_TRUE(player);
  struct Row {
    int order, row, ticks, bpm;
  };
  const Row rows[] = {{0, 0, 6, 125}, {0, 1, 6, 125}, {0, 2, 6, 97}, {0, 3, 6, 97},
                      {0, 4, 3, 97},  {0, 5, 9, 97},  {0, 6, 3, 97}, {1, 5, 3, 97},
                      {1, 6, 3, 200}, {1, 7, 3, 200}};
  for (const Row& r : rows) player->addSync(r.order, r.row, false);
  std::vector<SyncFiring> fired = renderAll(*player, 700);

  ASSERT_EQ(fired.size(), std::size(rows));
  uint64_t start = 0;
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(fired[i].order, rows[i].order);
    EXPECT_EQ(fired[i].row, rows[i].row);
    EXPECT_EQ(fired[i].sample, start) << "order " << rows[i].order << " row " << rows[i].row;
    start += static_cast<uint64_t>(rows[i].ticks * xmTickSamples(rows[i].bpm));
  }
  EXPECT_EQ(player->inexactRowStarts(), 0u);
}

// A pattern loop (E60 .. E62) plays rows 2 and 3 three times: a one-time sync
// on row 2 fires on the first pass only, a repeating one on every pass, and
// two syncs on one position both fire, in the order they were added.
TEST(ModulePlayer, OneTimeSyncsFireOnceThroughAPatternLoop) {
  XmBuilder xm;
  xm.speed = 2;
  xm.bpm = 150;  // 735 samples a tick, 1470 a row
  int p = xm.addPattern(6);
  xm.setEffect(p, 2, 0, 0x0E, 0x60);
  xm.setEffect(p, 3, 0, 0x0E, 0x62);
  xm.orders = {p};
  auto player = open(xm);
  ASSERT_TRUE(player);
  uint32_t once = player->addSync(0, 2, true);
  uint32_t every = player->addSync(0, 2, false);
  uint32_t firstOfTwo = player->addSync(0, 5, true);
  uint32_t secondOfTwo = player->addSync(0, 5, true);
  std::vector<SyncFiring> fired = renderAll(*player, 1000);

  // Rows played: 0 1 2 3 2 3 2 3 4 5.
  const uint64_t row = 1470;
  std::vector<std::pair<uint32_t, uint64_t>> expected = {
      {once, 2 * row},  {every, 2 * row},      {every, 4 * row},
      {every, 6 * row}, {firstOfTwo, 9 * row}, {secondOfTwo, 9 * row}};
  ASSERT_EQ(fired.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(fired[i].sync, expected[i].first) << i;
    EXPECT_EQ(fired[i].sample, expected[i].second) << i;
  }
}

TEST(ModulePlayer, SyncAddedDuringPlaybackWaitsForItsRow) {
  XmBuilder xm;
  xm.speed = 1;
  xm.bpm = 125;
  int p = xm.addPattern(4);
  xm.orders = {p, p};
  auto player = open(xm);
  ASSERT_TRUE(player);
  std::vector<SyncFiring> fired;
  std::vector<int16_t> buffer(2 * 100);
  player->render(buffer.data(), 100, fired);  // row 0 of order 0 has begun
  player->addSync(0, 0, true);
  player->addSync(1, 0, true);
  while (!player->ended()) player->render(buffer.data(), 100, fired);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].order, 1);
  EXPECT_EQ(fired[0].sample, 4u * 882u);
}

TEST(ModulePlayer, MissingAndCorruptFilesAreReported) {
  std::string error;
  EXPECT_FALSE(ModulePlayer::fromFile("/nonexistent/none.xm", &error));
  EXPECT_NE(error.find("none.xm"), std::string::npos) << error;

  std::string path = scratchPath("corrupt.xm").string();
  std::ofstream(path) << "Extended Module: this is not one";
  error.clear();
  EXPECT_FALSE(ModulePlayer::fromFile(path, &error));
  EXPECT_NE(error.find("corrupt.xm"), std::string::npos) << error;

  std::ofstream(path, std::ios::trunc).close();
  EXPECT_FALSE(ModulePlayer::fromFile(path, &error));
}

// Only a regular file of at most kMaxModuleBytes is read: anything else is
// refused before a byte of it is read (a pipe without a writer must not block
// the open, a device must not be read forever).
TEST(ModulePlayer, OnlyRegularFilesUpToTheLimitAreRead) {
  const std::filesystem::path dir = scratchPath("module_limits");
  std::filesystem::create_directories(dir / "a_directory.xm");
  const std::string fifo = (dir / "a_pipe.xm").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Sparse files: their size is all that matters, and nothing is written.
  const std::string atLimit = (dir / "at_limit.xm").string();
  const std::string pastLimit = (dir / "past_limit.xm").string();
  std::ofstream(atLimit).close();
  std::ofstream(pastLimit).close();
  std::filesystem::resize_file(atLimit, audio::kMaxModuleBytes);
  std::filesystem::resize_file(pastLimit, audio::kMaxModuleBytes + 1);
  const std::pair<std::string, const char*> cases[] = {
      {(dir / "a_directory.xm").string(), "a directory, not a regular file"},
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {pastLimit, "too large for a module"},
      {atLimit, "not a module the decoder reads"},  // read whole, then refused
  };
  for (const auto& [path, why] : cases) {
    std::string error;
    EXPECT_FALSE(ModulePlayer::fromFile(path, &error)) << path;
    EXPECT_NE(error.find(path + ": " + why), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(ModulePlayer, GainScalesTheOutput) {
  XmBuilder xm;
  xm.withInstrument = true;
  int p = xm.addPattern(2);
  xm.cell(p, 0).note = 49;
  xm.cell(p, 0).instrument = 1;
  xm.orders = {p};
  auto full = open(xm);
  auto half = open(xm);
  ASSERT_TRUE(full && half);
  half->setGain(0.5f);
  std::vector<int16_t> a, b;
  renderAll(*full, 4096, &a);
  renderAll(*half, 4096, &b);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i += 97) EXPECT_NEAR(b[i], a[i] * 0.5, 2.0) << i;
}

// --- The global player --------------------------------------------------

struct Recorded {
  uint64_t sample;
  uint64_t framesOut;
  uint32_t data;
};
std::vector<Recorded> recorded;
std::atomic<int> recordedCount{0};

void record(audio::SyncHandle, audio::MusicHandle, uint32_t data, void*) {
  recorded.push_back({audio::currentSyncSample(), audio::framesOutput(), data});
  recordedCount.fetch_add(1);
}

std::string writeModule(const XmBuilder& xm, const char* name) {
  std::string path = scratchPath(name).string();
  EXPECT_TRUE(xm.writeFile(path));
  return path;
}

XmBuilder fastRows(int rows) {
  XmBuilder xm;
  xm.speed = 1;
  xm.bpm = 255;  // 432 samples a row
  xm.withInstrument = true;
  int p = xm.addPattern(rows);
  xm.cell(p, 0).note = 49;
  xm.cell(p, 0).instrument = 1;
  xm.orders = {p};
  return xm;
}

TEST(MusicPlayer, OfflineCallsSyncsWithTheirSampleAndPosition) {
  std::string path = writeModule(fastRows(16), "offline.xm");
  ASSERT_TRUE(audio::init(audio::Output::Offline));
  audio::start();
  audio::MusicHandle music = audio::loadMusic(path.c_str());
  ASSERT_NE(music, 0u);
  audio::setGlobalVolumes(100, 100, 100);
  audio::playMusic(music);
  recorded.clear();
  audio::setSync(music, 0, 3, true, record, nullptr);
  audio::setSync(music, 0, 9, true, record, nullptr);
  std::vector<int16_t> pcm(2 * 1000);
  for (int i = 0; i < 10; ++i) audio::renderOffline(pcm.data(), 1000);
  std::vector<audio::FiredSync> firings = audio::offlineFirings();
  audio::stop();
  audio::freeAll();

  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].sample, 3u * 432u);
  EXPECT_EQ(recorded[0].data, (3u << 16) | 0u);
  EXPECT_EQ(recorded[1].sample, 9u * 432u);
  ASSERT_EQ(firings.size(), 2u);
  EXPECT_EQ(firings[1].sample, 9u * 432u);
  EXPECT_EQ(firings[1].row, 9);
}

// A recording must come out the same on every run: offline output has no
// dither, whose noise differs from run to run (as two players with it on show).
TEST(MusicPlayer, OfflineRendersTheSameSamplesEveryRun) {
  std::string path = writeModule(fastRows(64), "repeat.xm");
  const auto renderOnce = [&] {
    EXPECT_TRUE(audio::init(audio::Output::Offline));
    audio::MusicHandle music = audio::loadMusic(path.c_str());
    EXPECT_NE(music, 0u);
    audio::playMusic(music);
    std::vector<int16_t> pcm(2 * 20000);
    audio::renderOffline(pcm.data(), 20000);
    audio::freeAll();
    return pcm;
  };
  const std::vector<int16_t> first = renderOnce();
  EXPECT_NE(std::count(first.begin(), first.end(), int16_t{0}), static_cast<long>(first.size()));
  EXPECT_EQ(renderOnce(), first);

  auto a = ModulePlayer::fromFile(path);
  auto b = ModulePlayer::fromFile(path);
  ASSERT_TRUE(a && b);
  std::vector<int16_t> withDitherA, withDitherB;
  renderAll(*a, 4096, &withDitherA);
  renderAll(*b, 4096, &withDitherB);
  EXPECT_NE(withDitherA, withDitherB) << "dither on: the fixture cannot tell";
}

TEST(MusicPlayer, MissingModuleFailsToLoad) {
  ASSERT_TRUE(audio::init(audio::Output::Offline));
  std::string error;
  EXPECT_EQ(audio::loadMusic("/nonexistent/qvx-zolf.xm", &error), 0u);
  EXPECT_NE(error.find("qvx-zolf.xm"), std::string::npos);
  audio::freeAll();
}

// On a device (SDL's dummy driver here), each sync is called after its row's
// first sample was handed to the device, and within one device period of it.
TEST(MusicPlayer, DeviceSyncsComeAfterTheirSampleWentOutWithinOnePeriod) {
  std::string path = writeModule(fastRows(24), "device.xm");
  std::string error;
  ASSERT_TRUE(audio::init(audio::Output::Device, &error)) << error;
  EXPECT_LE(audio::devicePeriod(), 1024);
  audio::MusicHandle music = audio::loadMusic(path.c_str());
  ASSERT_NE(music, 0u);
  audio::playMusic(music);
  recorded.clear();
  recordedCount = 0;
  for (int row = 1; row < 24; row += 2) audio::setSync(music, 0, row, true, record, nullptr);
  audio::start();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (recordedCount.load() < 12 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  audio::stop();
  audio::freeAll();

  ASSERT_EQ(recorded.size(), 12u);
  const uint64_t period = static_cast<uint64_t>(audio::devicePeriod());
  for (size_t i = 0; i < recorded.size(); ++i) {
    const Recorded& r = recorded[i];
    EXPECT_EQ(r.sample, (2 * i + 1) * 432u);
    EXPECT_GT(r.framesOut, r.sample) << "called before its sample went to the device";
    EXPECT_LE(r.framesOut, r.sample + period) << "called more than a period late";
  }
}

}  // namespace
