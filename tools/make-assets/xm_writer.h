// xm_writer: an XM (extended module) in memory and its file image.
//
// `XmModule` holds what an XM file holds: the header values, the order list,
// the patterns (one cell per row and channel) and the instruments with their
// samples. `validateXm` names the first value outside what the format and the
// common players accept; `writeXm` turns a valid module into the bytes of a
// version 0x0104 file: header (276 bytes after the first 60), packed
// patterns, instrument headers of 263 bytes with 40-byte sample headers, and
// delta-encoded sample data (8- or 16-bit, little-endian). Cells are packed
// the way the format's own tracker packs them: a flag byte naming the fields
// present, or the five raw bytes when all are present. Strings are cut to
// their field and padded with zeros (the tracker name with spaces, as that
// tracker writes it).
//
// Note numbers are the file's: 1 = C-0 ... 96 = B-7, 97 = key off, 0 = none.
// Sample positions and lengths are in sample frames here; the writer converts
// them to the file's bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr uint8_t kXmKeyOff = 97;

struct XmCell {
  uint8_t note = 0;        // 0 none, 1..96, kXmKeyOff
  uint8_t instrument = 0;  // 0 none, 1..instrument count
  uint8_t volume = 0;      // volume column: 0 none, 0x10..0x50 set volume 0..64, 0x60.. commands
  uint8_t effect = 0;      // effect type 0..35
  uint8_t param = 0;

  bool empty() const {
    return note == 0 && instrument == 0 && volume == 0 && effect == 0 && param == 0;
  }
};

struct XmPattern {
  int rows = 64;
  std::vector<XmCell> cells;  // rows x channels, row by row

  XmPattern() = default;
  XmPattern(int rowCount, int channels)
      : rows(rowCount), cells(static_cast<size_t>(rowCount * channels)) {}
  XmCell& at(int row, int channel, int channels) {
    return cells[static_cast<size_t>(row * channels + channel)];
  }
  const XmCell& at(int row, int channel, int channels) const {
    return cells[static_cast<size_t>(row * channels + channel)];
  }
};

struct XmEnvelopePoint {
  uint16_t tick = 0;   // ticks from the note's start, strictly increasing
  uint16_t value = 0;  // 0..64
};

struct XmEnvelope {
  std::vector<XmEnvelopePoint> points;  // at most 12; empty: envelope off
  int sustain = -1;                     // point index, or -1 for none
  int loopStart = -1;                   // point indices, or -1 for no loop
  int loopEnd = -1;
};

enum class XmLoop : uint8_t { None = 0, Forward = 1, PingPong = 2 };

struct XmSample {
  std::string name;
  bool sixteenBit = true;
  std::vector<int16_t> data;  // frames; -128..127 when 8-bit
  XmLoop loop = XmLoop::None;
  uint32_t loopStart = 0;   // frames
  uint32_t loopLength = 0;  // frames
  uint8_t volume = 64;      // 0..64
  int8_t finetune = 0;      // 1/128 semitone
  uint8_t panning = 128;    // 0 left .. 255 right
  int8_t relativeNote = 0;  // semitones added to every note
};

struct XmInstrument {
  std::string name;
  std::vector<XmSample> samples;            // at most 16
  std::array<uint8_t, 96> sampleForNote{};  // index into samples per note
  XmEnvelope volumeEnvelope;
  XmEnvelope panningEnvelope;
  uint8_t vibratoType = 0;  // 0 sine, 1 square, 2 ramp down, 3 ramp up
  uint8_t vibratoSweep = 0;
  uint8_t vibratoDepth = 0;  // 0..15
  uint8_t vibratoRate = 0;   // 0..63
  uint16_t fadeout = 0;      // 0..0xFFF
};

struct XmModule {
  std::string name;
  std::string trackerName = "FastTracker v2.00";
  int channels = 8;  // 2..32, even
  int speed = 6;     // ticks per row, 1..31
  int bpm = 125;     // 32..255
  bool linearFrequencies = true;
  int restart = 0;
  std::vector<uint8_t> orders;  // pattern index per order, 1..256 entries
  std::vector<XmPattern> patterns;
  std::vector<XmInstrument> instruments;
};

// Empty when the module can be written; otherwise one line naming the fault.
std::string validateXm(const XmModule& module);

// The file image of a module that `validateXm` accepts.
std::vector<uint8_t> writeXm(const XmModule& module);

// Helpers for writing cells: the volume column's "set volume" (0..64) and
// effect numbers as the format counts them (0..9, A = 10 ... Z = 35).
inline uint8_t xmVolume(int volume) {
  return static_cast<uint8_t>(0x10 + (volume < 0 ? 0 : volume > 64 ? 64 : volume));
}
namespace XmEffect {
inline constexpr uint8_t Arpeggio = 0x0;
inline constexpr uint8_t PortaUp = 0x1;
inline constexpr uint8_t PortaDown = 0x2;
inline constexpr uint8_t TonePorta = 0x3;
inline constexpr uint8_t Vibrato = 0x4;
inline constexpr uint8_t Panning = 0x8;
inline constexpr uint8_t SampleOffset = 0x9;
inline constexpr uint8_t VolumeSlide = 0xA;
inline constexpr uint8_t SetVolume = 0xC;
inline constexpr uint8_t Extended = 0xE;       // param 0x9y retrigger every y ticks
inline constexpr uint8_t SetSpeedTempo = 0xF;  // param < 32 speed, >= 32 BPM
inline constexpr uint8_t GlobalVolume = 0x10;  // G
}  // namespace XmEffect
