// The video file (and the WAV file beside it): pictures converted on the
// rasterizing threads, encoded in order on the consumer's; the sound of the
// frames consumed so far rendered and encoded on a thread of its own, so
// that the pictures never wait for it. The sound stays the last few
// milliseconds (kFadeFrames) behind the pictures: should the capture stop,
// they are the fade-out that finishSound writes.
//
// The video writer may still be opening (on another thread, while the
// director makes its way to the first frame): the sink asks for it at the
// first frame it consumes, and waits for it then.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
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
  // The writer once it is open; null with one line in `error` when it
  // cannot be.
  using OpenedVideo = std::function<VideoWriter*(std::string* error)>;
  // `format`: the writer's pictureFormat; `sound` and `wav` may be null (no
  // music, no WAV file).
  VideoSink(const FrameLayout& layout, int threads, const Timeline& timeline, PictureFormat format,
            OpenedVideo video, SoundTrack* sound, WavWriter* wav);
  ~VideoSink() override;

  std::unique_ptr<PreparedFrame> prepare(int worker, int64_t frame, const gfx::Image& picture,
                                         std::string* error) override;
  bool consume(int64_t frame, std::unique_ptr<PreparedFrame> prepared, std::string* error) override;

  // Waits for the writer (consume does at its first frame); false with
  // `error` when it could not be opened.
  bool openVideo(std::string* error);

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
  OpenedVideo openedVideo_;
  // Set by openVideo on the consumer's thread before the sound thread is
  // first asked for sound (under mutex_), so it sees it.
  VideoWriter* video_ = nullptr;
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
