#include "platform/audio/music_player.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/shell/quiet_stderr.h"

namespace audio {

namespace {

struct Pending {
  SyncProc proc;
  void* user;
  SyncHandle sync;
  MusicHandle music;
  uint32_t data;
  uint64_t sample;
};

struct SyncRecord {
  SyncProc proc;
  void* user;
  MusicHandle music;
};

struct Music {
  MusicHandle handle;
  std::unique_ptr<ModulePlayer> player;
  std::vector<std::pair<uint32_t, SyncRecord>> syncs;  // player's sync handle -> record
};

struct State {
  std::mutex mutex;  // guards everything below against the audio thread
  bool initialised = false;
  Output output = Output::Device;
  SDL_AudioDeviceID device = 0;
  int period = kDevicePeriod;
  std::vector<Music> musics;
  MusicHandle nextMusic = 1;
  MusicHandle playing = 0;
  float gain = 1.0f;
  std::vector<Pending> pending;  // noted in one period, called in the next
  std::vector<FiredSync> firings;
  std::vector<SyncFiring> scratch;
  std::atomic<uint64_t> framesOut{0};
  // Whether the playing music has played to its end: read by the main thread
  // every frame without taking the lock the audio thread renders under.
  std::atomic<bool> playingEnded{false};
  uint64_t currentSample = 0;  // audio thread (or offline caller) only
};

State& state() {
  static State s;
  return s;
}

Music* findMusic(State& s, MusicHandle handle) {
  for (Music& m : s.musics)
    if (m.handle == handle) return &m;
  return nullptr;
}

// Renders one piece of the playing music and turns the syncs met into
// pending calls. Called with the mutex held.
void renderLocked(State& s, int16_t* out, size_t frames) {
  Music* music = findMusic(s, s.playing);
  if (!music) {
    std::fill(out, out + frames * kChannels, int16_t{0});
    return;
  }
  s.scratch.clear();
  music->player->setGain(s.gain);
  music->player->render(out, frames, s.scratch);
  if (music->player->ended()) s.playingEnded.store(true, std::memory_order_release);
  for (const SyncFiring& f : s.scratch) {
    for (const auto& [handle, record] : music->syncs) {
      if (handle != f.sync) continue;
      uint32_t data = (static_cast<uint32_t>(f.row & 0xFFFF) << 16) | (f.order & 0xFFFF);
      s.pending.push_back({record.proc, record.user, handle, music->handle, data, f.sample});
      s.firings.push_back({f.sample, handle, f.order, f.row});
    }
  }
}

void callPending(State& s, std::vector<Pending>& calls) {
  for (const Pending& p : calls) {
    s.currentSample = p.sample;
    if (p.proc) p.proc(p.sync, p.music, p.data, p.user);
  }
  calls.clear();
}

void deviceCallback(void* /*user*/, Uint8* stream, int length) {
  State& s = state();
  // The syncs noted in the previous call: their period has gone to the
  // device by now. Called without the lock, so that they may add syncs.
  static std::vector<Pending> due;
  {
    std::lock_guard lock(s.mutex);
    due.swap(s.pending);
  }
  callPending(s, due);
  size_t frames = static_cast<size_t>(length) / (sizeof(int16_t) * kChannels);
  {
    std::lock_guard lock(s.mutex);
    renderLocked(s, reinterpret_cast<int16_t*>(stream), frames);
  }
  s.framesOut.fetch_add(frames, std::memory_order_relaxed);
}

void setError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

}  // namespace

bool init(Output output, std::string* error) {
  State& s = state();
  if (s.initialised) {
    setError(error, "audio already initialised");
    return false;
  }
  s.output = output;
  s.framesOut = 0;
  s.firings.clear();
  s.pending.clear();
  if (output == Output::Offline) {
    s.initialised = true;
    return true;
  }
  // Sound back ends report their probing on stderr (no card, no server).
  shell::QuietStderr quiet;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    setError(error, std::string("audio device cannot be opened: ") + SDL_GetError());
    return false;
  }
  SDL_AudioSpec want{};
  want.freq = kSampleRate;
  want.format = AUDIO_S16SYS;
  want.channels = kChannels;
  want.samples = kDevicePeriod;
  want.callback = deviceCallback;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts to whatever the hardware takes, so the
  // callback always sees 44100 Hz stereo in periods of kDevicePeriod frames.
  s.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (s.device == 0) {
    setError(error, std::string("audio device cannot be opened: ") + SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  s.period = have.samples;
  s.initialised = true;
  return true;
}

bool start() {
  State& s = state();
  if (!s.initialised) return false;
  if (s.device) SDL_PauseAudioDevice(s.device, 0);
  return true;
}

MusicHandle loadMusic(const char* path, std::string* error) {
  State& s = state();
  if (!s.initialised) {
    setError(error, "audio not initialised");
    return 0;
  }
  auto player = ModulePlayer::fromFile(path, error);
  if (!player) return 0;
  if (s.output == Output::Offline) player->setDither(false);
  std::lock_guard lock(s.mutex);
  MusicHandle handle = s.nextMusic++;
  s.musics.push_back({handle, std::move(player), {}});
  return handle;
}

bool setGlobalVolumes(int music, int /*sample*/, int /*stream*/) {
  // Only music plays here; the sample and stream volumes have nothing to act on.
  State& s = state();
  if (!s.initialised || music < 0 || music > 100) return false;
  std::lock_guard lock(s.mutex);
  s.gain = static_cast<float>(music) / 100.0f;
  return true;
}

bool playMusic(MusicHandle music) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!findMusic(s, music)) return false;
  s.playing = music;
  s.playingEnded.store(false, std::memory_order_release);
  return true;
}

SyncHandle setSync(MusicHandle music, int order, int row, bool oneTime, SyncProc proc, void* user) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  Music* m = findMusic(s, music);
  if (!m) return 0;
  uint32_t handle = m->player->addSync(order, row, oneTime);
  m->syncs.push_back({handle, {proc, user, music}});
  return handle;
}

bool stop() {
  State& s = state();
  if (!s.initialised) return false;
  if (s.device) SDL_PauseAudioDevice(s.device, 1);
  return true;
}

void freeAll() {
  State& s = state();
  if (s.device) {
    SDL_CloseAudioDevice(s.device);  // waits for the audio thread to finish
    s.device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  std::lock_guard lock(s.mutex);
  s.musics.clear();
  s.playing = 0;
  s.playingEnded.store(false, std::memory_order_release);
  s.pending.clear();
  s.initialised = false;
}

void renderOffline(int16_t* out, size_t frames) {
  State& s = state();
  if (!s.initialised || s.output != Output::Offline) return;
  std::vector<int16_t> discard;
  if (!out) {
    discard.resize(frames * kChannels);
    out = discard.data();
  }
  std::vector<Pending> due;
  {
    std::lock_guard lock(s.mutex);
    renderLocked(s, out, frames);
    due.swap(s.pending);
  }
  s.framesOut.fetch_add(frames, std::memory_order_relaxed);
  callPending(s, due);
}

std::vector<FiredSync> offlineFirings() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.firings;
}

bool musicEnded(uint64_t* length) {
  State& s = state();
  if (!s.playingEnded.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(s.mutex);
  const Music* music = findMusic(s, s.playing);
  if (!music || !music->player->ended()) return false;
  if (length) *length = music->player->length();
  return true;
}

uint64_t currentSyncSample() {
  return state().currentSample;
}

uint64_t framesOutput() {
  return state().framesOut.load(std::memory_order_relaxed);
}

int devicePeriod() {
  return state().period;
}

}  // namespace audio
