// When presents may happen, on times the test chooses: without vsync they are
// held an interval apart without catching up; a renderer that claims vsync
// but returns at once is found out after its first presents.
#include <gtest/gtest.h>

#include <vector>

#include "platform/shell/pacer.h"

namespace {

using shell::PresentPacer;

constexpr double kInterval = 1.0 / 60.0;

// Presents at the given moments of readiness, each taking `presentSeconds`;
// returns when each one went out.
std::vector<double> run(PresentPacer& pacer, const std::vector<double>& ready,
                        double presentSeconds = 0.0) {
  std::vector<double> out;
  double now = 0.0;
  for (double r : ready) {
    now = std::max(now, r);
    now = std::max(now, pacer.presentAt(now));
    out.push_back(now);
    now += presentSeconds;
    pacer.presented(now);
  }
  return out;
}

TEST(Pacer, WithoutVsyncPresentsAreAnIntervalApart) {
  PresentPacer pacer(false, 60.0, 60.0);
  std::vector<double> ready(10, 0.0);  // frames that are ready at once
  std::vector<double> out = run(pacer, ready);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], i * kInterval, 1e-9) << i;
  EXPECT_FALSE(pacer.vsync());
}

TEST(Pacer, ALateFrameGoesAtOnceAndIsNotCaughtUp) {
  PresentPacer pacer(false, 60.0, 60.0);
  // The third frame is ready 50 ms late; the next ones are quick again.
  std::vector<double> out = run(pacer, {0.0, 0.0, 0.05, 0.0, 0.0});
  EXPECT_NEAR(out[0], 0.0, 1e-9);
  EXPECT_NEAR(out[1], kInterval, 1e-9);
  EXPECT_NEAR(out[2], 0.05, 1e-9);
  EXPECT_NEAR(out[3], 0.05 + kInterval, 1e-9);
  EXPECT_NEAR(out[4], 0.05 + 2 * kInterval, 1e-9);
}

TEST(Pacer, PacesAtItsOwnRateNotTheDisplays) {
  PresentPacer pacer(false, 144.0, 60.0);
  std::vector<double> out = run(pacer, std::vector<double>(3, 0.0));
  EXPECT_NEAR(out[2], 2 * kInterval, 1e-9);
}

TEST(Pacer, VsyncThatWaitsIsTrusted) {
  PresentPacer pacer(true, 60.0, 60.0);
  // Each present blocks for a display frame, as real vsync does.
  std::vector<double> out = run(pacer, std::vector<double>(40, 0.0), kInterval);
  EXPECT_TRUE(pacer.vsync());
  for (size_t i = 1; i < out.size(); ++i) EXPECT_NEAR(out[i] - out[i - 1], kInterval, 1e-9);
}

TEST(Pacer, VsyncThatReturnsAtOnceIsPacedAfterTheCheck) {
  PresentPacer pacer(true, 60.0, 60.0);
  std::vector<double> out = run(pacer, std::vector<double>(41, 0.0), 0.001);
  EXPECT_FALSE(pacer.vsync());
  // The checked presents went unpaced, the ones after are an interval apart.
  const int checked = PresentPacer::kVsyncCheckFrames + 1;
  EXPECT_NEAR(out[checked - 1] - out[0], (checked - 1) * 0.001, 1e-9);
  for (size_t i = checked + 1; i < out.size(); ++i)
    EXPECT_NEAR(out[i] - out[i - 1], kInterval, 1e-9) << i;
}

TEST(Pacer, VsyncAtAFasterDisplayIsTrusted) {
  // 144 Hz presents come faster than 60 a second, and that is vsync too.
  PresentPacer pacer(true, 144.0, 60.0);
  run(pacer, std::vector<double>(40, 0.0), 1.0 / 144.0);
  EXPECT_TRUE(pacer.vsync());
}

}  // namespace
