// audio: one decoded module and its position syncs, without any device.
//
// `ModulePlayer` decodes an XM (or any module libopenmpt reads) into 16-bit
// interleaved stereo at 44100 Hz, plays it once (no looping, volume ramping
// on) and finds the first sample of every row it plays. A position sync names
// an order and a row; `render` reports each sync whose row starts inside the
// frames it rendered, with the index of that first sample counted from the
// start of playback. A one-time sync is reported the first time only; syncs
// on one position are all reported, in the order they were added.
//
// Finding row starts exactly. The decoder reports the row of the last tick it
// began, and it begins a tick only when asked for a sample past the end of the
// previous one. The player therefore keeps the tick phase: it renders up to
// the end of the current tick in one piece, then the next sample alone, and
// reads the position after that single sample; a changed position means that
// sample starts the row. The tick length is 2.5 / tempo seconds truncated to
// whole samples (110250 / tempo at 44100 Hz), with the tempo read at the
// start of each tick; the cost is one extra decoder call per tick. Should a
// position ever change inside a longer piece (a tick length the player did
// not predict), the player counts it in `inexactRowStarts`, reports the row
// at the end of that piece, and steps one sample at a time until the next
// row start gives it the phase again.
//
// A row played twice in a row without its position changing (a loop of a
// single row) is seen as one row. Not thread-safe: callers that render on
// one thread and add syncs on another serialise the calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace openmpt {
class module;
}

namespace audio {

inline constexpr int kSampleRate = 44100;
inline constexpr int kChannels = 2;
// The largest module file read: far above any XM module (their samples are
// 16-bit at most, a few megabytes in all), and a bound on what loading may
// allocate.
inline constexpr int64_t kMaxModuleBytes = int64_t{64} << 20;

struct SyncFiring {
  uint64_t sample;  // index of the row's first sample (stereo frames from the start)
  uint32_t sync;    // the handle `addSync` returned
  int order;
  int row;
};

class ModulePlayer {
 public:
  // Null, and one line in `error` when given, when the path is not a
  // regular file, the file is missing, larger than kMaxModuleBytes (refused
  // before it is read) or not a module the decoder reads.
  static std::unique_ptr<ModulePlayer> fromFile(const std::string& path,
                                                std::string* error = nullptr);
  static std::unique_ptr<ModulePlayer> fromMemory(const void* data, size_t size,
                                                  std::string* error = nullptr);
  ~ModulePlayer();
  ModulePlayer(const ModulePlayer&) = delete;
  ModulePlayer& operator=(const ModulePlayer&) = delete;

  // Adds a sync at (order, row); returns its handle, never 0. A sync added
  // while the row is already playing waits for the row's next start.
  uint32_t addSync(int order, int row, bool oneTime);

  // Linear gain applied to the decoded samples (1 = as decoded), saturating.
  void setGain(float gain);

  // The decoder's dither when it rounds its mix to 16 bits (on by default).
  // Its noise differs from run to run; with it off the samples are the same
  // on every run, as a recording must be.
  void setDither(bool on);

  // Renders `frames` stereo frames into `out` (2 * frames int16 values). Past
  // the end of the module the rest is silence. Appends to `fired` each sync
  // whose row starts within these frames, in playback order.
  void render(int16_t* out, size_t frames, std::vector<SyncFiring>& fired);

  // Frames rendered so far, silence after the end included.
  uint64_t position() const { return position_; }
  bool ended() const { return ended_; }
  // Frames the module lasts (valid once ended()): the index of the first
  // frame of silence after it.
  uint64_t length() const { return length_; }
  // Row starts found only after a multi-sample step; 0 when every row start
  // was found at its exact sample.
  uint64_t inexactRowStarts() const { return inexact_; }

 private:
  struct Sync {
    uint32_t handle;
    int order;
    int row;
    bool oneTime;
    bool fired;
  };

  explicit ModulePlayer(std::unique_ptr<openmpt::module> module);
  size_t decode(int16_t* out, size_t frames);
  void rowStarted(uint64_t sample, std::vector<SyncFiring>& fired);
  int64_t tickLength() const;

  std::unique_ptr<openmpt::module> module_;
  std::vector<Sync> syncs_;
  uint32_t nextHandle_ = 1;
  float gain_ = 1.0f;
  uint64_t position_ = 0;
  uint64_t length_ = 0;
  bool ended_ = false;
  int order_ = -1;  // position of the row playing, -1 before the first
  int row_ = -1;
  int64_t tickLeft_ = 0;  // samples of the current tick not yet rendered
  bool phaseKnown_ = true;
  uint64_t inexact_ = 0;
};

}  // namespace audio
