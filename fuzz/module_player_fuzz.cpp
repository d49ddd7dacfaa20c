// The module loader and 4096 frames (93 ms) of offline playback with the
// presentation's syncs set, plus syncs on the first rows and orders that
// short inputs reach (a fast module passes many rows in that time; a longer
// playback costs every input more and reaches few new paths). What must
// hold: a module either loads or fails with one line; the rendering makes
// exactly the frames asked for; every sync fires on its own position, a
// one-time sync at most once, in playback order, inside the frames rendered,
// and each firing calls its procedure once.
#include <cstdint>
#include <string>
#include <vector>

#include "director/sync_counter.h"
#include "large_block_cache.h"
#include "memory_file.h"
#include "platform/audio/music_player.h"

// What an input costs is the decoder making a module (the playback is a small
// part): its many allocations, each recorded with its stack by the sanitizer
// (the stacks through the decoder, built without frame pointers, are all
// different, so that the record grows and slows; the sanitizer keeps the
// allocating frame itself whatever is asked), and its large blocks (kept by
// large_block_cache.h). A few inputs cost a hundred times the others (a
// module whose loading makes a hundred thousand small blocks): scripts/fuzz
// has libFuzzer try those less often. Defaults only: ASAN_OPTIONS overrides them, as in
// a replay of a failing input with malloc_context_size=30 for the full
// allocation and free stacks. A smaller quarantine than the default 256 MB
// still holds every block of several inputs, and the fill of new blocks is
// for uninitialised reads, which this build does not look for.
extern "C" const char* __asan_default_options() {
  return "malloc_context_size=0:quarantine_size_mb=16:max_malloc_fill_size=0";
}

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Registered {
  int order;
  int row;
  bool oneTime;
};

int calls = 0;

void countCall(audio::SyncHandle, audio::MusicHandle, uint32_t, void*) {
  ++calls;
}

// 4096 frames in pieces of varied sizes (a device period, single frames,
// odd lengths), as the device and the capture tools ask for them.
constexpr size_t kPieces[] = {512, 1, 1, 1000, 441, 1, 7, 2133};
constexpr size_t kFramesToRender = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MemoryFile file;
  const std::string& path = file.write(data, size);

  check(audio::init(audio::Output::Offline));
  std::string error;
  const audio::MusicHandle music = audio::loadMusic(path.c_str(), &error);
  if (music == 0) {
    check(!error.empty() && error.find('\n') == std::string::npos);
    audio::freeAll();
    return 0;
  }
  audio::setGlobalVolumes(100, 100, 100);
  check(audio::playMusic(music));

  std::vector<Registered> registered(1);  // handles start at 1
  auto add = [&](int order, int row, bool oneTime) {
    const audio::SyncHandle h = audio::setSync(music, order, row, oneTime, countCall, nullptr);
    check(h == registered.size());
    registered.push_back({order, row, oneTime});
  };
  const int early[][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 16}, {0, 63}, {1, 0}, {1, 8}, {2, 0}, {3, 4}};
  for (const auto& p : early) add(p[0], p[1], false);
  for (const SyncPosition& p : SyncTable) add(p.order & 0xFFFF, p.row & 0xFFFF, true);

  calls = 0;
  static std::vector<int16_t> out(2 * 4096);
  size_t rendered = 0;
  for (size_t i = 0; rendered < kFramesToRender; ++i) {
    const size_t piece = kPieces[i % (sizeof kPieces / sizeof kPieces[0])];
    audio::renderOffline(out.data(), piece);
    rendered += piece;
    check(audio::framesOutput() == rendered);
  }

  const std::vector<audio::FiredSync> firings = audio::offlineFirings();
  check(static_cast<int>(firings.size()) == calls);
  std::vector<int> fired(registered.size());
  uint64_t last = 0;
  for (const audio::FiredSync& f : firings) {
    check(f.sync >= 1 && f.sync < registered.size());
    const Registered& r = registered[f.sync];
    check(f.order == r.order && f.row == r.row);
    check(++fired[f.sync] == 1 || !r.oneTime);
    check(f.sample >= last && f.sample < rendered);
    last = f.sample;
  }
  audio::freeAll();
  return 0;
}
