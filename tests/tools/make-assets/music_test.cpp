// The composed module as libopenmpt plays it (loading, order list, the path of
// playback through the sync positions, tempo limits, levels), the score
// behind it, and the tuning and loops of its instruments.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "instruments.h"
#include "music.h"
#include "support/openmpt_module.h"
#include "sync_positions.h"
#include "xm_writer.h"

namespace {

constexpr int kRate = 44100;

const std::vector<uint8_t>& moduleBytes(bool fast) {
  static const std::vector<uint8_t> normal = writeXm(composeModule(false));
  static const std::vector<uint8_t> quick = writeXm(composeModule(true));
  return fast ? quick : normal;
}

// Everything one render of a module shows: each (order, row) in the order
// playback reached it with the frame at which it was first reported, the
// extremes of speed and tempo, and the levels.
struct Playback {
  std::vector<std::pair<int, int>> positions;
  std::vector<int64_t> frames;
  int maxSpeed = 0;
  int minSpeed = 1000;
  double minTempo = 1e9;
  double maxTempo = 0.0;
  double peak = 0.0;
  double sumSquares = 0.0;
  int64_t totalFrames = 0;

  // The frame at which `p` was first reached, or -1.
  int64_t firstFrame(std::pair<int, int> p) const {
    for (size_t i = 0; i < positions.size(); ++i) {
      if (positions[i] == p) return frames[i];
    }
    return -1;
  }
};

// Renders in steps shorter than one tick, so that no row goes unseen; a row
// is "reached" at the start of the step after which libopenmpt reports it.
Playback play(const std::vector<uint8_t>& bytes, int step) {
  LoadedModule loaded(bytes);
  Playback p;
  if (!loaded.module) return p;
  std::vector<float> buffer(static_cast<size_t>(2 * step));
  std::pair<int, int> last{-1, -1};
  while (true) {
    size_t n =
        openmpt_module_read_interleaved_float_stereo(loaded.module, kRate, step, buffer.data());
    if (n == 0) break;
    std::pair<int, int> now{openmpt_module_get_current_order(loaded.module),
                            openmpt_module_get_current_row(loaded.module)};
    if (now != last) {
      p.positions.push_back(now);
      p.frames.push_back(p.totalFrames);
      last = now;
    }
    int speed = openmpt_module_get_current_speed(loaded.module);
    double tempo = openmpt_module_get_current_tempo(loaded.module);
    p.maxSpeed = std::max(p.maxSpeed, speed);
    p.minSpeed = std::min(p.minSpeed, speed);
    p.minTempo = std::min(p.minTempo, tempo);
    p.maxTempo = std::max(p.maxTempo, tempo);
    for (size_t i = 0; i < 2 * n; ++i) {
      p.peak = std::max(p.peak, static_cast<double>(std::fabs(buffer[i])));
      p.sumSquares += static_cast<double>(buffer[i]) * buffer[i];
    }
    p.totalFrames += static_cast<int64_t>(n);
  }
  return p;
}

const Playback& playback(bool fast) {
  // A fast row is one tick (432 frames at 255 BPM); a normal tick is 882.
  static const Playback normal = play(moduleBytes(false), 256);
  static const Playback quick = play(moduleBytes(true), 64);
  return fast ? quick : normal;
}

// ---------------------------------------------------------------------------
// Loading

class ModuleVariant : public testing::TestWithParam<bool> {};

TEST_P(ModuleVariant, LoadsAsAFastTrackerModuleWithoutWarnings) {
  LoadedModule loaded(moduleBytes(GetParam()));
  ASSERT_NE(loaded.module, nullptr);
  EXPECT_TRUE(loaded.log.empty()) << loaded.log.front();
  EXPECT_EQ(takeOpenmptString(openmpt_module_get_metadata(loaded.module, "type")), "xm");
  EXPECT_EQ(takeOpenmptString(openmpt_module_get_metadata(loaded.module, "tracker")),
            "FastTracker 2 or compatible");
  EXPECT_EQ(openmpt_module_get_num_channels(loaded.module), kMusicChannels);
  EXPECT_EQ(openmpt_module_get_num_instruments(loaded.module), kInstrumentCount);
  ASSERT_EQ(openmpt_module_get_num_orders(loaded.module), kMusicOrders);
  for (int o = 0; o < kMusicOrders; ++o) {
    int pattern = openmpt_module_get_order_pattern(loaded.module, o);
    EXPECT_EQ(pattern, o);
    EXPECT_EQ(openmpt_module_get_pattern_num_rows(loaded.module, pattern), kPatternRows);
  }
}

// ---------------------------------------------------------------------------
// Playback

TEST_P(ModuleVariant, PlaysEveryRowOfOrders0To27InTurn) {
  const Playback& p = playback(GetParam());
  // No jump, loop, delay or skip: the positions are exactly 0/0, 0/1, ...,
  // 27/0, one after the other.
  std::vector<std::pair<int, int>> expected;
  for (int o = 0; o < kFinalOrder; ++o) {
    for (int r = 0; r < kPatternRows; ++r) expected.push_back({o, r});
  }
  expected.push_back({kFinalOrder, 0});
  ASSERT_GE(p.positions.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(p.positions[i], expected[i]) << "position " << i;
  }
}

TEST_P(ModuleVariant, ReachesTheSyncPositionsInTableOrder) {
  const Playback& p = playback(GetParam());
  int64_t previous = -1;
  std::vector<std::pair<int, int>> seen;
  for (size_t i = 0; i < kSyncPositions.size(); ++i) {
    std::pair<int, int> pos{kSyncPositions[i].order, kSyncPositions[i].row};
    int64_t frame = p.firstFrame(pos);
    ASSERT_GE(frame, 0) << "sync " << i << " at " << pos.first << "/" << pos.second;
    bool repeat = std::find(seen.begin(), seen.end(), pos) != seen.end();
    if (!repeat) {
      // A position listed twice (order 15 row 0) fires both syncs at once;
      // every other one comes later than all before it.
      EXPECT_GT(frame, previous) << "sync " << i;
      previous = frame;
      seen.push_back(pos);
    }
  }
  EXPECT_EQ(kSyncPositions.back().order, kFinalOrder);
  EXPECT_EQ(kSyncPositions.back().row, 0);
}

TEST_P(ModuleVariant, KeepsSpeedBelow32AndTempoWithin32To255) {
  const Playback& p = playback(GetParam());
  EXPECT_GE(p.minSpeed, 1);
  EXPECT_LT(p.maxSpeed, 32);
  EXPECT_GE(p.minTempo, 32.0);
  EXPECT_LE(p.maxTempo, 255.0);
}

INSTANTIATE_TEST_SUITE_P(NormalAndFast, ModuleVariant, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Fast" : "Normal";
                         });

