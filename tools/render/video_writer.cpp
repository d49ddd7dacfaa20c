#include "video_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "output_file.h"

namespace {

constexpr int kSampleRate = 44100;
constexpr int kBlackY = 16;  // limited range
constexpr int kBlackC = 128;
// Every encoder's thread count: fixed, so that the same settings give the
// same bytes on any machine (x264 and FFV1 cut their work by it).
constexpr int kEncoderThreads = 16;
// What each encoder keeps, per pixel of the frame (encoderMemoryEstimate):
// a capture's peak resident size less what the rest of it holds, at 1080p
// and 4K (bench/capture_memory.sh), rounded up.
constexpr int64_t kH264BytesPerPixel = 260;
constexpr int64_t kFfv1BytesPerPixel = 200;
// SVT-AV1 (with the settings below: no lookahead; from preset 10 on,
// groups of 8 pictures) sizes its picture buffers by steps of its thread
// count (lp), not in proportion, and by its preset: the slower presets keep
// more of each picture in flight (references, search data), preset 0 over
// three times what preset 8 keeps. What it keeps per pixel of the frame, by
// preset class (from its slowest preset on) and thread step (the most
// threads of each; fewer never cost more): the larger of 1080p's and 4K's
// peak resident size less the process without the encoder
// (bench/av1_memory.sh; -x hierarchical-levels=3 for presets 10 to 13), a
// twentieth more, rounded up. Every preset it accepts (0 to 13) is in a
// class, whose figure is its slowest preset's (slower presets never keep
// less). Presets 0 to 3, too slow to measure long, were measured at 1080p
// on 48 frames with 5 and 15 threads, given a tenth more again, and their
// fewer threads take 5's figure.
constexpr int kAv1StepThreads[] = {1, 2, 5, 10, 15};
struct Av1PresetMemory {
  int slowest;                                        // the class's first preset
  int64_t bytesPerPixel[std::size(kAv1StepThreads)];  // at each step
};
constexpr Av1PresetMemory kAv1Memory[] = {
    {0, {555, 555, 555, 2510, 2510}}, {4, {175, 340, 400, 775, 1420}},
    {6, {135, 235, 260, 500, 860}},   {8, {130, 215, 260, 465, 690}},
    {10, {100, 120, 150, 270, 485}},  {12, {90, 110, 140, 240, 420}},
};
// From this preset on SVT-AV1 codes groups of 8 pictures (3 levels of
// prediction), not its 16: they keep a third less in flight, so that the
// default budget holds twice the threads (10, not 5), for files 2 to 3 %
// larger at the same PSNR. At the slower presets, where the budget holds
// no more threads that way, the groups of 16 stay: at the same threads
// they encode a sixth faster.
constexpr int kAv1ShortGroupsFrom = 10;
// And what each of its threads keeps whatever the size (its stack and heap
// arena): a 1080p capture's peak holds 8 to 13 MB a thread more than the
// pictures above and the capture's own shares (with 10 and 15 threads).
constexpr int64_t kAv1BytesPerThread = int64_t{13} << 20;

// `preset` ("0" to "13") as a number; anything else is 0, the slowest,
// which keeps the most.
int av1PresetNumber(const std::string& preset) {
  int value = 0;
  const char* end = preset.data() + preset.size();
  const auto [ptr, ec] = std::from_chars(preset.data(), end, value);
  return ec != std::errc() || ptr != end || value < 0 ? 0 : value;
}

const Av1PresetMemory& av1MemoryOf(const std::string& preset) {
  const int value = av1PresetNumber(preset);
  const Av1PresetMemory* row = &kAv1Memory[0];
  for (const Av1PresetMemory& r : kAv1Memory) {
    if (value >= r.slowest) row = &r;
  }
  return *row;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

const char* codecName(VideoCodec codec) {
  switch (codec) {
    case VideoCodec::H264:
      return "h264";
    case VideoCodec::Av1:
      return "av1";
    case VideoCodec::Ffv1:
      return "ffv1";
  }
  return "";
}

const char* codecName(SoundCodec codec) {
  switch (codec) {
    case SoundCodec::Aac:
      return "aac";
    case SoundCodec::Opus:
      return "opus";
    case SoundCodec::Flac:
      return "flac";
  }
  return "";
}

std::optional<VideoCodec> videoCodecNamed(const std::string& name) {
  for (VideoCodec c : {VideoCodec::H264, VideoCodec::Av1, VideoCodec::Ffv1}) {
    if (name == codecName(c)) return c;
  }
  return std::nullopt;
}

std::optional<SoundCodec> soundCodecNamed(const std::string& name) {
  for (SoundCodec c : {SoundCodec::Aac, SoundCodec::Opus, SoundCodec::Flac}) {
    if (name == codecName(c)) return c;
  }
  return std::nullopt;
}

std::optional<std::string> refusedCombination(bool matroska, VideoCodec video, SoundCodec sound) {
  if (video == VideoCodec::Ffv1 && !matroska) {
    return std::string("ffv1 is written in Matroska (.mkv), not MP4");
  }
  if ((video == VideoCodec::Ffv1) != (sound == SoundCodec::Flac)) {
    return video == VideoCodec::Ffv1
               ? "ffv1 goes with flac sound, not " + std::string(codecName(sound))
               : std::string("flac sound goes with ffv1 only");
  }
  // This FFmpeg's Matroska muxer marks the encoder's priming (CodecDelay)
  // for Opus only: AAC's would be heard, and the pictures start late.
  if (matroska && sound == SoundCodec::Aac) {
    return std::string("aac sound in Matroska would start 23 ms late: use opus, or .mp4");
  }
  return std::nullopt;
}

SoundCodec defaultSoundCodec(VideoCodec codec, bool matroska) {
  if (codec == VideoCodec::Ffv1) return SoundCodec::Flac;
  return codec == VideoCodec::H264 && !matroska ? SoundCodec::Aac : SoundCodec::Opus;
}

PictureFormat pictureFormatFor(VideoCodec codec) {
  return codec == VideoCodec::Ffv1 ? PictureFormat::Rgb : PictureFormat::Yuv420;
}

int64_t encoderMemoryEstimate(const VideoSettings& settings) {
  const int64_t pixels = int64_t{settings.width} * settings.height;
  switch (settings.codec) {
    case VideoCodec::H264:
      // Frames in the lookahead and the frame threads with their
      // half-size planes, motion vectors and padding.
      return pixels * kH264BytesPerPixel;
    case VideoCodec::Av1: {
      // SVT-AV1's picture buffers, by its preset and the step its threads
      // are in (beyond the last measured, the last).
      const int threads = settings.encoderThreads > 0
                              ? settings.encoderThreads
                              : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
      const Av1PresetMemory& row = av1MemoryOf(settings.preset);
      size_t step = 0;
      while (step + 1 < std::size(kAv1StepThreads) && threads > kAv1StepThreads[step]) ++step;
      return pixels * row.bytesPerPixel[step] + kAv1StepThreads[step] * kAv1BytesPerThread;
    }
    case VideoCodec::Ffv1:
      // A frame for each thread and the slices' contexts.
      return pixels * kFfv1BytesPerPixel;
  }
  return 0;
}

int av1ThreadsWithin(const VideoSettings& settings, int64_t bytes, int cores) {
  if (cores <= 0) cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // The most threads of the largest step that fits; more threads than the
  // last step measured are not given (their memory is not known).
  VideoSettings s = settings;
  for (auto step = std::rbegin(kAv1StepThreads); step != std::rend(kAv1StepThreads); ++step) {
    s.encoderThreads = std::min(cores, *step);
    if (encoderMemoryEstimate(s) <= bytes) return s.encoderThreads;
  }
  return 1;
}

struct VideoConverter {
  SwsContext* sws = nullptr;
  int width = 0;
  int height = 0;
};

void VideoConverterDeleter::operator()(VideoConverter* converter) const {
  if (!converter) return;
  sws_freeContext(converter->sws);
  delete converter;
}

VideoFramePool::VideoFramePool(int width, int height, PictureFormat format)
    : width_(width), height_(height), format_(format) {
  // Rows aligned as FFmpeg aligns its own frames' (the encoders' SIMD reads
  // whole aligned blocks).
  const auto aligned = [](int bytes) { return (bytes + 63) & ~63; };
  size_t bytes = 0;
  if (format == PictureFormat::Rgb) {
    linesize_[0] = aligned(width * 4);
    bytes = static_cast<size_t>(linesize_[0]) * height;
  } else {
    linesize_[0] = aligned(width);
    linesize_[1] = linesize_[2] = aligned(width / 2);
    bytes = static_cast<size_t>(linesize_[0]) * height +
            2 * static_cast<size_t>(linesize_[1]) * (height / 2);
  }
  // Cleared once, when made: even the padding past the last row, which
  // no frame writes, never holds bytes left as they were allocated.
  pool_ = av_buffer_pool_init(bytes + AV_INPUT_BUFFER_PADDING_SIZE, av_buffer_allocz);
}

VideoFramePool::~VideoFramePool() {
  AVBufferPool* pool = static_cast<AVBufferPool*>(pool_);
  av_buffer_pool_uninit(&pool);
}

namespace {

// A frame of that size and format with a buffer of its own, from a frame
// pool's `buffers` (its planes laid out by the pool's `linesize`) when
// given; its bytes are as they were left (the caller writes them all). Null
// when out of memory.
AVFrame* newFrame(int width, int height, AVPixelFormat format, bool rgb, AVBufferPool* buffers,
                  const int* linesize) {
  AVFrame* frame = av_frame_alloc();
  if (!frame) return nullptr;
  frame->format = format;
  frame->width = width;
  frame->height = height;
  if (!buffers) {
    if (av_frame_get_buffer(frame, 0) < 0) av_frame_free(&frame);
    return frame;
  }
  frame->buf[0] = av_buffer_pool_get(buffers);
  if (!frame->buf[0]) {
    av_frame_free(&frame);
    return nullptr;
  }
  uint8_t* data = frame->buf[0]->data;
  frame->data[0] = data;
  frame->linesize[0] = linesize[0];
  if (!rgb) {
    frame->data[1] = data + static_cast<size_t>(linesize[0]) * height;
    frame->data[2] = frame->data[1] + static_cast<size_t>(linesize[1]) * (height / 2);
    frame->linesize[1] = linesize[1];
    frame->linesize[2] = linesize[2];
  }
  frame->extended_data = frame->data;
  return frame;
}

}  // namespace

VideoPicture::~VideoPicture() {
  AVFrame* frame = static_cast<AVFrame*>(frame_);
  av_frame_free(&frame);
}

std::unique_ptr<VideoPicture> VideoPicture::fromImage(const gfx::Image& picture, int x, int y,
                                                      int width, int height,
                                                      VideoConverterSlot& converter,
                                                      PictureFormat format, VideoFramePool* pool) {
  if (pool && (pool->width_ != width || pool->height_ != height || pool->format_ != format)) {
    pool = nullptr;
  }
  const auto make = [&](AVPixelFormat pixels) {
    return newFrame(width, height, pixels, format == PictureFormat::Rgb,
                    pool ? static_cast<AVBufferPool*>(pool->pool_) : nullptr,
                    pool ? pool->linesize_ : nullptr);
  };
  if (format == PictureFormat::Rgb) {
    // 0x00RRGGBB words: the bytes B, G, R, 0 in memory, as they are.
    AVFrame* frame = make(AV_PIX_FMT_BGR0);
    if (!frame) return nullptr;
    std::unique_ptr<VideoPicture> out(new VideoPicture);
    out->frame_ = frame;
    std::memset(frame->data[0], 0, static_cast<size_t>(frame->linesize[0]) * height);
    for (int row = 0; row < picture.height; ++row) {
      std::memcpy(frame->data[0] + static_cast<ptrdiff_t>(y + row) * frame->linesize[0] + x * 4,
                  picture.pixels.data() + static_cast<size_t>(row) * picture.width,
                  static_cast<size_t>(picture.width) * 4);
    }
    return out;
  }
  if (!converter || converter->width != picture.width || converter->height != picture.height) {
    converter.reset(new VideoConverter);
    converter->width = picture.width;
    converter->height = picture.height;
    // 0x00RRGGBB words are the bytes B, G, R, 0 in memory.
    converter->sws = sws_getContext(picture.width, picture.height, AV_PIX_FMT_BGR0, picture.width,
                                    picture.height, AV_PIX_FMT_YUV420P,
                                    SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!converter->sws) return nullptr;
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(converter->sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  }
  AVFrame* frame = make(AV_PIX_FMT_YUV420P);
  if (!frame) return nullptr;
  std::unique_ptr<VideoPicture> out(new VideoPicture);
  out->frame_ = frame;

  // Black everywhere, the padding at the end of each row too, so that the
  // encoder never sees bytes left as they were allocated.
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? height : height / 2;
    std::memset(frame->data[plane], plane == 0 ? kBlackY : kBlackC,
                static_cast<size_t>(frame->linesize[plane]) * static_cast<size_t>(rows));
  }
  uint8_t* dst[4] = {
      frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0] + x,
      frame->data[1] + static_cast<ptrdiff_t>(y / 2) * frame->linesize[1] + x / 2,
      frame->data[2] + static_cast<ptrdiff_t>(y / 2) * frame->linesize[2] + x / 2,
      nullptr,
  };
  const uint8_t* src[4] = {reinterpret_cast<const uint8_t*>(picture.pixels.data()), nullptr,
                           nullptr, nullptr};
  const int srcStride[4] = {picture.width * 4, 0, 0, 0};
  sws_scale(converter->sws, src, srcStride, 0, picture.height, dst, frame->linesize);
  return out;
}

struct VideoWriter::Impl {
  VideoSettings settings;
  OutputFile file;
  std::string ioError;  // the file's first failed write
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVStream* videoStream = nullptr;
  AVCodecContext* sound = nullptr;
  AVStream* soundStream = nullptr;
  SwrContext* resampler = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* soundFrame = nullptr;
  AVPacket* packet = nullptr;       // the pictures'
  AVPacket* soundPacket = nullptr;  // the sound's
  std::mutex muxing;                // the file, written from both
  int64_t videoPts = 0;
  int64_t soundPts = 0;
  bool fileOpen = false;
  bool finished = false;
  std::vector<uint8_t> converted;  // the sound in the encoder's format and rate
  VideoWriterTimes times;

