// The capture's sound: the music rendered offline, and a WAV file of it.
//
// SoundTrack plays the module offline through the music player (no dither:
// every run gives the same samples, however they are asked for: the same
// decoder calls whatever the calls to renderTo) and hands out samples
// [first, end) in order, 44100 Hz 16-bit interleaved stereo. The track ends with a fade of
// kFadeFrames, so that a cut does not end on a click, and begins with one
// when it starts after the music's start. The end may move earlier while
// playing (an interrupted capture): samples already handed out are final,
// so a caller that may move the end holds back the last kFadeFrames.
//
// WavWriter writes a RIFF WAVE file (PCM, 44100 Hz, 16-bit, stereo) through
// an OutputFile (output_file.h): a temporary file beside the target, renamed
// onto it when finished; one that is not finished is removed. A WAV file
// holds at most kWavMaxFrames; callers refuse a longer one before opening.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output_file.h"

inline constexpr uint64_t kFadeFrames = 220;  // 5 ms
// A WAV file's sizes are 32-bit: at most this many frames of 4 bytes.
inline constexpr uint64_t kWavMaxFrames = (uint64_t{0xFFFFFFFF} - 36) / 4;

class SoundTrack {
 public:
  ~SoundTrack();
  // False with one line in `error` when the module cannot be loaded.
  bool open(const std::string& modulePath, uint64_t first, uint64_t end, std::string* error);
  // Plays the music up to the block that holds the first sample (the first
  // renderTo does it when nothing did before): a second's work or so for a
  // late first sample, which a capture's sound thread does while the first
  // frames are drawn. On the thread that renders, as renderTo.
  void seek();
  // Appends the samples up to (not including) `upTo`, at most the end, to `out`.
  void renderTo(uint64_t upTo, std::vector<int16_t>& out);
  // A new end, not before the samples already handed out.
  void setEnd(uint64_t end);
  uint64_t position() const { return position_; }
  uint64_t end() const { return end_; }

 private:
  bool open_ = false;
  bool sought_ = false;
  // The block of decoded frames that holds position_ (or ends at it).
  std::vector<int16_t> block_;
  uint64_t blockStart_ = 0;
  uint64_t first_ = 0;
  uint64_t end_ = 0;
  uint64_t position_ = 0;
};

class WavWriter {
 public:
  bool open(const std::string& path, std::string* error);
  bool write(const int16_t* samples, size_t frames, std::string* error);
  bool finish(std::string* error);
  uint64_t frames() const { return frames_; }

 private:
  bool fail(const std::string& why, std::string* error);
  std::string path_;
  OutputFile file_;
  uint64_t frames_ = 0;
};
