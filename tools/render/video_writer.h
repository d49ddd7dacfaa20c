// The capture's video file: H.264 (yuv420p) and, optionally, AAC sound, in
// MP4 or Matroska, through FFmpeg's libraries.
//
// VideoWriter::open writes into a temporary file beside the target (an
// OutputFile, output_file.h); `finish` flushes the encoders, completes the
// file and renames it onto the target; `abandon` (and the destructor, when
// `finish` has not succeeded) removes the temporary file, so a failed run
// never leaves a file that looks finished.
//
// Pictures are converted on the caller's threads, several at once:
// `VideoPicture::fromImage` turns a 4:3 picture into a full output frame,
// the picture at its place and black (Y 16, Cb Cr 128) around it, with the
// BT.709 matrix in limited range, as the stream is tagged. `writePicture`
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
#include <string>

#include "platform/gfx/device.h"

struct VideoSettings {
  std::string path;       // the target; its extension chose the format
  bool matroska = false;  // false: MP4
  int width = 640;        // even
  int height = 480;       // even
  int fpsNum = 60;        // frame rate fpsNum / fpsDen
  int fpsDen = 1;
  int crf = 18;
  std::string preset = "medium";
  bool sound = true;
  int soundBitRate = 192000;
};

// The colour converter of one thread (opaque), made on first use.
struct VideoConverter;
struct VideoConverterDeleter {
  void operator()(VideoConverter* converter) const;
};
using VideoConverterSlot = std::unique_ptr<VideoConverter, VideoConverterDeleter>;

// One converted output frame.
class VideoPicture {
 public:
  ~VideoPicture();
  VideoPicture(const VideoPicture&) = delete;
  VideoPicture& operator=(const VideoPicture&) = delete;

  // `picture` goes at (x, y) of a width x height frame (x, y, width and
  // height even; the picture inside the frame). Null when out of memory.
  static std::unique_ptr<VideoPicture> fromImage(const gfx::Image& picture, int x, int y, int width,
                                                 int height, VideoConverterSlot& converter);

 private:
  friend class VideoWriter;
  VideoPicture() = default;
  void* frame_ = nullptr;  // AVFrame
};

// Seconds spent in the writer's calls, on the caller's thread.
struct VideoWriterTimes {
  double video = 0;     // handing pictures to the H.264 encoder, taking its packets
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

  int64_t picturesWritten() const;
  const VideoWriterTimes& times() const;
  // Empty while the file has no name (see OutputFile).
  std::string temporaryPath() const;

 private:
  struct Impl;
  explicit VideoWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};