TEST(ModuleTiming, NormalRunsThreeToFourMinutesFastUnderTwentySeconds) {
  double normal = playback(false).firstFrame({kFinalOrder, 0}) / double(kRate);
  double fast = playback(true).firstFrame({kFinalOrder, 0}) / double(kRate);
  std::printf("order 27 row 0 reached after %.2f s (normal), %.2f s (fast)\n", normal, fast);
  EXPECT_GE(normal, 180.0);
  EXPECT_LE(normal, 240.0);
  EXPECT_GT(fast, 0.0);
  EXPECT_LT(fast, 20.0);
}

TEST(ModuleMix, LeavesHeadroomAndIsNotQuiet) {
  const Playback& p = playback(false);
  double rms = std::sqrt(p.sumSquares / (2.0 * p.totalFrames));
  std::printf("whole render: peak %.4f (%.2f dBFS), RMS %.4f (%.2f dBFS)\n", p.peak,
              20 * std::log10(p.peak), rms, 20 * std::log10(rms));
  EXPECT_LT(p.peak, 0.97);  // no clipping, with a little room for other resamplers
  EXPECT_GT(20 * std::log10(rms), -24.0);
}

// ---------------------------------------------------------------------------
// The score

bool isAccent(uint8_t instrument) {
  return instrument == kCrash || instrument == kStab || instrument == kBoom ||
         instrument == kBell || instrument == kRiser;
}

TEST(ModuleScore, EverySyncPositionStartsAnAccent) {
  XmModule m = composeModule(false);
  for (const SyncPosition& s : kSyncPositions) {
    const XmPattern& p = m.patterns[m.orders[static_cast<size_t>(s.order)]];
    bool accent = false;
    for (int ch = 0; ch < m.channels; ++ch) {
      const XmCell& c = p.at(s.row, ch, m.channels);
      accent = accent || (c.note != 0 && c.note != kXmKeyOff && isAccent(c.instrument));
    }
    EXPECT_TRUE(accent) << "no crash, stab, boom, bell or riser at " << s.order << "/" << s.row;
  }
}

