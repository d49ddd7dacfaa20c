// The presentation's recorded frames replayed on the software device, at 640
// x 480 and at 1440 x 1080: the reference build (one pixel at a time) must
// draw the frames whose hashes are recorded below, and the build in force
// (CTest runs this under every instruction set) must draw the reference's
// pixels, on 1, 2 and 8 threads. A frame that differs names its first
// differing pixel and leaves expected, actual and difference pictures in
// the tests' tmp/failures.
//
// The hashes depend on the generated pictures. When those change, record the
// table again from the reference build with
//   scripts/record-golden-frames
// which runs this test with TOZZIMAR_PRINT_GOLDEN=1 (that prints the table
// below instead of checking).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/gfx/replay.h"
#include "platform/gfx/simd_choice.h"
#include "platform/gfx/software_device.h"
#include "support/frame_compare.h"
#include "support/pixel_hash.h"
#include "support/recorded_frames.h"

namespace {

struct Golden {
  const char* scene;
  int width, height;
  uint64_t hash;
};

// clang-format off
const Golden kGolden[] = {
    // golden table begin
    {"SheetsCredit", 640, 480, 0x160ffd841ca5fab8ull},
    {"Lattice", 640, 480, 0x4d71b3178839805bull},
    {"TunnelTube", 640, 480, 0x72fa09906c315197ull},
    {"StillCaption", 640, 480, 0x9b472896450432b7ull},
    {"Cube", 640, 480, 0xf41f9f6a274e751aull},
    {"SheetsCredit", 1440, 1080, 0xc3c7f50ed18d8755ull},
    {"Lattice", 1440, 1080, 0x61010eba961453c3ull},
    {"TunnelTube", 1440, 1080, 0x2f30dde74dd8ec61ull},
    {"StillCaption", 1440, 1080, 0xd8fd5b6b16682151ull},
    {"Cube", 1440, 1080, 0x9817c922dba1da84ull},
    // golden table end
};
// clang-format on

constexpr int kSizes[][2] = {{640, 480}, {1440, 1080}};

const std::vector<recorded::Frame>& frames() {
  std::string error;
  const std::vector<recorded::Frame>& f = recorded::recordedFrames(TOZZIMAR_CONTENT_DIR, &error);
  EXPECT_EQ(error, "");
  return f;
}

gfx::Image replay(const recorded::Frame& frame, int width, int height, int threads) {
  gfx::SoftwareContext context(width, height, threads);
  gfx::Replayer(context).play(frame.calls);
  return context.readBack();
}

// The reference build's picture of a frame (drawn once per process).
const gfx::Image& referenceImage(const recorded::Frame& frame, int width, int height) {
  static std::map<std::pair<std::string, int>, gfx::Image> drawn;
  const auto key = std::make_pair(std::string(frame.name), width);
  auto it = drawn.find(key);
  if (it == drawn.end()) {
    const BuildInForce reference(gfx::SimdBuild::kReference);
    it = drawn.emplace(key, replay(frame, width, height, 8)).first;
  }
  return it->second;
}

const Golden* goldenFor(const recorded::Frame& f, int width, int height) {
  for (const Golden& g : kGolden) {
    if (f.name == std::string(g.scene) && g.width == width && g.height == height) return &g;
  }
  return nullptr;
}

bool printing() {
  const char* v = std::getenv("TOZZIMAR_PRINT_GOLDEN");
  return v && *v && std::string(v) != "0";
}

TEST(GoldenFrames, RecordingHoldsEverySceneKind) {
  ASSERT_EQ(frames().size(), std::size(recorded::kScenes));
  for (const recorded::Frame& f : frames()) {
    EXPECT_GT(f.triangles, 2) << f.name;
    EXPECT_EQ(f.calls.back().kind, gfx::Call::Kind::UpdateFrame) << f.name;
  }
}

TEST(GoldenFrames, TheReferenceDrawsTheRecordedFrames) {
  if (printing()) {
    std::printf("    // golden table begin\n");
    for (const auto& size : kSizes) {
      for (const recorded::Frame& f : frames()) {
        std::printf("    {\"%s\", %d, %d, 0x%016" PRIx64 "ull},\n", f.name, size[0], size[1],
                    imageHash(referenceImage(f, size[0], size[1])));
      }
    }
    std::printf("    // golden table end\n");
    GTEST_SKIP() << "printed the table";
  }
  for (const auto& size : kSizes) {
    for (const recorded::Frame& f : frames()) {
      const Golden* golden = goldenFor(f, size[0], size[1]);
      ASSERT_NE(golden, nullptr) << f.name << " at " << size[0] << "x" << size[1]
                                 << " has no recorded hash";
      EXPECT_EQ(imageHash(referenceImage(f, size[0], size[1])), golden->hash)
          << f.name << " at " << size[0] << "x" << size[1] << " from the reference build";
    }
  }
}

TEST(GoldenFrames, ReplayedFramesMatchTheReferenceOnEveryThreadCount) {
  if (printing()) GTEST_SKIP() << "printing the table";
  const char* build = gfx::simdBuildName(gfx::simdBuild());
  int checked = 0;
  for (const auto& size : kSizes) {
    for (const recorded::Frame& f : frames()) {
      const Golden* golden = goldenFor(f, size[0], size[1]);
      ASSERT_NE(golden, nullptr) << f.name << " at " << size[0] << "x" << size[1]
                                 << " has no recorded hash";
      const gfx::Image& expected = referenceImage(f, size[0], size[1]);
      for (int threads : {1, 2, 8}) {
        const gfx::Image image = replay(f, size[0], size[1], threads);
        const std::string name = std::string(f.name) + "-" + std::to_string(size[0]) + "x" +
                                 std::to_string(size[1]) + "-" + build + "-" +
                                 std::to_string(threads) + "threads";
        EXPECT_TRUE(sameFrame(expected, image, name));
        EXPECT_EQ(imageHash(image), golden->hash) << name;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 3 * 2 * static_cast<int>(std::size(recorded::kScenes)));
}

TEST(GoldenFrames, EachFrameReplaysAloneWhateverCameBefore) {
  // A frame covers or clears all it draws over: nothing of the one before it
  // shows through, and its state calls undo the state the other left.
  gfx::SoftwareContext context(640, 480, 2);
  gfx::Replayer replayer(context);
  const std::vector<recorded::Frame>& all = frames();
  for (size_t i = 0; i < all.size(); ++i) {
    replayer.play(all[(i + all.size() - 1) % all.size()].calls);
    replayer.play(all[i].calls);
    EXPECT_EQ(imageHash(context.readBack()), imageHash(replay(all[i], 640, 480, 2))) << all[i].name;
  }
}

}  // namespace
