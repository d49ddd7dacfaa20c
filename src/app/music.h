// The music, which raises the sync counter that drives the timeline.
//
// startMusic, in this order: opens the audio output (on failure posts a quit
// message and fails); starts output; loads "qvx-zolf.xm" from the working
// directory (on failure fails: the timeline cannot run without it); sets the
// global volumes to 100; plays the music; resetDirector (SyncCounter and
// the director's state to 0); registers one one-time position sync per
// SyncTable entry, in table order, each calling syncProc. Playback has begun
// before the syncs are registered; the first listed position (order 1) comes
// long after.
#pragma once

#include <cstdint>
#include <string>

#include "director/sync_counter.h"
#include "platform/audio/music_player.h"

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
