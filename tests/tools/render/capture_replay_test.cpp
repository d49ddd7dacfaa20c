// The capture's parallel drawing: every frame rasterized alone, on whichever
// context and after whichever frame, comes out as the presentation draws it
// frame after frame on one context.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "capture.h"
#include "headless.h"
#include "platform/gfx/replay.h"
#include "platform/gfx/software_device.h"
#include "timeline.h"

namespace {

uint64_t hashPixels(const gfx::Image& image) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t p : image.pixels) h = (h ^ p) * 1099511628211ull;
  return h;
}

struct HashFrame : PreparedFrame {};

// Keeps a hash of each picture.
class HashSink : public CaptureSink {
 public:
  std::unique_ptr<PreparedFrame> prepare(int, int64_t frame, const gfx::Image& picture,
                                         std::string*) override {
    std::lock_guard lock(mutex);
    hashes[frame] = hashPixels(picture);
    return std::make_unique<HashFrame>();
  }
  bool consume(int64_t frame, std::unique_ptr<PreparedFrame>, std::string*) override {
    order.push_back(frame);
    return true;
  }
  std::mutex mutex;
  std::map<int64_t, uint64_t> hashes;
  std::vector<int64_t> order;
};

// Runs the whole presentation of `content` at `fps`: the capture's pictures
// (drawn by `threads` threads, `width` x 3/4 width) against the calls
// replayed in order onto one context of that size that is never cleared
// between frames, as the live program draws.
void checkEveryFrame(const std::string& content, double fps, int threads, int width = 640) {
  const int height = width * 3 / 4;
  MusicSyncs syncs;
  std::string error;
  ASSERT_TRUE(findMusicSyncs(content + "/qvx-zolf.xm", syncs, &error)) << error;
  const Timeline timeline = Timeline::fromMusic(std::move(syncs), fps);
  ASSERT_TRUE(timeline.lastFrame());
  ASSERT_TRUE(startHeadless(content, &error)) << error;

  gfx::SoftwareContext direct(width, height, 1);
  gfx::Replayer directReplay(direct);
  directReplay.play(headlessContext().recorder().stateCalls());
  std::map<int64_t, uint64_t> expected;

  CaptureOptions options;
  options.layout = fitPicture(width, height);
  options.threads = threads;
  options.recorded = [&](int64_t frame, const std::vector<gfx::Call>& calls) {
    directReplay.play(calls);
    direct.flush();
    expected[frame] = hashPixels(direct.frame().colour);
  };
  std::vector<int64_t> frames;
  for (int64_t k = 0; k <= *timeline.lastFrame(); ++k) frames.push_back(k);
  HashSink sink;
  const CaptureResult result = capture(timeline, frames, sink, options);
  ASSERT_FALSE(result.failed) << result.error;
  EXPECT_EQ(result.consumed, static_cast<int64_t>(frames.size()));
  EXPECT_EQ(sink.order, frames);

  int mismatches = 0;
  for (int64_t k : frames) {
    if (sink.hashes[k] == expected[k]) continue;
    if (++mismatches <= 10) {
      ADD_FAILURE() << "frame " << k << " (counter " << timeline.counterAt(k)
                    << ") differs from the frame drawn in order";
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The last frame, at counter 61, draws nothing and shows the one before.
  const int64_t last = *timeline.lastFrame();
  EXPECT_EQ(timeline.counterAt(last), 61);
  EXPECT_EQ(sink.hashes[last], sink.hashes[last - 1]);
}

// The fast content passes every scene in under 20 s; 10 frames a second
// visit each scene with several frames.
TEST(CaptureReplay, EveryFrameOfTheFastPresentationMatchesTheDrawingInOrder) {
  checkEveryFrame(TOZZIMAR_BIN_DIR "/content-fast", 10.0, 4);
}

// The real presentation at its real pace: 12 frames a second give every
// scene two frames or more (the shortest lasts 0.23 s), the same chains of
// frames that draw over the one before (the first tunnel frame over the
// spinning mesh, scenes 56 to 58 over each other) and 2,493 frames through
// eight threads, drawn at 320 x 240, in seconds. TOZZIMAR_FULL_REPLAY=1
// checks every frame at 60 frames a second at 640 x 480 instead (12,457
// frames, about two minutes).
TEST(CaptureReplay, EveryFrameOfThePresentationMatchesTheDrawingInOrder) {
  const char* full = std::getenv("TOZZIMAR_FULL_REPLAY");
  if (full && std::string(full) == "1") {
    checkEveryFrame(TOZZIMAR_CONTENT_DIR, 60.0, 8);
  } else {
    checkEveryFrame(TOZZIMAR_CONTENT_DIR, 12.0, 8, 320);
  }
}

}  // namespace
