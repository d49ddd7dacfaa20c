// The capture's sound track: the same samples however they are asked for,
// and a track that starts later is the same music from there on.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sound.h"

namespace {

const std::string kModule = TOZZIMAR_CONTENT_DIR "/qvx-zolf.xm";
// Long enough to reach passages where the decoder's mix rounds differently
// when its calls are cut differently (seen from 8.6 s on).
constexpr uint64_t kEnd = 44100 * 12;

// Samples [first, kEnd), asked for in pieces of the sizes `next` gives;
// `seekApart`: the way to the first sample first, on a thread of its own
// (as the capture's sound thread does beside the director).
template <typename Next>
std::vector<int16_t> render(uint64_t first, Next next, bool seekApart = false) {
  SoundTrack track;
  std::string error;
  EXPECT_TRUE(track.open(kModule, first, kEnd, &error)) << error;
  if (seekApart) std::thread([&] { track.seek(); }).join();
  std::vector<int16_t> out;
  while (track.position() < kEnd) track.renderTo(track.position() + next(), out);
  return out;
}

// The capture's sound thread asks for whatever the pictures have reached:
// pieces of any size, differing from run to run.
TEST(SoundTrack, TheSamplesDoNotDependOnThePiecesAskedFor) {
  const std::vector<int16_t> whole = render(0, [] { return kEnd; });
  ASSERT_EQ(whole.size(), kEnd * 2);
  struct Pieces {
    const char* name;
    uint64_t most;  // random sizes from 1 to this
  };
  for (const Pieces pieces :
       {Pieces{"one frame at 60 fps", 0}, Pieces{"small", 97}, Pieces{"large", 20000}}) {
    SCOPED_TRACE(pieces.name);
    std::mt19937 random(7);
    const std::vector<int16_t> cut = render(
        0, [&]() -> uint64_t { return pieces.most == 0 ? 735 : 1 + random() % pieces.most; });
    ASSERT_EQ(cut.size(), whole.size());
    size_t differ = 0;
    for (size_t i = 0; i < whole.size(); ++i) differ += cut[i] != whole[i];
    EXPECT_EQ(differ, 0u);
  }
}

// A track from a later sample (--from) fades in over kFadeFrames and is
// then the whole track's samples, whether its way there was made apart
// or by its first piece.
TEST(SoundTrack, ALaterStartIsTheSameMusicAfterItsFadeIn) {
  const std::vector<int16_t> whole = render(0, [] { return 4410; });
  for (const uint64_t first : {uint64_t{1}, uint64_t{4096}, uint64_t{44100 * 9 + 17}}) {
    SCOPED_TRACE(first);
    const std::vector<int16_t> later = render(first, [] { return 1000; });
    ASSERT_EQ(later.size(), (kEnd - first) * 2);
    const size_t skip = kFadeFrames * 2;
    size_t differ = 0;
    for (size_t i = skip; i < later.size(); ++i) differ += later[i] != whole[first * 2 + i];
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(render(
                  first, [] { return 1000; }, true),
              later);
  }
}

}  // namespace
