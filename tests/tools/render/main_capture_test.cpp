// tozzimar-render's capture as a user runs it: the files read back through
// FFmpeg's libraries, the same streams from run to run, pictures at any
// size, the refusals, and what a stopped or failing capture leaves.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/png_picture.h"
#include "support/run_program.h"
#include "support/xm_builder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

namespace fs = std::filesystem;

const std::string kTool = TOZZIMAR_BIN_DIR "/tools/tozzimar-render";
const std::string kContent = std::string("--content ") + shellQuote(TOZZIMAR_CONTENT_DIR);
const std::string kFastContent =
    std::string("--content ") + shellQuote(TOZZIMAR_BIN_DIR "/content-fast");

ProgramRun render(const fs::path& dir, const std::string& args, int timeout = 120) {
  return runProgram(kTool, dir, {}, timeout, args);
}

int lineCount(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// The lines of stderr other than progress reports ("N/M frames, ... left",
// "... of music so far"), which a slow machine (a sanitizer build on two
// cores) prints every few seconds before a run fails.
std::string withoutProgress(const std::string& text) {
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    const bool progress =
        (line.find(" frames, ") != std::string::npos && line.ends_with(" left\n")) ||
        line.ends_with(" of music so far\n");
    if (!progress) kept += line;
    start = end;
  }
  return kept;
}

// Files in `dir` other than the test's own, by name.
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct Stream {
  bool present = false;
  int64_t packets = 0;
  uint64_t hash = 1469598103934665603ull;  // of every packet's bytes
  int64_t decodedFrames = 0;               // video frames or audio samples
  AVRational rate{0, 1};
  double start = 0.0;  // seconds: the first packet's time
  double end = 0.0;    // seconds: the last packet's end
  int width = 0;
  int height = 0;
  std::vector<uint8_t> firstRgb;   // the first picture, RGB
  std::vector<uint8_t> firstLuma;  // and its Y plane as decoded
};

struct Media {
  bool opened = false;
  std::string format;
  Stream video;
  Stream audio;
};

