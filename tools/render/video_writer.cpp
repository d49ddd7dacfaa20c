#include "video_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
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

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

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

VideoPicture::~VideoPicture() {
  AVFrame* frame = static_cast<AVFrame*>(frame_);
  av_frame_free(&frame);
}

std::unique_ptr<VideoPicture> VideoPicture::fromImage(const gfx::Image& picture, int x, int y,
                                                      int width, int height,
                                                      VideoConverterSlot& converter) {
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
  AVFrame* frame = av_frame_alloc();
  if (!frame) return nullptr;
  std::unique_ptr<VideoPicture> out(new VideoPicture);
  out->frame_ = frame;
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  if (av_frame_get_buffer(frame, 0) < 0) return nullptr;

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
  std::vector<float> left;
  std::vector<float> right;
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

  // Encodes whole AAC frames from the queue; with `all`, the rest too.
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

std::unique_ptr<VideoWriter> VideoWriter::open(const VideoSettings& settings, std::string* error) {
  auto impl = std::make_unique<Impl>();
  Impl& w = *impl;
  w.settings = settings;
  const auto fail = [&](const std::string& what) -> std::unique_ptr<VideoWriter> {
    w.fail(error, what);
    return nullptr;
  };
  av_log_set_level(AV_LOG_QUIET);

  int status = avformat_alloc_output_context2(
      &w.format, nullptr, settings.matroska ? "matroska" : "mp4", settings.path.c_str());
  if (status < 0 || !w.format) return fail("no muxer: " + avError(status));
  w.packet = av_packet_alloc();
  w.soundPacket = av_packet_alloc();
  if (!w.packet || !w.soundPacket) return fail("out of memory");

  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  if (!h264) return fail("this FFmpeg has no H.264 encoder (libx264)");
  w.video = avcodec_alloc_context3(h264);
  if (!w.video) return fail("out of memory");
  w.video->width = settings.width;
  w.video->height = settings.height;
  w.video->time_base = AVRational{settings.fpsDen, settings.fpsNum};
  w.video->framerate = AVRational{settings.fpsNum, settings.fpsDen};
  w.video->pix_fmt = AV_PIX_FMT_YUV420P;
  w.video->color_range = AVCOL_RANGE_MPEG;
  w.video->color_primaries = AVCOL_PRI_BT709;
  w.video->color_trc = AVCOL_TRC_BT709;
  w.video->colorspace = AVCOL_SPC_BT709;
  w.video->thread_count = 0;  // the encoder's own choice, from the machine
  if (w.format->oformat->flags & AVFMT_GLOBALHEADER) {
    w.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  av_opt_set(w.video->priv_data, "preset", settings.preset.c_str(), 0);
  av_opt_set(w.video->priv_data, "crf", std::to_string(settings.crf).c_str(), 0);
  status = avcodec_open2(w.video, h264, nullptr);
  if (status < 0) return fail("cannot open the H.264 encoder: " + avError(status));
  w.videoStream = avformat_new_stream(w.format, nullptr);
  if (!w.videoStream) return fail("out of memory");
  w.videoStream->time_base = w.video->time_base;
  w.videoStream->avg_frame_rate = w.video->framerate;
  avcodec_parameters_from_context(w.videoStream->codecpar, w.video);

  if (settings.sound) {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) return fail("this FFmpeg has no AAC encoder");
    w.sound = avcodec_alloc_context3(aac);
    if (!w.sound) return fail("out of memory");
    w.sound->sample_fmt = AV_SAMPLE_FMT_FLTP;
    w.sound->sample_rate = kSampleRate;
    av_channel_layout_default(&w.sound->ch_layout, 2);
    w.sound->bit_rate = settings.soundBitRate;
    w.sound->time_base = AVRational{1, kSampleRate};
    if (w.format->oformat->flags & AVFMT_GLOBALHEADER) {
      w.sound->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    status = avcodec_open2(w.sound, aac, nullptr);
    if (status < 0) return fail("cannot open the AAC encoder: " + avError(status));
    w.soundStream = avformat_new_stream(w.format, nullptr);
    if (!w.soundStream) return fail("out of memory");
    w.soundStream->time_base = w.sound->time_base;
    avcodec_parameters_from_context(w.soundStream->codecpar, w.sound);

    AVChannelLayout stereo;
    av_channel_layout_default(&stereo, 2);
    status = swr_alloc_set_opts2(&w.resampler, &stereo, AV_SAMPLE_FMT_FLTP, kSampleRate, &stereo,
                                 AV_SAMPLE_FMT_S16, kSampleRate, 0, nullptr);
    if (status < 0 || swr_init(w.resampler) < 0) return fail("cannot convert the sound");
    w.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, 8192);
    w.soundFrame = av_frame_alloc();
    if (!w.fifo || !w.soundFrame) return fail("out of memory");
    w.soundFrame->format = AV_SAMPLE_FMT_FLTP;
    w.soundFrame->sample_rate = kSampleRate;
    av_channel_layout_default(&w.soundFrame->ch_layout, 2);
    w.soundFrame->nb_samples = w.sound->frame_size > 0 ? w.sound->frame_size : 1024;
    if (av_frame_get_buffer(w.soundFrame, 0) < 0) return fail("out of memory");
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

bool VideoWriter::writePicture(VideoPicture& picture, std::string* error) {
  AVFrame* frame = static_cast<AVFrame*>(picture.frame_);
  frame->pts = impl_->videoPts++;
  return impl_->encode(impl_->video, impl_->videoStream, frame, error);
}

bool VideoWriter::writeSound(const int16_t* samples, size_t frames, std::string* error) {
  Impl& w = *impl_;
  if (!w.sound || frames == 0) return true;
  const double start = now();
  w.left.resize(frames);
  w.right.resize(frames);
  uint8_t* planes[2] = {reinterpret_cast<uint8_t*>(w.left.data()),
                        reinterpret_cast<uint8_t*>(w.right.data())};
  const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
  const int count = static_cast<int>(frames);
  const int got = swr_convert(w.resampler, planes, count, in, count);
  if (got < 0) return w.fail(error, "cannot convert the sound");
  if (av_audio_fifo_write(w.fifo, reinterpret_cast<void**>(planes), got) != got) {
    return w.fail(error, "out of memory");
  }
  w.times.sound += now() - start;  // encode() adds the encoder's share
  return w.drainSound(false, error);
}

bool VideoWriter::finish(std::string* error) {
  Impl& w = *impl_;
  if (w.sound) {
    if (!w.drainSound(true, error)) return false;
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

int64_t VideoWriter::picturesWritten() const {
  return impl_ ? impl_->videoPts : 0;
}

const VideoWriterTimes& VideoWriter::times() const {
  return impl_->times;
}

std::string VideoWriter::temporaryPath() const {
  return impl_->file.temporaryPath();
}
