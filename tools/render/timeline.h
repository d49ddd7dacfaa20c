// The capture's timeline: which sync counter each frame shows, and the frame
// on which the presentation ends.
//
// Frame k stands for time k / fps. Its counter comes from one of two
// sources:
// - the music (the default): the module played offline through the
//   presentation's own music player, with the presentation's syncs set. Frame
//   k shows the number of syncs whose row's first sample is at or before
//   sample floor(k * 44100 / fps), the sample being heard when the frame is
//   shown, so two syncs on one position raise it by two on one frame, as
//   they do live;
// - a schedule (schedule.h), for content without a module: the number of
//   listed times at or before k / fps.
// The presentation ends on the first frame at counter 61 (that frame is
// still shown). With the music, a module that ends before its last listed
// position ends the capture on its last frame before the music's end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "schedule.h"

inline constexpr int32_t kLastCounter = 61;
// The longest presentation anything here takes: 24 hours. Times and frame
// numbers stay far inside every integer type below.
inline constexpr double kMaxSeconds = 24.0 * 3600.0;

// The music's positions as the offline player found them.
struct MusicSyncs {
  std::vector<uint64_t> riseSamples;  // first sample of each sync's row, in firing order
  std::optional<uint64_t> endSample;  // where the music ends, if before the last sync
  // The scan stopped at its limit (endSample), the music going on. The
  // timeline then ends at the limit: every frame before it has its counter,
  // and a request that reaches it is refused as too long (the limit is past
  // every frame asked for, or past the longest range allowed).
  bool cut = false;
};

// Plays `modulePath` offline through the music player with the
// presentation's syncs until the last of them fires or the music ends, at
// most `limitSeconds` (at most kMaxSeconds). False with one line in `error`
// when the module cannot be loaded, or when `stop` becomes true first.
// `progress`, when given, hears the seconds of music played after each piece.
bool findMusicSyncs(const std::string& modulePath, MusicSyncs& out, std::string* error,
                    const std::atomic<bool>* stop = nullptr,
                    const std::function<void(double seconds)>& progress = {},
                    double limitSeconds = kMaxSeconds);

class Timeline {
 public:
  static Timeline fromMusic(MusicSyncs syncs, double fps);
  static Timeline fromSchedule(SyncSchedule schedule, double fps);

  bool hasMusic() const { return music_; }
  double fps() const { return fps_; }
  double secondsAt(int64_t frame) const { return static_cast<double>(frame) / fps_; }
  // The director's frameTime: that time in single precision.
  float frameTimeAt(int64_t frame) const { return static_cast<float>(secondsAt(frame)); }
  // floor(frame * 44100 / fps): the sample heard while the frame is shown.
  uint64_t sampleAt(int64_t frame) const;

  int32_t counterAt(int64_t frame) const;
  // The first frame whose counter is at least `value`; empty when no frame
  // before the end (or before kMaxSeconds) gets there.
  std::optional<int64_t> firstFrameAtCounter(int32_t value) const;
  // The presentation's last frame; empty when it has none (a schedule that
  // never reaches 61): frames then go on to kMaxSeconds.
  std::optional<int64_t> lastFrame() const { return last_; }
  // The last frame any request may name: lastFrame, or kMaxSeconds' frame.
  int64_t finalFrame() const;

 private:
  bool music_ = false;
  double fps_ = 60.0;
  std::vector<uint64_t> riseSamples_;
  SyncSchedule schedule_;
  std::optional<int64_t> last_;
};
