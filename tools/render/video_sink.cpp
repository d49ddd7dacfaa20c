/*
 * Sends converted pictures to the video and renders the matching sound on a second thread. prepare
 * converts on the calling worker; consume writes the picture, then raises soundTarget_, which
 * soundLoop follows. mutex_ guards the target, the stop flag and the failure; the sound track and
 * samples_ belong to the sound thread until it is joined. finishSound joins it and writes the tail
 * itself.
 */
#include "video_sink.h"

#include "lap.h"

namespace {

struct VideoFrame : PreparedFrame {
  std::unique_ptr<VideoPicture> picture;
};

}  // namespace

VideoSink::VideoSink(const FrameLayout& layout, int threads, const Timeline& timeline,
                     PictureFormat format, OpenedVideo video, SoundTrack* sound, WavWriter* wav)
    : layout_(layout),
      converters_(static_cast<size_t>(threads)),
      frames_(layout.width, layout.height, format),
      timeline_(timeline),
      openedVideo_(std::move(video)),
      sound_(sound),
      wav_(wav) {
  // Started in the body, when the members the thread uses are constructed.
  if (sound_) soundThread_ = std::thread([this] { soundLoop(); });
}

VideoSink::~VideoSink() {
  stopSound();
}

std::unique_ptr<PreparedFrame> VideoSink::prepare(int worker, int64_t, const gfx::Image& picture,
                                                  std::string*) {
  auto out = std::make_unique<VideoFrame>();
  // No lock guards the converters, so calls that overlap need different worker numbers.
  out->picture = VideoPicture::fromImage(picture, layout_.pictureX, layout_.pictureY, layout_.width,
                                         layout_.height, converters_[static_cast<size_t>(worker)],
                                         frames_.format(), &frames_);
  if (!out->picture) return nullptr;
  return out;
}

bool VideoSink::consume(int64_t frame, std::unique_ptr<PreparedFrame> prepared,
                        std::string* error) {
  if (!openVideo(error)) return false;
  if (!video_->writePicture(*static_cast<VideoFrame&>(*prepared).picture, error)) return false;
  last_ = frame;
  if (!sound_) return true;
  // The sound up to this frame's end, but for the last few milliseconds:
  // should the capture stop here, they are the fade-out.
  const uint64_t end = timeline_.sampleAt(frame + 1);
  std::lock_guard lock(mutex_);
  if (soundFailed_) {
    if (error) *error = soundError_;
    return false;
  }
  // Counted from the music's start: frame 0 at 60 fps ends at 735, giving 515. Below kFadeFrames
  // the unsigned difference would wrap, so the target stays 0.
  soundTarget_ = end > kFadeFrames ? end - kFadeFrames : 0;
  soundWanted_.notify_one();
  return true;
}

bool VideoSink::openVideo(std::string* error) {
  if (!video_ && openedVideo_) {
    video_ = openedVideo_(error);
    // One attempt only: after a failure, later calls find no opener and return false.
    openedVideo_ = nullptr;
  }
  return video_ != nullptr;
}

bool VideoSink::finishSound(std::string* error) {
  if (!sound_) return true;
  stopSound();
  if (soundFailed_) {
    if (error) *error = soundError_;
    return false;
  }
  // Puts the end at the last frame's end, so renderTo fades over the held-back samples: with an
  // end of 44100, those from 43880 on.
  if (last_) sound_->setEnd(timeline_.sampleAt(*last_ + 1));
  return writeSound(sound_->end(), error);
}

// Renders and writes the sound up to the latest target until stopped.
void VideoSink::soundLoop() {
  // The music's way to the first sample, beside the director's way to the
  // first frame.
  Lap seekLap;
  sound_->seek();
  const double seeking = seekLap.next();
  std::unique_lock lock(mutex_);
  musicSeconds_ += seeking;
  for (;;) {
    soundWanted_.wait(lock, [&] { return soundStop_ || soundTarget_ > sound_->position(); });
    if (soundTarget_ <= sound_->position()) return;  // stopped, and nothing left
    const uint64_t target = soundTarget_;
    // Rendering and writing run unlocked, so consume can raise the target meanwhile; the next turn
    // takes the latest.
    lock.unlock();
    std::string why;
    const bool written = writeSound(target, &why);
    lock.lock();
    if (!written) {
      soundFailed_ = true;
      soundError_ = why;
      return;
    }
  }
}

void VideoSink::stopSound() {
  if (!soundThread_.joinable()) return;
  {
    // Released before the join, since the loop needs the mutex to leave its wait.
    std::lock_guard lock(mutex_);
    soundStop_ = true;
    soundWanted_.notify_one();
  }
  soundThread_.join();
}

bool VideoSink::writeSound(uint64_t upTo, std::string* error) {
  samples_.clear();
  Lap musicLap;
  sound_->renderTo(upTo, samples_);
  musicLap.to(musicSeconds_);
  // Samples are interleaved stereo, two values a frame.
  const size_t frames = samples_.size() / 2;
  if (video_ && !video_->writeSound(samples_.data(), frames, error)) return false;
  if (wav_ && !wav_->write(samples_.data(), frames, error)) return false;
  return true;
}
