// audio: the music player the presentation drives, over SDL2 audio output and
// `ModulePlayer` (module_player.h).
//
// The calls follow the order the presentation makes them in: `init` opens the
// default output device (44100 Hz, 16-bit stereo, a device period of
// `kDevicePeriod` frames) with output paused; `start` starts output;
// `loadMusic` decodes a module file; `setGlobalVolumes` sets the music volume
// (0..100); `playMusic` starts a music from its beginning; `setSync` adds a
// position sync; `stop` stops output; `freeAll` closes the device and frees
// every music. One music plays at a time.
//
// Sync timing. The device calls the player once per period on SDL's audio
// thread; the player renders that period and notes the syncs whose row
// starts in it (exactly, see module_player.h). It calls their procedures at
// the start of the next period's call, which SDL makes only after the noted
// period went to the device and the device has taken it in: a sync is thus
// called after its row's first sample went to the device and no later than
// one device period after. Sync procedures run on the audio thread and must
// be brief; they may call `setSync`.
//
// Offline output (`init(Output::Offline)`) opens no device: `renderOffline`
// renders the playing music on the caller's thread and calls the procedures
// of the syncs met at once; `offlineFirings` lists every sync fired so far
// with the sample index of its row's first sample. Musics loaded for offline
// output play without dither, so that two renders give the same samples
// (device output keeps the decoder's dither). Tools and tests use it.
//
// Failures return false (or 0) and, where an `error` is taken, one line
// saying why. Nothing is ever printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/module_player.h"

namespace audio {

using MusicHandle = uint32_t;  // 0: none
using SyncHandle = uint32_t;   // 0: none

// sync: the handle setSync returned; music: its music; data: (row << 16) |
// order of the position reached; user: as given to setSync.
using SyncProc = void (*)(SyncHandle sync, MusicHandle music, uint32_t data, void* user);

inline constexpr int kDevicePeriod = 512;  // frames per device call, 11.6 ms

enum class Output { Device, Offline };

bool init(Output output = Output::Device, std::string* error = nullptr);
bool start();
MusicHandle loadMusic(const char* path, std::string* error = nullptr);
bool setGlobalVolumes(int music, int sample, int stream);
bool playMusic(MusicHandle music);
SyncHandle setSync(MusicHandle music, int order, int row, bool oneTime, SyncProc proc, void* user);
bool stop();
void freeAll();

// Offline output only: renders `frames` frames (2 * frames int16 values into
// `out`, which may be null to discard them). Silence when nothing plays.
void renderOffline(int16_t* out, size_t frames);

struct FiredSync {
  uint64_t sample;  // row's first sample, frames from the start of the music
  SyncHandle sync;
  int order;
  int row;
};
std::vector<FiredSync> offlineFirings();
// Whether the playing music has played to its end (its last row, or the
// point where it would jump back to a position already played, or at once
// for a module without orders); its length in frames in `length` when it
// has. Cheap while the music plays: it waits for the audio thread only once
// the end has come.
bool musicEnded(uint64_t* length = nullptr);

// Inside a sync procedure: the sample index of the row's first sample that
// fired it; also frames handed to the output so far (device output: frames
// given to SDL at the end of each period's call; offline: frames rendered).
uint64_t currentSyncSample();
uint64_t framesOutput();
// The device period SDL granted (kDevicePeriod unless the device insisted).
int devicePeriod();

}  // namespace audio
