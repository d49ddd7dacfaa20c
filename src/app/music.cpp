/*
 * Starts and stops the music and counts its position syncs. Each sync calls syncProc, which raises
 * SyncCounter by one.
 */
#include "app/music.h"

#include "director/director.h"
#include "platform/shell/messages.h"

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
  // Resetting before the syncs are registered means no counted sync can be wiped out by the reset.
  resetDirector();
  for (const SyncPosition& position : SyncTable) {
    // Positions travel as 16-bit order and row.
    audio::setSync(musicHandle, position.order & 0xFFFF, position.row & 0xFFFF, true, syncProc,
                   nullptr);
  }
  return true;
}

void syncProc(audio::SyncHandle /*sync*/, audio::MusicHandle /*music*/, uint32_t /*data*/,
              void* /*user*/) {
  // The atomic add loses no count if another thread touches the counter; relaxed order suffices
  // for the count itself but publishes no other data.
  SyncCounter.fetch_add(1, std::memory_order_relaxed);
}

void stopMusic() {
  audio::stop();
  audio::freeAll();
}
