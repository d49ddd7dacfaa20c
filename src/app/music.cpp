#include "app/music.h"

#include "director/director.h"
#include "platform/shell/messages.h"

std::atomic<int32_t> SyncCounter{0};

const SyncPosition SyncTable[kSyncCount] = {
    {1, 0},   {2, 0},   {3, 0},   {4, 0},   {4, 32},  {4, 40},  {5, 0},   {5, 12},  {5, 20},
    {5, 32},  {5, 44},  {5, 52},  {6, 0},   {6, 12},  {6, 20},  {6, 28},  {6, 30},  {6, 36},
    {6, 44},  {6, 52},  {7, 0},   {7, 12},  {7, 20},  {7, 32},  {7, 44},  {7, 52},  {8, 0},
    {8, 12},  {8, 20},  {8, 56},  {9, 0},   {9, 32},  {10, 0},  {10, 32}, {11, 0},  {11, 32},
    {12, 0},  {12, 36}, {12, 42}, {12, 48}, {12, 54}, {12, 60}, {13, 0},  {13, 32}, {14, 0},
    {14, 32}, {15, 0},  {15, 32}, {15, 0},  {16, 30}, {16, 36}, {16, 42}, {16, 48}, {16, 54},
    {16, 60}, {17, 0},  {18, 0},  {18, 32}, {19, 0},  {23, 0},  {27, 0},
};

audio::MusicHandle musicHandle = 0;

bool startMusic(std::string* error, audio::Output output) {
  std::string why;
  if (!audio::init(output, &why)) {
    shell::postQuitMessage(0);
    if (error) *error = why;
    return false;
  }
  audio::start();
  musicHandle = audio::loadMusic(kMusicFile, &why);
  if (musicHandle == 0) {
    if (error) *error = "music cannot be loaded: " + why;
    return false;
  }
  audio::setGlobalVolumes(100, 100, 100);
  audio::playMusic(musicHandle);
  SyncCounter.store(0, std::memory_order_relaxed);
  lastCounter = 0;
  for (const SyncPosition& position : SyncTable) {
    // Positions travel as 16-bit order and row.
    audio::setSync(musicHandle, position.order & 0xFFFF, position.row & 0xFFFF, true, syncProc,
                   nullptr);
  }
  return true;
}

void syncProc(audio::SyncHandle /*sync*/, audio::MusicHandle /*music*/, uint32_t /*data*/,
              void* /*user*/) {
  SyncCounter.fetch_add(1, std::memory_order_relaxed);
}

void stopMusic() {
  audio::stop();
  audio::freeAll();
}
