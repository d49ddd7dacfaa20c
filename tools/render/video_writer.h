// The capture's video file, through FFmpeg's libraries: H.264 or AV1
// (yuv420p) with AAC (MP4 only) or Opus sound in MP4 or Matroska, or the
// lossless master, FFV1 (RGB, the pictures' own pixels) with FLAC sound in
// Matroska. In every one both streams start at 0: the sound encoder's
// priming is marked for players to drop (MP4's edit list, Matroska's
// CodecDelay), so that sample k of the decoded sound is the music's k.
// `refusedCombination` says which of these go together.
//
// Two writers given the same settings, pictures and sound write the same
// bytes: every encoder has a fixed thread count and fixed options (none
// taken from the machine), the muxers write no date, random identifier or
// version string, and packets are interleaved by their timestamps alone,
// whichever thread's arrive first.
//
// VideoWriter::open writes into a temporary file beside the target (an
// OutputFile, output_file.h); `finish` flushes the encoders, completes the
// file and renames it onto the target; `abandon` (and the destructor, when
// `finish` has not succeeded) removes the temporary file, so a failed run
// never leaves a file that looks finished.
//
// Pictures are converted on the caller's threads, several at once:
// `VideoPicture::fromImage` turns a 4:3 picture into a full output frame,
// the picture at its place and black around it: in yuv420p (Y 16, Cb Cr
// 128) with the BT.709 matrix in limited range, as the stream is tagged, or
// for FFV1 as the pixels are (bgr0). `writePicture`
// then takes the pictures in presentation order; frame n is shown at n / fps.
// Sound arrives as 16-bit interleaved stereo at 44100 Hz through
// `writeSound`, in order, as much or as little at a time as the caller has.
//
// Every call that can fail returns false with one line in `error`. Not
// thread-safe, except that pictures may be made on any thread, and that
// sound may be written on one thread while pictures are on another.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/gfx/device.h"

enum class VideoCodec { H264, Av1, Ffv1 };
enum class SoundCodec { Aac, Opus, Flac };

// The names users of FFmpeg know them by ("h264", "av1", "ffv1"; "aac",
// "opus", "flac"), and back (nothing for an unknown name).
const char* codecName(VideoCodec codec);
const char* codecName(SoundCodec codec);
std::optional<VideoCodec> videoCodecNamed(const std::string& name);
std::optional<SoundCodec> soundCodecNamed(const std::string& name);

// The sound that goes with a video codec unless another is asked for:
// AAC with H.264 in MP4, FLAC with FFV1, Opus otherwise.
SoundCodec defaultSoundCodec(VideoCodec codec, bool matroska);

// Why the container (Matroska or MP4) cannot hold the pair, or why the
// pair is not one this writer makes; nothing when it can.
std::optional<std::string> refusedCombination(bool matroska, VideoCodec video, SoundCodec sound);

// Quality and speed settings: CRF 0 to 51 and x264's preset names for
// H.264; CRF 0 to 63 and SVT-AV1's presets 0 (slowest) to 13 for AV1; FFV1
// takes neither.
inline constexpr int kDefaultH264Crf = 18;
inline constexpr int kDefaultAv1Crf = 30;
inline constexpr int kDefaultAv1Preset = 8;
inline constexpr int kMaxAv1Crf = 63;
inline constexpr int kMaxAv1Preset = 13;

struct VideoSettings {
  std::string path;       // the target; its extension chose the format
  bool matroska = false;  // false: MP4
  int width = 640;        // even
  int height = 480;       // even
  int fpsNum = 60;        // frame rate fpsNum / fpsDen
  int fpsDen = 1;
  VideoCodec codec = VideoCodec::H264;
  int crf = kDefaultH264Crf;
  std::string preset = "medium";  // H.264: a name; AV1: "0" to "13"
  // AV1: SVT-AV1's threads (0: one per core), which change its memory but
  // not its bytes. The other encoders' are fixed.
  int encoderThreads = 0;
  bool sound = true;
  SoundCodec soundCodec = SoundCodec::Aac;
  int soundBitRate = 192000;  // AAC and Opus
};

// How a codec's pictures are laid out: yuv420p, or the pictures' bgr0.
enum class PictureFormat { Yuv420, Rgb };
PictureFormat pictureFormatFor(VideoCodec codec);

// What an encoder keeps of its own (frames in its threads and lookahead),
// in bytes, at this size: an estimate, for the capture's memory budget.
int64_t encoderMemoryEstimate(const VideoSettings& settings);

// AV1: the most encoder threads, up to `cores` (0: one per core the machine
// has) and to the most whose memory was measured, whose estimate fits in
// `bytes` (at least 1).
int av1ThreadsWithin(const VideoSettings& settings, int64_t bytes, int cores = 0);

// The colour converter of one thread (opaque), made on first use.
struct VideoConverter;
struct VideoConverterDeleter {
  void operator()(VideoConverter* converter) const;
};
using VideoConverterSlot = std::unique_ptr<VideoConverter, VideoConverterDeleter>;

// The buffers of the output frames of one size and format, shared by the
// threads that make the frames: a frame freed (on the encoder's thread)
// gives its buffer to the next one made, so that no frame's memory is
// mapped and cleared afresh. It holds as many as were ever in use at once.
class VideoFramePool {
 public:
  VideoFramePool(int width, int height, PictureFormat format);
  ~VideoFramePool();  // buffers still in frames go when the frames do
  VideoFramePool(const VideoFramePool&) = delete;
  VideoFramePool& operator=(const VideoFramePool&) = delete;
  PictureFormat format() const { return format_; }

 private:
  friend class VideoPicture;
  int width_, height_;
  PictureFormat format_;
  int linesize_[3] = {};  // per plane (one for bgr0)
  void* pool_ = nullptr;  // AVBufferPool
};

// One converted output frame.
class VideoPicture {
 public:
  ~VideoPicture();
  VideoPicture(const VideoPicture&) = delete;
  VideoPicture& operator=(const VideoPicture&) = delete;

  // `picture` goes at (x, y) of a width x height frame (x, y, width and
  // height even; the picture inside the frame), in a buffer from `pool`
  // when it has frames of that size and format. Null when out of memory.
  static std::unique_ptr<VideoPicture> fromImage(const gfx::Image& picture, int x, int y, int width,
                                                 int height, VideoConverterSlot& converter,
                                                 PictureFormat format = PictureFormat::Yuv420,
                                                 VideoFramePool* pool = nullptr);

 private:
  friend class VideoWriter;
  VideoPicture() = default;
  void* frame_ = nullptr;  // AVFrame
};

// Seconds spent in the writer's calls, on the caller's thread.
struct VideoWriterTimes {
  double video = 0;     // handing pictures to the video encoder, taking its packets
  double videoMux = 0;  // writing them into the file
  double sound = 0;     // converting and encoding the sound
  double soundMux = 0;  // writing it into the file
};

class VideoWriter {
 public:
  static std::unique_ptr<VideoWriter> open(const VideoSettings& settings, std::string* error);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  bool writePicture(VideoPicture& picture, std::string* error);
  bool writeSound(const int16_t* samples, size_t frames, std::string* error);
  bool finish(std::string* error);
  void abandon();

  // What fromImage must make for this writer's codec.
  PictureFormat pictureFormat() const;
  int64_t picturesWritten() const;
  const VideoWriterTimes& times() const;
  // Empty while the file has no name (see OutputFile).
  std::string temporaryPath() const;

 private:
  struct Impl;
  explicit VideoWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};
