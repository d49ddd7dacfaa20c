/*
 * Finds the samples at which the music's syncs fire, and maps between frames, samples and counter
 * values. findMusicSyncs plays the module offline and fills a MusicSyncs; fromMusic or
 * fromSchedule then builds a Timeline, whose lookups read the stored rise times without touching
 * the player. Both factories set the rise times and the rate before last_, because they derive
 * last_ through those lookups.
 */
#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "director/sync_counter.h"
#include "platform/audio/music_player.h"

namespace {

constexpr uint64_t kSampleRate = audio::kSampleRate;
constexpr size_t kChunkFrames = 8192;

}  // namespace

// Renders in chunks and reads the list of firings after each. The list is taken as complete from
// the start of play, so nothing is copied until the scan ends. Once init has been tried, failures
// go through fail, which frees the player.
bool findMusicSyncs(const std::string& modulePath, MusicSyncs& out, std::string* error,
                    const std::atomic<bool>* stop, const std::function<void(double)>& progress,
                    double limitSeconds) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    audio::freeAll();
    return false;
  };
  std::error_code ec;
  if (!std::filesystem::is_regular_file(modulePath, ec)) {
    if (error) {
      *error = std::filesystem::exists(modulePath, ec) ? modulePath + ": not a regular file"
                                                       : modulePath + ": no such file";
    }
    return false;
  }
  std::string why;
  if (!audio::init(audio::Output::Offline, &why)) return fail(why);
  audio::start();
  const audio::MusicHandle music = audio::loadMusic(modulePath.c_str(), &why);
  if (music == 0) return fail("music cannot be loaded: " + why);
  // As the presentation's start: full volume, playback from the start, one
  // one-time sync per listed position (positions travel as 16 bits).
  audio::setGlobalVolumes(100, 100, 100);
  audio::playMusic(music);
  for (const SyncPosition& position : SyncTable) {
    audio::setSync(music, position.order & 0xFFFF, position.row & 0xFFFF, true, nullptr, nullptr);
  }

  const auto limit =
      static_cast<uint64_t>(std::clamp(limitSeconds, 0.0, kMaxSeconds) * kSampleRate);
  MusicSyncs syncs;
  uint64_t rendered = 0;
  for (;;) {
    // Checked once a chunk, that is every 8192 / 44100 = 0.19 s of music.
    if (stop && stop->load(std::memory_order_relaxed)) return fail("stopped");
    audio::renderOffline(nullptr, kChunkFrames);
    rendered += kChunkFrames;
    if (progress) progress(static_cast<double>(rendered) / kSampleRate);
    const std::vector<audio::FiredSync> firings = audio::offlineFirings();
    // Tested before the music's end, so a last sync in the music's final chunk still leaves
    // endSample empty.
    if (static_cast<int32_t>(firings.size()) >= kLastCounter) {
      for (int32_t i = 0; i < kLastCounter; ++i) syncs.riseSamples.push_back(firings[i].sample);
      break;
    }
    uint64_t length = 0;
    if (audio::musicEnded(&length) || rendered >= limit) {
      for (const audio::FiredSync& f : firings) syncs.riseSamples.push_back(f.sample);
      // Chunks overshoot the limit: at 10 s it is sample 441000, but 54 chunks render 442368.
      // Music ending at 441500 is therefore reported as cut at 441000.
      syncs.endSample = std::min(audio::musicEnded() ? length : limit, limit);
      syncs.cut = !audio::musicEnded() || length >= limit;
      break;
    }
  }
  audio::stop();
  audio::freeAll();
  // Firings come in playback order; two on one position share a sample.
  std::sort(syncs.riseSamples.begin(), syncs.riseSamples.end());
  out = std::move(syncs);
  return true;
}

Timeline Timeline::fromMusic(MusicSyncs syncs, double fps) {
  Timeline t;
  t.music_ = true;
  t.fps_ = fps;
  t.riseSamples_ = std::move(syncs.riseSamples);
  if (static_cast<int32_t>(t.riseSamples_.size()) >= kLastCounter) {
    t.last_ = t.firstFrameAtCounter(kLastCounter);
  } else if (syncs.endSample) {
    // The last frame whose sample still belongs to the music.
    const uint64_t end = *syncs.endSample;
    // Starts one above the estimate and steps down. At 60 fps with the end at 44100, it tries 61
    // and 60 (samples 44835 and 44100) and settles on 59 (43365).
    int64_t frame =
        static_cast<int64_t>(std::floor(static_cast<double>(end) * fps / kSampleRate)) + 1;
    while (frame > 0 && t.sampleAt(frame) >= end) --frame;
    t.last_ = frame;
  }
  return t;
}

Timeline Timeline::fromSchedule(SyncSchedule schedule, double fps) {
  Timeline t;
  t.fps_ = fps;
  t.schedule_ = std::move(schedule);
  t.last_ = t.firstFrameAtCounter(kLastCounter);
  return t;
}

uint64_t Timeline::sampleAt(int64_t frame) const {
  if (frame <= 0) return 0;
  // Exact for whole frame rates: the quotient of two exact integers, rounded
  // once, cannot reach the next integer from below a frame's 1/240 away.
  return static_cast<uint64_t>(std::floor(static_cast<double>(frame) * kSampleRate / fps_));
}

int32_t Timeline::counterAt(int64_t frame) const {
  if (!music_) return schedule_.counterAt(secondsAt(frame));
  // Compares whole samples: at 60 fps frame 1 is sample 735, so two syncs there take the counter
  // from 0 to 2.
  const uint64_t sample = sampleAt(frame);
  const auto end = std::upper_bound(riseSamples_.begin(), riseSamples_.end(), sample);
  return static_cast<int32_t>(end - riseSamples_.begin());
}

int64_t Timeline::finalFrame() const {
  if (last_) return *last_;
  return static_cast<int64_t>(std::floor(kMaxSeconds * fps_));
}

std::optional<int64_t> Timeline::firstFrameAtCounter(int32_t value) const {
  if (value <= 0) return 0;
  double seconds = 0.0;
  if (music_) {
    // Past this test the list holds enough rises, so the upward search below must end.
    if (value > static_cast<int32_t>(riseSamples_.size())) return std::nullopt;
    seconds = static_cast<double>(riseSamples_[static_cast<size_t>(value - 1)]) / kSampleRate;
  } else {
    const std::optional<double> time = schedule_.timeOf(value);
    if (!time) return std::nullopt;
    seconds = *time;
  }
  if (seconds > kMaxSeconds) return std::nullopt;
  // An estimate within a frame or two, then the exact frame by the counter.
  int64_t frame = static_cast<int64_t>(std::ceil(seconds * fps_));
  while (frame > 0 && counterAt(frame - 1) >= value) --frame;
  while (counterAt(frame) < value) ++frame;
  // While a factory is still working out last_, it is empty and cuts nothing off.
  if (last_ && frame > *last_) return std::nullopt;
  return frame;
}