// Demuxes and decodes the whole file.
Media readMedia(const fs::path& path) {
  av_log_set_level(AV_LOG_QUIET);
  Media media;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return media;
  if (avformat_find_stream_info(format, nullptr) < 0) {
    avformat_close_input(&format);
    return media;
  }
  media.opened = true;
  media.format = format->iformat->name;
  const int videoIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const int audioIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  AVCodecContext* decoders[2] = {nullptr, nullptr};
  Stream* streams[2] = {&media.video, &media.audio};
  const int indices[2] = {videoIndex, audioIndex};
  for (int i = 0; i < 2; ++i) {
    if (indices[i] < 0) continue;
    AVStream* s = format->streams[indices[i]];
    const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
    decoders[i] = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoders[i], s->codecpar);
    avcodec_open2(decoders[i], codec, nullptr);
    streams[i]->present = true;
    streams[i]->rate = s->avg_frame_rate;
    streams[i]->width = s->codecpar->width;
    streams[i]->height = s->codecpar->height;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int64_t firstPts[2] = {INT64_MAX, INT64_MAX};
  int64_t lastEnd[2] = {INT64_MIN, INT64_MIN};
  const auto drain = [&](int i) {
    while (avcodec_receive_frame(decoders[i], frame) == 0) {
      Stream& s = *streams[i];
      if (i == 0) {
        if (s.decodedFrames == 0) {
          for (int y = 0; y < frame->height; ++y) {
            const uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
            s.firstLuma.insert(s.firstLuma.end(), row, row + frame->width);
          }
          SwsContext* sws = sws_getContext(
              frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
              frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
          const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
          sws_setColorspaceDetails(sws, bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
          s.firstRgb.resize(static_cast<size_t>(frame->width) * frame->height * 3);
          uint8_t* dst[4] = {s.firstRgb.data(), nullptr, nullptr, nullptr};
          int dstStride[4] = {frame->width * 3, 0, 0, 0};
          sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
          sws_freeContext(sws);
        }
        ++s.decodedFrames;
      } else {
        s.decodedFrames += frame->nb_samples;
      }
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    for (int i = 0; i < 2; ++i) {
      if (packet->stream_index != indices[i]) continue;
      Stream& s = *streams[i];
      ++s.packets;
      for (int b = 0; b < packet->size; ++b) s.hash = (s.hash ^ packet->data[b]) * 1099511628211ull;
      const AVRational tb = format->streams[indices[i]]->time_base;
      const int64_t end = packet->pts + packet->duration;
      if (end > lastEnd[i]) {
        lastEnd[i] = end;
        s.end = static_cast<double>(end) * tb.num / tb.den;
      }
      if (packet->pts < firstPts[i]) {
        firstPts[i] = packet->pts;
        s.start = static_cast<double>(packet->pts) * tb.num / tb.den;
      }
      avcodec_send_packet(decoders[i], packet);
      drain(i);
    }
    av_packet_unref(packet);
  }
  for (int i = 0; i < 2; ++i) {
    if (!decoders[i]) continue;
    avcodec_send_packet(decoders[i], nullptr);
    drain(i);
    avcodec_free_context(&decoders[i]);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avformat_close_input(&format);
  return media;
}

// BT.709 luma in limited range, as the capture converts.
std::vector<uint8_t> lumaOf(const Picture& p) {
  std::vector<uint8_t> y;
  for (size_t i = 0; i + 2 < p.rgb.size(); i += 3) {
    const double l = 0.2126 * p.rgb[i] + 0.7152 * p.rgb[i + 1] + 0.0722 * p.rgb[i + 2];
    y.push_back(static_cast<uint8_t>(std::lround(16.0 + l * 219.0 / 255.0)));
  }
  return y;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.size());
  return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class CaptureFormatTest : public testing::TestWithParam<const char*> {};

// Two seconds at 30 frames a second: 61 frames (0 to 60), 61/30 s of video,
// the same length of sound to within one AAC frame, and a first picture
// that is the PNG of frame 0 but for the encoder's loss.
TEST_P(CaptureFormatTest, ReadsBackWithExactFramesAndMatchingSound) {
  const std::string name = std::string("out.") + GetParam();
  const fs::path dir = freshDirectory(std::string("capture-") + GetParam());
  ProgramRun run = render(dir, kContent + " --fps 30 --from 0 --to 2 --video " + name);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("wrote " + name + ": 61 frames, 2.033 s, 640x480"), std::string::npos)
      << run.err;
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{name});

  const Media media = readMedia(dir / name);
  ASSERT_TRUE(media.opened);
  EXPECT_NE(media.format.find(std::string(GetParam()) == "mkv" ? "matroska" : "mp4"),
            std::string::npos);
  ASSERT_TRUE(media.video.present);
  EXPECT_EQ(media.video.decodedFrames, 61);
  EXPECT_EQ(media.video.rate.num, 30);
  EXPECT_EQ(media.video.rate.den, 1);
  // Matroska's clock counts milliseconds.
  EXPECT_NEAR(media.video.end - media.video.start, 61.0 / 30.0, 0.0011);
  EXPECT_EQ(media.video.width, 640);
  EXPECT_EQ(media.video.height, 480);
  // The sound ends with the pictures, to within one AAC frame (the encoder
  // pads its last one).
  ASSERT_TRUE(media.audio.present);
  EXPECT_NEAR(media.audio.end, media.video.end, 1024.0 / 44100.0);

  run = render(dir, kContent + " --fps 30 --at 0 --out png");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Picture png;
  ASSERT_TRUE(readPng(dir / "png" / "frame-000000.png", png));
  // The encoder's loss shows in the luma; the colours also lose the
  // resolution yuv420p halves (the whole RGB comparison, for the record).
  ASSERT_EQ(png.rgb.size(), media.video.firstRgb.size());
  EXPECT_GE(psnr(lumaOf(png), media.video.firstLuma), 35.0)
      << "RGB: " << psnr(png.rgb, media.video.firstRgb) << " dB";
  EXPECT_GE(psnr(png.rgb, media.video.firstRgb), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, CaptureFormatTest, testing::Values("mp4", "mkv"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// The same command gives the same file, byte for byte, for every codec and
// container: with one rasterizing thread or several, with a queue of frames
// in flight cut short by a small memory budget, with --verbose (which
// says where the time went and changes nothing in the file), and with the
// heap's fresh and freed bytes filled with a pattern (glibc's
// MALLOC_PERTURB_), so that a byte read before it was written shows on every
// run, not only when thread timing leaves other bytes there.
struct SameBytesCase {
  const char* name;
  const char* args;
  const char* file;
};

class CaptureSameBytesTest : public testing::TestWithParam<SameBytesCase> {};

TEST_P(CaptureSameBytesTest, TheSameCommandWritesTheSameBytes) {
  const SameBytesCase c = GetParam();
  const fs::path dir = freshDirectory(std::string("capture-same-") + c.name);
  const std::string range = " --fps 20 --from 8.4 --to 9.2 --size 320x240 ";
  const struct {
    const char* args;
    const char* perturb;  // MALLOC_PERTURB_, or null
  } variants[] = {{"--threads 1", nullptr},
                  {"--threads 5 --verbose", nullptr},
                  {"--threads 3 --memory 64", nullptr},
                  {"--threads 2", "77"}};
  std::string first;
  for (const auto& v : variants) {
    const char* variant = v.args;
    SCOPED_TRACE(std::string(variant) + (v.perturb ? " MALLOC_PERTURB_=" : "") +
                 (v.perturb ? v.perturb : ""));
    std::vector<std::pair<std::string, const char*>> env;
    if (v.perturb) env.emplace_back("MALLOC_PERTURB_", v.perturb);
    const ProgramRun run = runProgram(
        kTool, dir, env, 120, kContent + range + c.args + " " + variant + " --video " + c.file);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const bool verbose = std::string(variant).find("--verbose") != std::string::npos;
    for (const char* stage :
         {"director", "rasterizing threads", "sound thread", "memory budget", "the whole run"}) {
      EXPECT_EQ(run.err.find(stage) != std::string::npos, verbose) << stage << "\n" << run.err;
    }
    const std::string bytes = readWholeFile(dir / c.file);
    ASSERT_FALSE(bytes.empty());
    if (first.empty()) {
      first = bytes;
      const Media media = readMedia(dir / c.file);
      EXPECT_EQ(media.video.decodedFrames, 17);
      EXPECT_GT(media.audio.packets, 0);
    } else {
      EXPECT_TRUE(bytes == first) << "the file differs from the first run's";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, CaptureSameBytesTest,
    testing::Values(SameBytesCase{"h264_mp4", "", "out.mp4"},
                    SameBytesCase{"h264_mkv", "", "out.mkv"},
                    SameBytesCase{"av1_mkv", "--codec av1", "out.mkv"},
                    SameBytesCase{"av1_mp4_aac", "--codec av1 --audio-codec aac", "out.mp4"},
                    // The fast presets' shorter groups of pictures.
                    SameBytesCase{"av1_preset12", "--codec av1 --preset 12", "out.mkv"},
                    SameBytesCase{"ffv1", "--codec ffv1", "out.mkv"}),
    [](const testing::TestParamInfo<SameBytesCase>& info) { return std::string(info.param.name); });

// Every picture and sample a file decodes to.
struct Decoded {
  std::vector<std::vector<uint8_t>> rgb;  // each picture, RGB24 (exact for RGB codecs)
  double videoStart = 0;                  // seconds: the first picture's time
  std::vector<float> sound;               // interleaved stereo, -1 to 1
  std::vector<int16_t> sound16;           // the same, when the codec decodes to 16 bits
  int soundRate = 0;
  double soundStart = 0;  // seconds: the first decoded sample's time
};

Decoded decodeAll(const fs::path& path) {
  av_log_set_level(AV_LOG_QUIET);
  Decoded out;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(format, nullptr);
  const int indices[2] = {av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0),
                          av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0)};
  AVCodecContext* decoders[2] = {nullptr, nullptr};
  bool first[2] = {true, true};
  for (int i = 0; i < 2; ++i) {
    if (indices[i] < 0) continue;
    const AVCodecParameters* par = format->streams[indices[i]]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    decoders[i] = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoders[i], par);
    // So that the frames' times account for the samples the decoder drops.
    decoders[i]->pkt_timebase = format->streams[indices[i]]->time_base;
    avcodec_open2(decoders[i], codec, nullptr);
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const auto take = [&](int i) {
    const AVRational tb = format->streams[indices[i]]->time_base;
    while (avcodec_receive_frame(decoders[i], frame) == 0) {
      const double time = static_cast<double>(frame->pts) * tb.num / tb.den;
      if (i == 0) {
        if (first[0]) out.videoStart = time;
        SwsContext* sws = sws_getContext(
            frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
            frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
        std::vector<uint8_t> rgb(static_cast<size_t>(frame->width) * frame->height * 3);
        uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {frame->width * 3, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
        sws_freeContext(sws);
        out.rgb.push_back(std::move(rgb));
      } else {
        if (first[1]) out.soundStart = time;
        out.soundRate = frame->sample_rate;
        const auto fmt = static_cast<AVSampleFormat>(frame->format);
        const bool planar = av_sample_fmt_is_planar(fmt);
        for (int n = 0; n < frame->nb_samples; ++n) {
          for (int ch = 0; ch < 2; ++ch) {
            const uint8_t* base = frame->extended_data[planar ? ch : 0];
            const int at = planar ? n : n * 2 + ch;
            switch (av_get_packed_sample_fmt(fmt)) {
              case AV_SAMPLE_FMT_FLT:
                out.sound.push_back(reinterpret_cast<const float*>(base)[at]);
                break;
              case AV_SAMPLE_FMT_S16: {
                const int16_t v = reinterpret_cast<const int16_t*>(base)[at];
                out.sound16.push_back(v);
                out.sound.push_back(static_cast<float>(v) / 32768.0f);
                break;
              }
              default:
                break;
            }
          }
        }
      }
      first[i] = false;
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    for (int i = 0; i < 2; ++i) {
      if (decoders[i] && packet->stream_index == indices[i]) {
        avcodec_send_packet(decoders[i], packet);
        take(i);
      }
    }
    av_packet_unref(packet);
  }
  for (int i = 0; i < 2; ++i) {
    if (!decoders[i]) continue;
    avcodec_send_packet(decoders[i], nullptr);
    take(i);
    avcodec_free_context(&decoders[i]);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avformat_close_input(&format);
  return out;
}

// The WAV file's samples (its 44-byte header skipped).
std::vector<int16_t> wavSamples(const fs::path& path) {
  const std::string bytes = readWholeFile(path);
  std::vector<int16_t> samples((bytes.size() - 44) / 2);
  std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
  return samples;
}

// The shift, in WAV samples, that best lines the decoded sound up with the
// WAV's over a second from `from` seconds: 0 when sample k of the decoded
// sound is heard at the WAV's sample k.
int soundLag(const Decoded& d, const std::vector<int16_t>& wav, double from) {
  int best = 0;
  double bestScore = -1e300;
  const auto frames = static_cast<int64_t>(d.sound.size() / 2);
  for (int lag = -1500; lag <= 1500; ++lag) {
    double score = 0;
    for (int64_t j = static_cast<int64_t>(from * d.soundRate);
         j < static_cast<int64_t>((from + 1.0) * d.soundRate) && j < frames; ++j) {
      const double seconds = d.soundStart + static_cast<double>(j) / d.soundRate;
      const int64_t i = std::llround(seconds * 44100.0) + lag;
      if (i < 0 || i * 2 + 1 >= static_cast<int64_t>(wav.size())) continue;
      score += d.sound[j * 2] * wav[i * 2] + d.sound[j * 2 + 1] * wav[i * 2 + 1];
    }
    if (score > bestScore) bestScore = score, best = lag;
  }
  return best;
}

struct TimingCase {
  const char* name;
  const char* args;
  const char* file;
  int rate;  // the sound's
};

class CaptureTimingTest : public testing::TestWithParam<TimingCase> {};

// Both streams start at 0 in every container, the encoder's priming
// dropped by the player as the file marks it: the decoded sound is the
// WAV's to the sample (for Opus, whose 48000 Hz is resampled, to the sample
// of 48000 Hz), from the start and to its end but for the last frame's
// padding.
TEST_P(CaptureTimingTest, SoundAndPicturesStartAtZeroWithTheWavsTiming) {
  const TimingCase c = GetParam();
  const fs::path dir = freshDirectory(std::string("capture-timing-") + c.name);
  const ProgramRun run = render(dir, kContent + " --fps 20 --to 3 --size 160x120 " + c.args +
                                         " --audio w.wav --video " + c.file);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Decoded d = decodeAll(dir / c.file);
  const std::vector<int16_t> wav = wavSamples(dir / "w.wav");
  ASSERT_EQ(wav.size(), 61u * 2205u * 2u);
  EXPECT_EQ(d.rgb.size(), 61u);
  EXPECT_EQ(d.videoStart, 0.0);
  ASSERT_EQ(d.soundRate, c.rate);
  EXPECT_EQ(d.soundStart, 0.0);
  const double decodedSeconds = static_cast<double>(d.sound.size() / 2) / c.rate;
  const double wavSeconds = static_cast<double>(wav.size() / 2) / 44100.0;
  EXPECT_GE(decodedSeconds + d.soundStart, wavSeconds - 1.0 / c.rate);
  EXPECT_LT(decodedSeconds + d.soundStart, wavSeconds + 1024.0 / c.rate);
  for (const double from : {0.2, 1.5}) EXPECT_EQ(soundLag(d, wav, from), 0) << from << " s";
}

INSTANTIATE_TEST_SUITE_P(
    Containers, CaptureTimingTest,
    testing::Values(TimingCase{"h264_mp4_aac", "", "t.mp4", 44100},
                    TimingCase{"h264_mkv_opus", "", "t.mkv", 48000},
                    TimingCase{"av1_mp4_opus", "--codec av1", "t.mp4", 48000},
                    TimingCase{"av1_mp4_aac", "--codec av1 --audio-codec aac", "t.mp4", 44100},
                    TimingCase{"ffv1_mkv_flac", "--codec ffv1", "t.mkv", 44100}),
    [](const testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

// The lossless master: every decoded picture is the PNG of the same frame,
// black bars and all, and the decoded FLAC is the WAV, sample for sample.
TEST(Capture, LosslessMasterDecodesToThePngFramesAndTheWav) {
  const fs::path dir = freshDirectory("capture-master");
  const std::string range = " --fps 10 --from 29.5 --to 31 --size 400x240";
  ProgramRun run = render(dir, kContent + range + " --codec ffv1 --video m.mkv --audio m.wav");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  run = render(dir, kContent + range + " --out png");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Decoded d = decodeAll(dir / "m.mkv");
  ASSERT_EQ(d.rgb.size(), 16u);
  for (size_t k = 0; k < d.rgb.size(); ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06zu.png", 295 + k);
    Picture png;
    ASSERT_TRUE(readPng(dir / "png" / name, png)) << name;
    EXPECT_TRUE(png.rgb == d.rgb[k]) << name;
  }
  const Picture lit{400, 240, d.rgb[10]};
  EXPECT_GT(lit.litPixels(), 1000);
  EXPECT_TRUE(d.sound16 == wavSamples(dir / "m.wav"));
  EXPECT_EQ(d.sound16.size(), 16u * 4410u * 2u);
}

// One rasterizing thread or several: the same files, byte for byte.
TEST(Capture, OneOrManyThreadsGiveTheSameFrames) {
  const fs::path dir = freshDirectory("capture-threads");
  // The first tunnel frames, which draw over the frame before them.
  for (const char* threads : {"1", "5"}) {
    const ProgramRun run = render(dir, kFastContent + " --fps 20 --scene 30,31,61 --threads " +
                                           threads + " --out t" + threads);
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  int compared = 0;
  for (const auto& entry : fs::directory_iterator(dir / "t1")) {
    const std::string one = readWholeFile(entry.path());
    const std::string five = readWholeFile(dir / "t5" / entry.path().filename());
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one, five) << entry.path().filename();
    ++compared;
  }
  EXPECT_GE(compared, 4);
  EXPECT_TRUE(fs::exists(dir / "t1" / "scene-31-start.png"));
}

// 1920 x 1080: the 4:3 picture at 1440 x 1080 between two black bars of 240
// pixels; the picture is drawn at that size, reaching both its edges.
TEST(Capture, WideFramesPillarboxThePicture) {
  const fs::path dir = freshDirectory("capture-wide");
  ProgramRun run = render(dir, kContent + " --at 2 --size 1920x1080 --out wide");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Picture wide;
  ASSERT_TRUE(readPng(dir / "wide" / "frame-000120.png", wide));
  ASSERT_EQ(wide.width, 1920);
  ASSERT_EQ(wide.height, 1080);
  int barLit = 0, leftEdgeLit = 0, rightEdgeLit = 0;
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 240; ++x) barLit += (wide.at(x, y) | wide.at(1919 - x, y)) != 0;
    leftEdgeLit += wide.at(240, y) != 0;
    rightEdgeLit += wide.at(1679, y) != 0;
  }
  EXPECT_EQ(barLit, 0);
  EXPECT_GT(leftEdgeLit, 100);
  EXPECT_GT(rightEdgeLit, 100);

  run = render(dir, kContent + " --from 2 --to 2 --size 1920x1080 --video wide.mp4");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Media media = readMedia(dir / "wide.mp4");
  EXPECT_EQ(media.video.width, 1920);
  EXPECT_EQ(media.video.height, 1080);
  EXPECT_EQ(media.video.decodedFrames, 1);
}

// --device gl draws the same pictures as the software device, to within
// its rounding and mip-level differences.
TEST(Capture, OpenGlDrawsTheSamePictures) {
  const fs::path dir = freshDirectory("capture-gl");
  // Mesa keeps a few allocations to the end of the process: not ours to
  // report under LeakSanitizer.
  ProgramRun run = runProgram(kTool, dir, {{"ASAN_OPTIONS", "detect_leaks=0"}}, 120,
                              kContent + " --at 1,30 --device gl --out gl");
  if (run.exitCode == 1 && run.err.find("no OpenGL device") != std::string::npos) {
    GTEST_SKIP() << run.err;
  }
  ASSERT_EQ(run.exitCode, 0) << run.err;
  run = render(dir, kContent + " --at 1,30 --out software");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const char* name : {"frame-000060.png", "frame-001800.png"}) {
    Picture gl, software;
    ASSERT_TRUE(readPng(dir / "gl" / name, gl)) << name;
    ASSERT_TRUE(readPng(dir / "software" / name, software)) << name;
    ASSERT_EQ(gl.rgb.size(), software.rgb.size());
    EXPECT_GE(psnr(gl.rgb, software.rgb), 30.0) << name;
  }
}

// The whole fast presentation: it ends on the frame whose sample reaches
// order 27 row 0, (27 * 64 rows of 432 samples) = 746496, at 10 frames a
// second frame 170 (sample 749700); the sound alone has those frames' length.
TEST(Capture, WholePresentationEndsOnTheFrameAt61) {
  const fs::path dir = freshDirectory("capture-whole");
  const ProgramRun run =
      render(dir, kFastContent + " --fps 10 --size 64x48 --video whole.mp4 --audio whole.wav");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Media media = readMedia(dir / "whole.mp4");
  EXPECT_EQ(media.video.decodedFrames, 171);
  const std::string wav = readWholeFile(dir / "whole.wav");
  EXPECT_EQ(wav.size(), 44u + 171u * 4410u * 4u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"whole.mp4", "whole.wav"}));
}

// --to alone runs from 0, --from alone to the end.
TEST(Capture, ToAloneStartsAtZeroAndFromAloneRunsToTheEnd) {
  const fs::path dir = freshDirectory("capture-one-end");
  ProgramRun run = render(dir, kFastContent + " --fps 10 --size 64x48 --to 1.05 --video to.mp4");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(readMedia(dir / "to.mp4").video.decodedFrames, 11);
  // The fast presentation's last frame is 170 at 10 frames a second.
  run = render(dir, kFastContent + " --fps 10 --size 64x48 --from 16.5 --out from");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(filesIn(dir / "from").size(), 6u);
  EXPECT_TRUE(fs::exists(dir / "from" / "frame-000170.png"));
  run = render(dir, kFastContent + " --fps 10 --size 64x48 --to 0.25 --out to");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(filesIn(dir / "to").size(), 3u);
}

// Content without a module: the schedule times the frames, and the video
// has no sound. 61 steps of 0.05 s end at 3.05 s: at 10 frames a second
// frame 31 is the last.
TEST(Capture, ScheduleGivesPicturesWithoutSound) {
  const fs::path dir = freshDirectory("capture-schedule");
  {
    std::ofstream schedule(dir / "quick.txt");
    for (int k = 1; k <= 61; ++k) schedule << k * 0.05 << "\n";
  }
  const ProgramRun run =
      render(dir, kContent + " --schedule quick.txt --fps 10 --size 64x48 --video s.mkv");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Media media = readMedia(dir / "s.mkv");
  EXPECT_EQ(media.video.decodedFrames, 32);
  EXPECT_FALSE(media.audio.present);
}

// Bad requests and bad content: one line, the right status, at once, and
// nothing written.
TEST(Capture, RefusalsEndWithOneLineAndWriteNothing) {
  const fs::path dir = freshDirectory("capture-refusals");
  const fs::path noModule = dir / "no-module";
  const fs::path badModule = dir / "bad-module";
  const fs::path noPicture = dir / "no-picture";
  for (const fs::path& p : {noModule, badModule, noPicture}) {
    fs::create_directories(p);
    copyFiles(TOZZIMAR_CONTENT_DIR, p);
  }
  fs::remove(noModule / "qvx-zolf.xm");
  std::ofstream(badModule / "qvx-zolf.xm") << "Extended Module: but nothing after it";
  fs::remove(noPicture / "sfondo02.bmp");
  fs::create_directories(dir / "out" / "taken.mp4");
  std::ofstream(dir / "out" / "a-file") << "x";
  fs::create_symlink(dir / "out" / "a-file", dir / "out" / "link.mp4");
  // Order 27 (the last position) lies hours away: 256 rows of 31 ticks at
  // tempo 32 are ten minutes an order.
  const fs::path longModule = dir / "long-module";
  fs::create_directories(longModule);
  copyFiles(TOZZIMAR_CONTENT_DIR, longModule);
  {
    XmBuilder xm;
    xm.speed = 31;
    xm.bpm = 32;
    xm.orders.assign(30, xm.addPattern(256));
    ASSERT_TRUE(xm.writeFile((longModule / "qvx-zolf.xm").string()));
  }
  {
    std::ofstream schedule(dir / "short.txt");
    schedule << "1\n2\n";
  }
  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  const std::string out = " --video out/o.mp4";
  const Case cases[] = {
      {"--content no-module" + out, 1, "no module, and no --schedule"},
      {"--content bad-module" + out, 1, "music cannot be loaded"},
      {"--content no-picture" + out, 1, "sfondo02.bmp"},
      {kContent + " --video out/o.avi", 2, "not a .mp4 or .mkv file name"},
      {kContent + " --audio out/o.mp3", 2, "not a .wav file name"},
      {kContent + " --video missing/o.mp4", 1, "no such directory"},
      {kContent + " --video out/a-file/o.mp4", 1, "no such directory"},
      {kContent + " --video out/taken.mp4", 1, "not a regular file"},
      {kContent + " --size 1921x1080" + out, 2, "must be even"},
      {kContent + " --size 7682x4320" + out, 2, "not from 16x16 to 7680x4320"},
      {kContent + " --size 1920" + out, 2, "not a size WxH"},
      {kContent + " --size 3840x2160 --supersample 3" + out, 2, "larger than the device's"},
      {kContent + " --supersample 5" + out, 2, "--supersample '5': not a whole number from 1 to 4"},
      {kContent + " --fps 0" + out, 2, "--fps '0': not a frame rate from 1 to 240"},
      {kContent + " --fps 241" + out, 2, "--fps '241': not a frame rate from 1 to 240"},
      {kContent + " --crf 52" + out, 2, "--crf '52': not a whole number from 0 to 51"},
      {kContent + " --preset warp" + out, 2, "--preset 'warp': not ultrafast"},
      {kContent + " --from 5 --to 2" + out, 2, "--from is after --to"},
      {kContent + " --from 9000 --to 9001" + out, 2, "--from 9000: the presentation ends at"},
      {kContent + " --at 1" + out, 2, "--at and --scene write PNG frames"},
      {kContent + " --schedule short.txt" + out, 2, "the schedule never reaches 61"},
      {kContent + " --schedule short.txt --audio out/o.wav", 2, "--audio needs the music"},
      // Codecs, their sound and settings, and what each container holds.
      {kContent + " --codec vp9" + out, 2, "--codec 'vp9': not h264, av1 or ffv1"},
      {kContent + " --audio-codec mp3" + out, 2, "--audio-codec 'mp3': not aac, opus or flac"},
      {kContent + " --codec ffv1" + out, 2, "ffv1 is written in Matroska (.mkv), not MP4"},
      {kContent + " --codec ffv1 --audio-codec opus --video out/o.mkv", 2,
       "ffv1 goes with flac sound, not opus"},
      {kContent + " --audio-codec flac" + out, 2, "flac sound goes with ffv1 only"},
      {kContent + " --codec av1 --audio-codec flac --video out/o.mkv", 2,
       "flac sound goes with ffv1 only"},
      {kContent + " --audio-codec aac --video out/o.mkv", 2, "aac sound in Matroska"},
      {kContent + " --codec av1 --audio-codec aac --video out/o.mkv", 2, "aac sound in Matroska"},
      {kContent + " --codec ffv1 --crf 0 --video out/o.mkv", 2, "--crf does not apply to ffv1"},
      {kContent + " --codec ffv1 --preset fast --video out/o.mkv", 2,
       "--preset does not apply to ffv1"},
      {kContent + " --codec av1 --crf 64" + out, 2, "--crf '64': not a whole number from 0 to 63"},
      {kContent + " --codec av1 --preset medium" + out, 2, "not an av1 preset from 0"},
      {kContent + " --preset 8" + out, 2, "--preset '8': not ultrafast"},
      {kContent + " --codec av1 --audio out/o.wav", 2, "--codec is for --video"},
      {kContent + " --memory 12" + out, 2, "--memory '12': not a whole number of MiB"},
      {kContent + " --to 5 --from 6" + out, 2, "--from is after --to"},
      // An output never follows a link, never replaces a file the run reads
      // (a pattern over the content's pictures), and is never longer than the
      // limit, refused after the music's scan, which goes no further than it.
      {kContent + " --video out/link.mp4", 1, "a symbolic link"},
      {kContent + " --fps 1 --at 1 --out " + shellQuote(TOZZIMAR_CONTENT_DIR "/0#.bmp"), 1,
       "01.bmp: is a file this run reads"},
      {kContent + " --from 0 --to 30 --max-length 10" + out, 2, "longer than the limit of 10 s"},
      {"--content long-module --max-length 20" + out, 2,
       "the presentation runs longer than the limit of 20 s"},
      {"--content long-module --max-length 20 --audio out/o.wav", 2, "longer than the limit"},
      {kContent + " --max-length 0" + out, 2, "--max-length '0': not a length"},
      {kContent + " --verbose=2" + out, 2, "--verbose '2': not 0 or 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto start = std::chrono::steady_clock::now();
    ProgramRun run = render(dir, c.args, 20);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.err = withoutProgress(run.err);
    EXPECT_EQ(run.exitCode, c.status) << run.err;
    EXPECT_EQ(lineCount(run.err), 1) << run.err;
    EXPECT_EQ(run.err.rfind("tozzimar-render: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(filesIn(dir / "out"), (std::vector<std::string>{"a-file", "link.mp4", "taken.mp4"}));
    EXPECT_EQ(readWholeFile(TOZZIMAR_CONTENT_DIR "/01.bmp").substr(0, 2), "BM");
  }
}

// Runs the tool through the shell with `prefix` before it (a time limit, a
// file size limit); returns its exit status.
int runShell(const fs::path& dir, const std::string& prefix, const std::string& args) {
  const std::string command = "cd " + shellQuote(dir.string()) + " && " + prefix + " " +
                              shellQuote(kTool) + " " + args + " >out.txt 2>err.txt </dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A shell condition: process $pid holds a file of the current directory
// open other than out.txt and err.txt (its output's temporary file).
const std::string kHoldsOutputFile =
    "ls -l /proc/$pid/fd 2>/dev/null | grep -v -e /out.txt -e /err.txt | grep -q \"$PWD/\"";

struct StopCase {
  const char* name;
  const char* signal;
  int status;
};

class CaptureStopTest : public testing::TestWithParam<StopCase> {};

// A signal in the middle: the frames so far are a complete, playable file
// at the target path, the tool says so and ends with 128 + the signal.
TEST_P(CaptureStopTest, StoppedCaptureLeavesAPlayableFile) {
  const StopCase c = GetParam();
  const fs::path dir = freshDirectory(std::string("capture-stop-") + c.name);
  // The signal comes a second after the capture has begun (it holds its
  // temporary file open, named or not), however slowly the start-up went.
  const std::string command =
      "cd " + shellQuote(dir.string()) + " && { " + shellQuote(kTool) + " " + kContent +
      " --size 320x240 --threads 2 --video stopped.mp4 >out.txt 2>err.txt </dev/null & "
      "pid=$!; i=0; while [ $i -lt 600 ] && ! " +
      kHoldsOutputFile + "; do sleep 0.05; i=$((i + 1)); done; sleep 1; kill -" +
      std::string(c.signal) + " $pid; wait $pid; }";
  const int raw = std::system(command.c_str());
  const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  const std::string err = readWholeFile(dir / "err.txt");
  EXPECT_EQ(status, c.status) << err;
  EXPECT_NE(err.find("stopped"), std::string::npos) << err;
  const Media media = readMedia(dir / "stopped.mp4");
  ASSERT_TRUE(media.opened) << err;
  EXPECT_GT(media.video.decodedFrames, 0);
  EXPECT_LT(media.video.decodedFrames, 12000);
  EXPECT_NEAR(media.video.end - media.video.start, media.video.decodedFrames / 60.0, 1e-6);
  EXPECT_NEAR(media.audio.end, media.video.end, 1024.0 / 44100.0);
  EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"err.txt", "out.txt", "stopped.mp4"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, CaptureStopTest,
                         testing::Values(StopCase{"Int", "INT", 130}, StopCase{"Term", "TERM", 143},
                                         StopCase{"Hup", "HUP", 129}),
                         [](const testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.name);
                         });

// A write that fails (a file size limit stands for a full disk): one line,
// status 1, and no file left behind, neither the target nor the temporary.
TEST(Capture, FailedWriteRemovesTheTemporaryFile) {
  const fs::path dir = freshDirectory("capture-full");
  for (const char* target : {"full.mp4", "full.wav"}) {
    SCOPED_TRACE(target);
    const std::string output =
        std::string(target).ends_with(".wav") ? " --audio " : " --from 0 --to 8 --video ";
    const int status = runShell(dir, "ulimit -f 64 &&", kContent + output + target);
    const std::string err = withoutProgress(readWholeFile(dir / "err.txt"));
    EXPECT_EQ(status, 1) << err;
    EXPECT_EQ(lineCount(err), 1) << err;
    EXPECT_NE(err.find(target), std::string::npos) << err;
    EXPECT_NE(err.find("too large"), std::string::npos) << err;
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"err.txt", "out.txt"}));
  }
}

// Stderr into a pipe whose reader has gone (`| head -1` once it has its
// line): the next progress line fails, and the run stops as for a signal,
// leaving a playable file and status 141, not a killed process.
TEST(Capture, ClosedStderrStopsWithAPlayableFile) {
  const fs::path dir = freshDirectory("capture-stop-pipe");
  const std::string command = "cd " + shellQuote(dir.string()) + " && { " + shellQuote(kTool) +
                              " " + kContent +
                              " --size 320x240 --threads 2 --video stopped.mp4 2>&1 >out.txt "
                              "</dev/null; echo $? >status.txt; } | true";
  std::system(command.c_str());
  EXPECT_EQ(readWholeFile(dir / "status.txt"), "141\n");
  const Media media = readMedia(dir / "stopped.mp4");
  ASSERT_TRUE(media.opened);
  EXPECT_GT(media.video.decodedFrames, 0);
  EXPECT_NEAR(media.video.end - media.video.start, media.video.decodedFrames / 60.0, 1e-6);
  EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"out.txt", "status.txt", "stopped.mp4"}));
}

// Links planted at every name an earlier version would have used for its
// temporary files (`<target>.part-<pid>` for the next process ids), pointing
// at a file only root may read: the run never writes through them, each
// output is a regular file of its own, and the links stay as they were.
TEST(Capture, PlantedLinksAtTemporaryNamesAreNeverFollowed) {
  const fs::path dir = freshDirectory("capture-planted");
  std::ofstream(dir / "secret") << "root only";
  fs::permissions(dir / "secret", fs::perms::owner_read | fs::perms::owner_write);
  int next = 0;
  std::ifstream("/proc/sys/kernel/ns_last_pid") >> next;
  const char* targets[] = {"o.mp4", "o.wav", "frame-000001.png"};
  for (int pid = next; pid < next + 400; ++pid) {
    for (const char* target : targets) {
      fs::create_symlink(dir / "secret",
                         dir / (std::string(target) + ".part-" + std::to_string(pid)));
    }
  }
  ProgramRun run = render(dir, kContent + " --from 0 --to 0.1 --video o.mp4 --audio o.wav");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  run = render(dir, kContent + " --fps 10 --at 0.1 --out .");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(readWholeFile(dir / "secret"), "root only");
  for (const char* target : targets) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / target))) << target;
  }
  EXPECT_TRUE(readMedia(dir / "o.mp4").opened);
  EXPECT_EQ(readWholeFile(dir / "o.wav").substr(0, 4), "RIFF");
  int links = 0;
  for (const auto& entry : fs::directory_iterator(dir)) links += entry.is_symlink();
  EXPECT_EQ(links, 3 * 400);
}