  ~Impl() {
    if (format && fileOpen) freeIo(format->pb);
    avformat_free_context(format);
    avcodec_free_context(&video);
    avcodec_free_context(&sound);
    swr_free(&resampler);
    if (fifo) av_audio_fifo_free(fifo);
    av_frame_free(&soundFrame);
    av_packet_free(&packet);
    av_packet_free(&soundPacket);
    // The file, unless committed, goes with `file`.
  }

  // --- The output file: FFmpeg writes it through the OutputFile's
  // descriptor; the MP4 muxer's second pass (the index moved to the front)
  // reads it back through the same descriptor, never by name.

  static int writeOut(void* opaque, uint8_t* data, int size) {
    Impl& w = *static_cast<Impl*>(opaque);
    std::string why;
    if (w.file.write(data, static_cast<size_t>(size), &why)) return size;
    if (w.ioError.empty()) w.ioError = why;
    return AVERROR(EIO);
  }

  // Where `offset` from `whence` lies in the file of `fd`, `position` being
  // the current place; AVSEEK_SIZE asks for the size.
  static int64_t seekIn(int fd, int64_t position, int64_t offset, int whence) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return AVERROR(errno);
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return st.st_size;
      case SEEK_SET:
        return offset;
      case SEEK_CUR:
        return position + offset;
      case SEEK_END:
        return st.st_size + offset;
      default:
        return AVERROR(EINVAL);
    }
  }

  static int64_t seekOut(void* opaque, int64_t offset, int whence) {
    Impl& w = *static_cast<Impl*>(opaque);
    const int64_t current = lseek(w.file.fd(), 0, SEEK_CUR);
    const int64_t to = seekIn(w.file.fd(), current, offset, whence);
    if (to < 0 || (whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) return to;
    return lseek(w.file.fd(), to, SEEK_SET) < 0 ? AVERROR(errno) : to;
  }

  struct Reader {
    int fd;
    int64_t position;
  };

  static int readIn(void* opaque, uint8_t* data, int size) {
    Reader& r = *static_cast<Reader*>(opaque);
    ssize_t n;
    do {
      n = pread(r.fd, data, static_cast<size_t>(size), r.position);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return AVERROR(errno);
    if (n == 0) return AVERROR_EOF;
    r.position += n;
    return static_cast<int>(n);
  }

  static int64_t seekReader(void* opaque, int64_t offset, int whence) {
    Reader& r = *static_cast<Reader*>(opaque);
    const int64_t to = seekIn(r.fd, r.position, offset, whence);
    if (to >= 0 && (whence & ~AVSEEK_FORCE) != AVSEEK_SIZE) r.position = to;
    return to;
  }

  static constexpr int kIoBufferBytes = 1 << 16;

  // The muxer asks to open its own file again for reading: the descriptor
  // it writes through. Anything else is refused.
  static int openForMuxer(AVFormatContext* s, AVIOContext** pb, const char* url, int flags,
                          AVDictionary**) {
    Impl& w = *static_cast<Impl*>(s->opaque);
    if ((flags & AVIO_FLAG_WRITE) != 0 || !url || !s->url || std::strcmp(url, s->url) != 0) {
      return AVERROR(EPERM);
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    auto* reader = new Reader{w.file.fd(), 0};
    *pb = buffer
              ? avio_alloc_context(buffer, kIoBufferBytes, 0, reader, readIn, nullptr, seekReader)
              : nullptr;
    if (!*pb) {
      av_free(buffer);
      delete reader;
      return AVERROR(ENOMEM);
    }
    return 0;
  }

  static int closeForMuxer(AVFormatContext*, AVIOContext* pb) {
    delete static_cast<Reader*>(pb->opaque);
    freeIo(pb);
    return 0;
  }

  static void freeIo(AVIOContext*& pb) {
    if (!pb) return;
    av_freep(&pb->buffer);
    avio_context_free(&pb);
  }

  bool openOutput(std::string* error) {
    if (!file.open(settings.path, error)) return false;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    format->pb =
        buffer ? avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, writeOut, seekOut)
               : nullptr;
    if (!format->pb) {
      av_free(buffer);
      return fail(error, "out of memory");
    }
    format->opaque = this;
    format->io_open = openForMuxer;
    format->io_close2 = closeForMuxer;
    fileOpen = true;
    return true;
  }

  // After the trailer: the last bytes out, then the file renamed onto the target.
  bool closeOutput(std::string* error) {
    avio_flush(format->pb);
    if (ioFailed(error)) return false;
    freeIo(format->pb);
    fileOpen = false;
    if (!file.commit(error)) return false;
    finished = true;
    return true;
  }

  bool fail(std::string* error, const std::string& what) {
    if (error) *error = settings.path + ": " + what;
    return false;
  }

  // With `muxing` held.
  bool ioFailed(std::string* error) {
    if (!ioError.empty()) {
      if (error) *error = ioError;
      return true;
    }
    if (format && format->pb && format->pb->error < 0) {
      return !fail(error, "cannot write: " + avError(format->pb->error));
    }
    return false;
  }

  // Sends a frame (null: flush) and writes every packet the encoder gives.
  bool encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame, std::string* error) {
    double& spent = codec == video ? times.video : times.sound;
    AVPacket* packet = codec == video ? this->packet : soundPacket;
    double start = now();
    int status = avcodec_send_frame(codec, frame);
    if (status < 0) return fail(error, "encoder failed: " + avError(status));
    for (;;) {
      status = avcodec_receive_packet(codec, packet);
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
      if (status < 0) return fail(error, "encoder failed: " + avError(status));
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      if (codec == sound && settings.matroska && sound->initial_padding > 0) {
        // The encoder stamps its priming before 0. Matroska holds no time
        // before 0: its CodecDelay (written for Opus) says how much of the
        // start to drop, and the blocks are stamped that much later, so
        // that the first sound heard and the first picture are both at 0.
        const int64_t delay = av_rescale_q(sound->initial_padding,
                                           AVRational{1, sound->sample_rate}, stream->time_base);
        if (packet->pts != AV_NOPTS_VALUE) packet->pts += delay;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts += delay;
      }
      packet->stream_index = stream->index;
      const double muxStart = now();
      spent += muxStart - start;
      std::lock_guard lock(muxing);
      status = av_interleaved_write_frame(format, packet);
      start = now();
      (codec == video ? times.videoMux : times.soundMux) += start - muxStart;
      if (ioFailed(error)) return false;
      if (status < 0) return fail(error, "cannot write: " + avError(status));
    }
    spent += now() - start;
    return true;
  }

  // Opens the video encoder the settings name into `video`; false with the
  // reason in `why`.
  bool openVideoEncoder(std::string* why);
  // Opens the sound encoder, its resampler from 16-bit stereo at 44100 Hz,
  // its queue and its frame.
  bool openSoundEncoder(std::string* why);

  // Converts `count` frames of 16-bit stereo at 44100 Hz (null: what the
  // resampler still holds) into the queue, in the encoder's format and rate.
  bool convertSound(const uint8_t** in, int count, std::string* error) {
    const int room = swr_get_out_samples(resampler, count);
    if (room < 0) return fail(error, "cannot convert the sound");
    if (room == 0) return true;
    const int size = av_samples_get_buffer_size(nullptr, 2, room, sound->sample_fmt, 1);
    if (size < 0) return fail(error, "cannot convert the sound");
    converted.resize(static_cast<size_t>(size));
    uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
    av_samples_fill_arrays(planes, nullptr, converted.data(), 2, room, sound->sample_fmt, 1);
    const int got = swr_convert(resampler, planes, room, in, count);
    if (got < 0) return fail(error, "cannot convert the sound");
    if (av_audio_fifo_write(fifo, reinterpret_cast<void**>(planes), got) != got) {
      return fail(error, "out of memory");
    }
    return true;
  }

  // Encodes whole frames of sound from the queue; with `all`, the rest too.
  bool drainSound(bool all, std::string* error) {
    const int frameSize = sound->frame_size > 0 ? sound->frame_size : 1024;
    while (av_audio_fifo_size(fifo) >= frameSize || (all && av_audio_fifo_size(fifo) > 0)) {
      const int n = std::min(frameSize, av_audio_fifo_size(fifo));
      AVFrame* frame = soundFrame;
      if (av_frame_make_writable(frame) < 0) return fail(error, "out of memory");
      frame->nb_samples = n;
      if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), n) != n) {
        return fail(error, "sound queue failed");
      }
      frame->pts = soundPts;
      soundPts += n;
      if (!encode(sound, soundStream, frame, error)) return false;
    }
    return true;
  }
};