TEST(ModuleScore, FastVariantDiffersOnlyInTempo) {
  XmModule normal = composeModule(false);
  XmModule fast = composeModule(true);
  EXPECT_EQ(normal.speed, kNormalSpeed);
  EXPECT_EQ(normal.bpm, kNormalBpm);
  EXPECT_EQ(fast.speed, 1);
  EXPECT_EQ(fast.bpm, 255);
  ASSERT_EQ(fast.orders, normal.orders);
  ASSERT_EQ(fast.patterns.size(), normal.patterns.size());
  for (size_t p = 0; p < fast.patterns.size(); ++p) {
    ASSERT_EQ(fast.patterns[p].rows, normal.patterns[p].rows);
    for (size_t i = 0; i < fast.patterns[p].cells.size(); ++i) {
      XmCell a = fast.patterns[p].cells[i];
      XmCell b = normal.patterns[p].cells[i];
      EXPECT_NE(a.effect, XmEffect::SetSpeedTempo) << "pattern " << p;
      if (b.effect == XmEffect::SetSpeedTempo) b.effect = b.param = 0;
      EXPECT_TRUE(a.note == b.note && a.instrument == b.instrument && a.volume == b.volume &&
                  a.effect == b.effect && a.param == b.param)
          << "pattern " << p << " cell " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Instruments

// The frequency of a steady tone, from the first autocorrelation peak that
// comes within 10% of the strongest.
double fundamental(const std::vector<double>& s, int from, int length) {
  std::vector<double> r(2000, 0.0);
  double strongest = 0.0;
  for (int lag = 20; lag < 2000; ++lag) {
    for (int i = from; i < from + length; ++i) r[lag] += s[i] * s[i + lag];
    strongest = std::max(strongest, r[lag]);
  }
  for (int lag = 21; lag < 1999; ++lag) {
    if (r[lag] > 0.9 * strongest && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
      double d = (r[lag - 1] - r[lag + 1]) / (2 * (r[lag - 1] - 2 * r[lag] + r[lag + 1]));
      return kRate / (lag + d);
    }
  }
  return 0.0;
}

TEST(Instruments, PitchedOnesSoundAtTheirWrittenNote) {
  struct Case {
    uint8_t instrument;
    int midi;
  };
  const Case cases[] = {{kBass, 33}, {kBass, 40}, {kPad, 57}, {kLead, 76}, {kPluck, 69}};
  std::vector<XmInstrument> instruments = buildInstruments(0.12);
  for (const Case& c : cases) {
    XmModule m;
    m.channels = 2;
    m.orders = {0};
    m.patterns.push_back(XmPattern(16, 2));
    m.instruments = instruments;
    XmCell& cell = m.patterns[0].at(0, 0, 2);
    cell.note = static_cast<uint8_t>(c.midi - 11);
    cell.instrument = c.instrument;
    cell.volume = xmVolume(64);
    LoadedModule loaded(writeXm(m));
    ASSERT_NE(loaded.module, nullptr);
    std::vector<float> stereo(2 * kRate);
    openmpt_module_read_interleaved_float_stereo(loaded.module, kRate, kRate, stereo.data());
    std::vector<double> mono(kRate);
    for (int i = 0; i < kRate; ++i) mono[i] = stereo[2 * i] + stereo[2 * i + 1];
    double want = 440.0 * std::pow(2.0, (c.midi - 69) / 12.0);
    double cents = 1200.0 * std::log2(fundamental(mono, kRate / 5, 8000) / want);
    EXPECT_NEAR(cents, 0.0, 5.0) << "instrument " << int(c.instrument) << " note " << c.midi;
  }
}

TEST(Instruments, LoopsJoinWithoutAStep) {
  for (const XmInstrument& ins : buildInstruments(0.12)) {
    for (const XmSample& s : ins.samples) {
      if (s.loop == XmLoop::None) continue;
      size_t start = s.loopStart;
      size_t end = start + s.loopLength;  // playback goes from end - 1 back to start
      ASSERT_LE(end, s.data.size());
      // The loop holds whole periods, so the sample after the loop's last one
      // is its first: the jump equals the step one period earlier.
      int seam = s.data[start] - s.data[end - 1];
      int largest = 0;
      for (size_t i = start + 1; i < end; ++i) {
        largest = std::max(largest, std::abs(s.data[i] - s.data[i - 1]));
      }
      EXPECT_LE(std::abs(seam), largest) << ins.name;
      if (start > 0) {
        EXPECT_NEAR(seam, s.data[start] - s.data[start - 1], 3) << ins.name;
      }
    }
  }
}

}  // namespace