// A name of 254 bytes, legal on every filesystem here: its temporary name
// fits too, for the sound, the video and a PNG frame.
TEST(Capture, LongestFileNamesAreWritten) {
  const fs::path dir = freshDirectory("capture-long-name");
  const std::string stem(250, 'n');
  ProgramRun run = render(
      dir, kContent + " --from 0 --to 0.1 --video " + stem + ".mp4 --audio " + stem + ".wav");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  run = render(dir, kContent + " --fps 10 --at 0.1 --out " + stem + "#.png");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(filesIn(dir), (std::vector<std::string>{stem + ".mp4", stem + ".wav", stem + "1.png"}));
}

// The default thread count is the number of cores the process may run on,
// not the machine's; --verbose=1 is --verbose.
TEST(Capture, DefaultThreadsFollowTheAffinity) {
  const fs::path dir = freshDirectory("capture-affinity");
  const int status = runShell(
      dir, "taskset -c 0", kContent + " --from 0 --to 0.1 --size 64x48 --verbose=1 --video a.mp4");
  const std::string err = readWholeFile(dir / "err.txt");
  ASSERT_EQ(status, 0) << err;
  EXPECT_NE(err.find(", 1 threads"), std::string::npos) << err;
  EXPECT_NE(err.find("rasterizing threads"), std::string::npos) << err;
}

