#include "sound.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/audio/music_player.h"

namespace {

// The decoder's mix depends, by a rounding here and there, on how many
// samples each call asks for. So that the samples are the same whatever the
// callers ask for and whenever they ask (the capture's sound thread asks for
// whatever the pictures have reached), the music is always rendered in
// blocks of this many frames from its start.
constexpr size_t kBlock = 4096;

void put16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

void wavHeader(unsigned char* h, uint64_t frames) {
  const auto data = static_cast<uint32_t>(frames * 4);
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, 36 + data);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);  // PCM
  put16(h + 22, 2);
  put32(h + 24, audio::kSampleRate);
  put32(h + 28, audio::kSampleRate * 4);
  put16(h + 32, 4);
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, data);
}

}  // namespace

SoundTrack::~SoundTrack() {
  if (open_) audio::freeAll();
}

bool SoundTrack::open(const std::string& modulePath, uint64_t first, uint64_t end,
                      std::string* error) {
  std::string why;
  if (!audio::init(audio::Output::Offline, &why)) {
    if (error) *error = why;
    return false;
  }
  open_ = true;
  const audio::MusicHandle music = audio::loadMusic(modulePath.c_str(), &why);
  if (music == 0) {
    if (error) *error = "music cannot be loaded: " + why;
    return false;
  }
  audio::setGlobalVolumes(100, 100, 100);
  audio::playMusic(music);
  first_ = first;
  end_ = std::max(first, end);
  position_ = first;
  return true;
}

void SoundTrack::seek() {
  if (!open_ || sought_) return;
  sought_ = true;
  // Up to the block that holds the first sample, which is kept.
  block_.resize(kBlock * 2);
  audio::renderOffline(block_.data(), kBlock);
  blockStart_ = 0;
  while (blockStart_ + kBlock <= first_) {
    audio::renderOffline(block_.data(), kBlock);
    blockStart_ += kBlock;
  }
}

void SoundTrack::setEnd(uint64_t end) {
  end_ = std::max(end, position_);
}

void SoundTrack::renderTo(uint64_t upTo, std::vector<int16_t>& out) {
  upTo = std::min(upTo, end_);
  if (!open_ || upTo <= position_) return;
  seek();
  const size_t begin = out.size();
  const auto frames = static_cast<size_t>(upTo - position_);
  out.resize(begin + frames * 2);
  for (uint64_t at = position_; at < upTo;) {
    if (at >= blockStart_ + kBlock) {
      audio::renderOffline(block_.data(), kBlock);
      blockStart_ += kBlock;
    }
    const uint64_t n = std::min<uint64_t>(upTo, blockStart_ + kBlock) - at;
    std::copy_n(block_.data() + (at - blockStart_) * 2, n * 2,
                out.data() + begin + (at - position_) * 2);
    at += n;
  }
  // Linear fades: in from the track's start when it starts inside the music,
  // out to its end.
  for (size_t i = 0; i < frames; ++i) {
    const uint64_t sample = position_ + i;
    double gain = 1.0;
    if (first_ > 0 && sample - first_ < kFadeFrames) {
      gain = (static_cast<double>(sample - first_) + 0.5) / kFadeFrames;
    }
    if (end_ - sample <= kFadeFrames) {
      gain *= (static_cast<double>(end_ - sample) - 0.5) / kFadeFrames;
    }
    if (gain >= 1.0) continue;
    for (int c = 0; c < 2; ++c) {
      int16_t& v = out[begin + 2 * i + c];
      v = static_cast<int16_t>(std::lround(v * gain));
    }
  }
  position_ = upTo;
}

bool WavWriter::fail(const std::string& why, std::string* error) {
  if (error) *error = path_ + ": " + why;
  return false;
}

bool WavWriter::open(const std::string& path, std::string* error) {
  path_ = path;
  frames_ = 0;
  if (!file_.open(path, error)) return false;
  unsigned char header[44];
  wavHeader(header, 0);
  return file_.write(header, sizeof header, error);
}

bool WavWriter::write(const int16_t* samples, size_t frames, std::string* error) {
  if (frames_ + frames > kWavMaxFrames) return fail("too long for a WAV file", error);
  // Little-endian 16-bit, as the samples are in memory here.
  if (!file_.write(samples, frames * 4, error)) return false;
  frames_ += frames;
  return true;
}

bool WavWriter::finish(std::string* error) {
  unsigned char header[44];
  wavHeader(header, frames_);
  if (!file_.writeAt(header, sizeof header, 0, error)) {
    file_.discard();
    return false;
  }
  return file_.commit(error);
}