VideoWriter::VideoWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

VideoWriter::~VideoWriter() = default;

namespace {

void tagBt709(AVCodecContext* codec) {
  codec->pix_fmt = AV_PIX_FMT_YUV420P;
  codec->color_range = AVCOL_RANGE_MPEG;
  codec->color_primaries = AVCOL_PRI_BT709;
  codec->color_trc = AVCOL_TRC_BT709;
  codec->colorspace = AVCOL_SPC_BT709;
}

}  // namespace

std::unique_ptr<VideoWriter> VideoWriter::open(const VideoSettings& settings, std::string* error) {
  auto impl = std::make_unique<Impl>();
  Impl& w = *impl;
  w.settings = settings;
  const auto fail = [&](const std::string& what) -> std::unique_ptr<VideoWriter> {
    w.fail(error, what);
    return nullptr;
  };
  // Without sound only the container is checked.
  const SoundCodec sound =
      settings.sound ? settings.soundCodec : defaultSoundCodec(settings.codec, settings.matroska);
  if (const std::optional<std::string> why =
          refusedCombination(settings.matroska, settings.codec, sound)) {
    return fail(*why);
  }
  av_log_set_level(AV_LOG_QUIET);

  int status = avformat_alloc_output_context2(
      &w.format, nullptr, settings.matroska ? "matroska" : "mp4", settings.path.c_str());
  if (status < 0 || !w.format) return fail("no muxer: " + avError(status));
  // No date, random identifier or library version in the file.
  w.format->flags |= AVFMT_FLAG_BITEXACT;
  // Packets leave in timestamp order only once every stream has one waiting,
  // never earlier because one stream ran ahead: which thread's packets came
  // first must not change the file.
  w.format->max_interleave_delta = 0;
  w.packet = av_packet_alloc();
  w.soundPacket = av_packet_alloc();
  if (!w.packet || !w.soundPacket) return fail("out of memory");

  std::string why;
  if (!w.openVideoEncoder(&why)) return fail(why);
  w.videoStream = avformat_new_stream(w.format, nullptr);
  if (!w.videoStream) return fail("out of memory");
  w.videoStream->time_base = w.video->time_base;
  w.videoStream->avg_frame_rate = w.video->framerate;
  avcodec_parameters_from_context(w.videoStream->codecpar, w.video);

  if (settings.sound) {
    if (!w.openSoundEncoder(&why)) return fail(why);
    w.soundStream = avformat_new_stream(w.format, nullptr);
    if (!w.soundStream) return fail("out of memory");
    w.soundStream->time_base = w.sound->time_base;
    avcodec_parameters_from_context(w.soundStream->codecpar, w.sound);
  }

  if (!w.openOutput(error)) return nullptr;
  AVDictionary* options = nullptr;
  // MP4: the index at the front, so that players start before the end arrives.
  if (!settings.matroska) av_dict_set(&options, "movflags", "+faststart", 0);
  status = avformat_write_header(w.format, &options);
  av_dict_free(&options);
  if (w.ioFailed(error)) return nullptr;
  if (status < 0) return fail("cannot write: " + avError(status));
  return std::unique_ptr<VideoWriter>(new VideoWriter(std::move(impl)));
}