// Another user's file in a sticky folder (as in /tmp): the run, as a user
// who may not replace it, refuses before any work and leaves it as it was.
TEST(Capture, AnotherUsersFileInAStickyFolderIsRefusedAtOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the tool as two other users";
  if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
  const fs::path dir = freshDirectory("capture-sticky");
  fs::create_directories(dir / "shared");
  fs::permissions(dir / "shared", fs::perms::all | fs::perms::sticky_bit);
  std::ofstream(dir / "shared" / "out.mp4") << "theirs";
  ASSERT_EQ(chown((dir / "shared" / "out.mp4").c_str(), 54321, 54321), 0);
  const int status = runShell(dir, "setpriv --reuid=54322 --regid=54322 --clear-groups",
                              kContent + " --from 0 --to 0.1 --video shared/out.mp4");
  const std::string err = readWholeFile(dir / "err.txt");
  EXPECT_EQ(status, 1) << err;
  EXPECT_EQ(lineCount(err), 1) << err;
  EXPECT_NE(err.find("cannot replace another user's file in the sticky folder"), std::string::npos)
      << err;
  EXPECT_EQ(readWholeFile(dir / "shared" / "out.mp4"), "theirs");
  EXPECT_EQ(filesIn(dir / "shared"), std::vector<std::string>{"out.mp4"});
}

}  // namespace
