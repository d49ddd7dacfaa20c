// The music and the sync counter that drives the timeline.
//
// startMusic, in this order: opens the audio output (on failure posts a quit
// message and fails); starts output; loads "qvx-zolf.xm" from the working
// directory (on failure fails: the timeline cannot run without it); sets the
// global volumes to 100; plays the music; sets SyncCounter and the
// director's lastCounter to 0; registers one one-time position sync per
// SyncTable entry, in table order, each calling syncProc. Playback has begun
// before the syncs are registered; the first listed position (order 1) comes
// long after.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/audio/music_player.h"

// Number of music positions passed so far: written only by the sync callback
// on the audio thread (relaxed increments, none lost when two syncs fire at
// one position), read by the director without a lock.
extern std::atomic<int32_t> SyncCounter;

struct SyncPosition {
  int32_t order;
  int32_t row;
};

inline constexpr int kSyncCount = 61;
// The listed positions in registration order. Entries 46 and 48 are the same
// position (order 15 row 0): the counter rises by two there.
extern const SyncPosition SyncTable[kSyncCount];

inline constexpr const char* kMusicFile = "qvx-zolf.xm";

extern audio::MusicHandle musicHandle;

// False when the audio output cannot be opened or the module cannot be
// loaded, with one line in `error` naming which. Offline output opens no
// device (the caller renders with audio::renderOffline).
bool startMusic(std::string* error = nullptr, audio::Output output = audio::Output::Device);

// Adds one to SyncCounter; ignores its arguments.
void syncProc(audio::SyncHandle sync, audio::MusicHandle music, uint32_t data, void* user);

// Stops the output, then frees the audio layer.
void stopMusic();