bool VideoWriter::Impl::openVideoEncoder(std::string* why) {
  Impl& w = *this;
  const VideoSettings& settings = w.settings;
  static const char* const kEncoders[] = {"libx264", "libsvtav1", "ffv1"};
  static const char* const kNames[] = {"H.264", "AV1", "FFV1"};
  const auto index = static_cast<size_t>(settings.codec);
  const AVCodec* codec = avcodec_find_encoder_by_name(kEncoders[index]);
  if (!codec) {
    *why =
        std::string("this FFmpeg has no ") + kNames[index] + " encoder (" + kEncoders[index] + ")";
    return false;
  }
  AVCodecContext* c = w.video = avcodec_alloc_context3(codec);
  if (!c) {
    *why = "out of memory";
    return false;
  }
  c->width = settings.width;
  c->height = settings.height;
  c->time_base = AVRational{settings.fpsDen, settings.fpsNum};
  c->framerate = AVRational{settings.fpsNum, settings.fpsDen};
  c->flags |= AV_CODEC_FLAG_BITEXACT;
  if (w.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  switch (settings.codec) {
    case VideoCodec::H264:
      tagBt709(c);
      c->thread_count = kEncoderThreads;
      av_opt_set(c->priv_data, "preset", settings.preset.c_str(), 0);
      av_opt_set(c->priv_data, "crf", std::to_string(settings.crf).c_str(), 0);
      // This x264's macroblock tree, with B-frames, reads memory it has not
      // written: its bytes then change with what the heap held before (with
      // the thread timing of everything else in the process). Without it
      // the same pictures give the same bytes.
      av_opt_set_int(c->priv_data, "mbtree", 0, 0);
      break;
    case VideoCodec::Av1:
      tagBt709(c);
      // A key frame every five seconds or so, for seeking.
      c->gop_size = std::max(1, 5 * settings.fpsNum / settings.fpsDen);
      av_opt_set(c->priv_data, "preset", settings.preset.c_str(), 0);
      av_opt_set_int(c->priv_data, "crf", settings.crf, 0);
      {
        // SVT-AV1's threads change its memory, not its bytes. Its lookahead
        // holds a fifth of its memory (at 5 threads) and gains nothing
        // measurable here: the same PSNR against the master, 1 % larger.
        std::string params = "lookahead=0";
        if (av1PresetNumber(settings.preset) >= kAv1ShortGroupsFrom) {
          params += ":hierarchical-levels=3";
        }
        if (settings.encoderThreads > 0) params += ":lp=" + std::to_string(settings.encoderThreads);
        av_opt_set(c->priv_data, "svtav1-params", params.c_str(), 0);
      }
      break;
    case VideoCodec::Ffv1:
      c->pix_fmt = AV_PIX_FMT_BGR0;
      c->thread_count = kEncoderThreads;
      c->gop_size = 1;  // every frame stands alone: a master is cut anywhere
      av_opt_set_int(c->priv_data, "level", 3, 0);  // slices, coded in parallel
      av_opt_set_int(c->priv_data, "slicecrc", 1, 0);
      av_opt_set_int(c->priv_data, "context", 1, 0);
      c->slices = settings.width >= 1280 ? 16 : 4;
      break;
  }
  const int status = avcodec_open2(c, codec, nullptr);
  if (status < 0) {
    *why = std::string("cannot open the ") + kNames[index] + " encoder: " + avError(status);
    return false;
  }
  return true;
}

bool VideoWriter::Impl::openSoundEncoder(std::string* why) {
  Impl& w = *this;
  const VideoSettings& settings = w.settings;
  static const char* const kEncoders[] = {"aac", "libopus", "flac"};
  static const char* const kNames[] = {"AAC", "Opus", "FLAC"};
  const auto index = static_cast<size_t>(settings.soundCodec);
  const AVCodec* codec = avcodec_find_encoder_by_name(kEncoders[index]);
  if (!codec) {
    *why =
        std::string("this FFmpeg has no ") + kNames[index] + " encoder (" + kEncoders[index] + ")";
    return false;
  }
  AVCodecContext* c = w.sound = avcodec_alloc_context3(codec);
  if (!c) {
    *why = "out of memory";
    return false;
  }
  switch (settings.soundCodec) {
    case SoundCodec::Aac:
      c->sample_fmt = AV_SAMPLE_FMT_FLTP;
      c->sample_rate = kSampleRate;
      c->bit_rate = settings.soundBitRate;
      break;
    case SoundCodec::Opus:
      // Opus runs at 48000 Hz; the resampler takes the music there.
      c->sample_fmt = AV_SAMPLE_FMT_S16;
      c->sample_rate = 48000;
      c->bit_rate = settings.soundBitRate;
      break;
    case SoundCodec::Flac:
      c->sample_fmt = AV_SAMPLE_FMT_S16;
      c->sample_rate = kSampleRate;
      break;
  }
  av_channel_layout_default(&c->ch_layout, 2);
  c->time_base = AVRational{1, c->sample_rate};
  c->flags |= AV_CODEC_FLAG_BITEXACT;
  if (w.format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int status = avcodec_open2(c, codec, nullptr);
  if (status < 0) {
    *why = std::string("cannot open the ") + kNames[index] + " encoder: " + avError(status);
    return false;
  }

  AVChannelLayout stereo;
  av_channel_layout_default(&stereo, 2);
  status = swr_alloc_set_opts2(&w.resampler, &stereo, c->sample_fmt, c->sample_rate, &stereo,
                               AV_SAMPLE_FMT_S16, kSampleRate, 0, nullptr);
  if (status < 0 || swr_init(w.resampler) < 0) {
    *why = "cannot convert the sound";
    return false;
  }
  w.fifo = av_audio_fifo_alloc(c->sample_fmt, 2, 8192);
  w.soundFrame = av_frame_alloc();
  if (!w.fifo || !w.soundFrame) {
    *why = "out of memory";
    return false;
  }
  w.soundFrame->format = c->sample_fmt;
  w.soundFrame->sample_rate = c->sample_rate;
  av_channel_layout_default(&w.soundFrame->ch_layout, 2);
  w.soundFrame->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
  if (av_frame_get_buffer(w.soundFrame, 0) < 0) {
    *why = "out of memory";
    return false;
  }
  return true;
}

bool VideoWriter::writePicture(VideoPicture& picture, std::string* error) {
  AVFrame* frame = static_cast<AVFrame*>(picture.frame_);
  frame->pts = impl_->videoPts++;
  return impl_->encode(impl_->video, impl_->videoStream, frame, error);
}

bool VideoWriter::writeSound(const int16_t* samples, size_t frames, std::string* error) {
  Impl& w = *impl_;
  if (!w.sound || frames == 0) return true;
  const double start = now();
  const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
  if (!w.convertSound(in, static_cast<int>(frames), error)) return false;
  w.times.sound += now() - start;  // encode() adds the encoder's share
  return w.drainSound(false, error);
}

bool VideoWriter::finish(std::string* error) {
  Impl& w = *impl_;
  if (w.sound) {
    if (!w.convertSound(nullptr, 0, error) || !w.drainSound(true, error)) return false;
    if (!w.encode(w.sound, w.soundStream, nullptr, error)) return false;
  }
  if (!w.encode(w.video, w.videoStream, nullptr, error)) return false;
  const int status = av_write_trailer(w.format);
  if (w.ioFailed(error)) return false;
  if (status < 0) return w.fail(error, "cannot write: " + avError(status));
  return w.closeOutput(error);
}

void VideoWriter::abandon() {
  impl_.reset();
}

PictureFormat VideoWriter::pictureFormat() const {
  return pictureFormatFor(impl_->settings.codec);
}

int64_t VideoWriter::picturesWritten() const {
  return impl_ ? impl_->videoPts : 0;
}

const VideoWriterTimes& VideoWriter::times() const {
  return impl_->times;
}

std::string VideoWriter::temporaryPath() const {
  return impl_->file.temporaryPath();
}
