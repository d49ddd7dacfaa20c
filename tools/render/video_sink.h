// The video file (and the WAV file beside it): pictures converted on the
// rasterizing threads, encoded in order on the consumer's; the sound of the
// frames consumed so far rendered and encoded on a thread of its own, so
// that the pictures never wait for it. The sound stays the last few
// milliseconds (kFadeFrames) behind the pictures: should the capture stop,
// they are the fade-out that finishSound writes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "sound.h"
#include "timeline.h"
#include "video_writer.h"

class VideoSink : public CaptureSink {
 public:
  // `sound` and `wav` may be null (no music, no WAV file).
  VideoSink(const FrameLayout& layout, int threads, const Timeline& timeline, VideoWriter* video,
            SoundTrack* sound, WavWriter* wav);
  ~VideoSink() override;

  std::unique_ptr<PreparedFrame> prepare(int worker, int64_t frame, const gfx::Image& picture,
                                         std::string* error) override;
  bool consume(int64_t frame, std::unique_ptr<PreparedFrame> prepared, std::string* error) override;

  // The sound to the end of the last frame consumed, faded out.
  bool finishSound(std::string* error);

  // Seconds spent rendering the music.
  double musicSeconds() const { return musicSeconds_; }

 private:
  void soundLoop();
  void stopSound();
  bool writeSound(uint64_t upTo, std::string* error);

  FrameLayout layout_;
  std::vector<VideoConverterSlot> converters_;
  VideoFramePool frames_;
  const Timeline& timeline_;
  VideoWriter* video_;
  SoundTrack* sound_;
  WavWriter* wav_;
  std::optional<int64_t> last_;
  // The sound thread's: its samples and time, and what it is asked for.
  std::vector<int16_t> samples_;
  double musicSeconds_ = 0;
  std::mutex mutex_;
  std::condition_variable soundWanted_;
  uint64_t soundTarget_ = 0;
  bool soundStop_ = false;
  bool soundFailed_ = false;
  std::string soundError_;
  std::thread soundThread_;
};
