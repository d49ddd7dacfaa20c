/*
 * Checks a module and serializes it into one growing byte vector. `validateXm` has to accept the
 * module first, since `writeXm` checks nothing and narrows values to their field widths. The
 * writer runs front to back without seeking back: header, patterns, then the instruments, each
 * with all its sample headers ahead of all its sample data. Sizes are therefore known before what
 * they measure: they are fixed sums of fields or come from the data, and a pattern is packed into
 * a buffer of its own first.
 */
#include "xm_writer.h"

#include <string>

namespace {

// The size field itself, eight 16-bit values and the order table: 4 + 16 + 256.
constexpr int kHeaderSize = 276;            // counted from offset 60
// 29 bytes up to the sample count, 4 for the sample header size, 96 note entries, two envelopes of
// 48, 14 single bytes, 2 for the fadeout and 22 reserved. A field added to `writeInstrument` has
// to be counted here too.
constexpr int kInstrumentHeaderSize = 263;  // with samples
constexpr int kSampleHeaderSize = 40;
constexpr size_t kMaxEnvelopePoints = 12;

class ByteWriter {
 public:
  std::vector<uint8_t> bytes;

  void u8(int v) { bytes.push_back(static_cast<uint8_t>(v)); }
  // Low byte first, so 0x0104 becomes 04 01; bits above the sixteenth are dropped.
  void u16(int v) {
    u8(v & 0xFF);
    u8((v >> 8) & 0xFF);
  }
  void u32(uint32_t v) {
    u16(static_cast<int>(v & 0xFFFF));
    u16(static_cast<int>(v >> 16));
  }
  // `text` cut to `size` bytes, the rest filled with `pad`.
  void text(const std::string& s, size_t size, char pad) {
    for (size_t i = 0; i < size; ++i) {
      u8(i < s.size() ? static_cast<unsigned char>(s[i]) : static_cast<unsigned char>(pad));
    }
  }
  void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
};

// Gives the first fault found, or an empty string. An envelope without points passes as long as
// its indices are negative.
std::string envelopeProblem(const XmEnvelope& e) {
  if (e.points.size() > kMaxEnvelopePoints) {
    return "more than 12 points";
  }
  for (size_t i = 0; i < e.points.size(); ++i) {
    if (e.points[i].value > 64) {
      return "a value above 64";
    }
    if (i > 0 && e.points[i].tick <= e.points[i - 1].tick) {
      return "ticks not increasing";
    }
  }
  if (e.points.empty() && (e.sustain >= 0 || e.loopStart >= 0)) {
    return "sustain or loop without points";
  }
  // Signed, because -1 compared with an unsigned size would turn into a huge number and count as
  // out of range.
  int n = static_cast<int>(e.points.size());
  if (e.sustain >= n) {
    return "sustain point out of range";
  }
  // Start and end must be both set or both absent. Equal indices pass: a loop on a single point.
  if ((e.loopStart >= 0) != (e.loopEnd >= 0) || e.loopEnd >= n || e.loopStart > e.loopEnd) {
    return "bad loop points";
  }
  return {};
}

// Fills all twelve slots, 48 bytes, however few points there are, because the fields behind them
// sit at fixed offsets. The real count is written separately.
void writeEnvelopePoints(ByteWriter& w, const XmEnvelope& e) {
  for (size_t i = 0; i < kMaxEnvelopePoints; ++i) {
    if (i < e.points.size()) {
      w.u16(e.points[i].tick);
      w.u16(e.points[i].value);
    } else {
      w.u16(0);
      w.u16(0);
    }
  }
}

// Bit 0 switches the envelope on, bit 1 the sustain, bit 2 the loop: points with a sustain but no
// loop give 3.
int envelopeFlags(const XmEnvelope& e) {
  if (e.points.empty()) {
    return 0;
  }
  return 1 | (e.sustain >= 0 ? 2 : 0) | (e.loopStart >= 0 ? 4 : 0);
}

void writePattern(ByteWriter& w, const XmPattern& p, int channels) {
  ByteWriter packed;
  for (int row = 0; row < p.rows; ++row) {
    for (int ch = 0; ch < channels; ++ch) {
      const XmCell& c = p.at(row, ch, channels);
      // A valid note is at most 97, so the first raw byte has its top bit clear and cannot be
      // mistaken for a flag byte, which has 0x80 set.
      if (c.note && c.instrument && c.volume && c.effect && c.param) {
        packed.u8(c.note);
        packed.u8(c.instrument);
        packed.u8(c.volume);
        packed.u8(c.effect);
        packed.u8(c.param);
        continue;
      }
      // Zero fields are left out. An empty cell is the lone byte 0x80; a note with an instrument
      // is 0x83 and two bytes.
      int flags = 0x80 | (c.note ? 1 : 0) | (c.instrument ? 2 : 0) | (c.volume ? 4 : 0) |
                  (c.effect ? 8 : 0) | (c.param ? 16 : 0);
      packed.u8(flags);
      if (c.note) packed.u8(c.note);
      if (c.instrument) packed.u8(c.instrument);
      if (c.volume) packed.u8(c.volume);
      if (c.effect) packed.u8(c.effect);
      if (c.param) packed.u8(c.param);
    }
  }
  w.u32(9);  // pattern header length
  w.u8(0);   // packing type
  w.u16(p.rows);
  // Fits 16 bits for a valid module: a cell takes at most 5 bytes, and 256 rows of 32 channels
  // make 40960.
  w.u16(static_cast<int>(packed.bytes.size()));
  w.bytes.insert(w.bytes.end(), packed.bytes.begin(), packed.bytes.end());
}

uint32_t sampleBytes(const XmSample& s, uint32_t frames) {
  return s.sixteenBit ? frames * 2 : frames;
}

void writeSampleHeader(ByteWriter& w, const XmSample& s) {
  uint32_t frames = static_cast<uint32_t>(s.data.size());
  w.u32(sampleBytes(s, frames));
  bool looped = s.loop != XmLoop::None;
  // Without a loop the stored start and length are ignored, as `validateXm` does not check them
  // then.
  w.u32(looped ? sampleBytes(s, s.loopStart) : 0);
  w.u32(looped ? sampleBytes(s, s.loopLength) : 0);
  w.u8(s.volume);
  w.u8(static_cast<uint8_t>(s.finetune));
  // The loop type takes the low bits and 0x10 marks 16-bit data: a 16-bit ping-pong sample gives
  // 0x12.
  w.u8(static_cast<int>(s.loop) | (s.sixteenBit ? 0x10 : 0));
  w.u8(s.panning);
  w.u8(static_cast<uint8_t>(s.relativeNote));
  // The format's own tracker keeps the name's length in this byte; players
  // that identify the tracker look at it.
  size_t nameLength = s.name.size() < 22 ? s.name.size() : 22;
  w.u8(static_cast<int>(nameLength));
  w.text(s.name, 22, ' ');
}

// Stores each frame as its difference from the one before, starting from 0. Differences wrap at
// the sample width and a reader's sum wraps back: 8-bit 100 then -100 is stored as 100 and 56, and
// 100 + 56 = 156 is -100 again.
void writeSampleData(ByteWriter& w, const XmSample& s) {
  int previous = 0;
  for (int16_t v : s.data) {
    int delta = v - previous;
    previous = v;
    if (s.sixteenBit) {
      w.u16(delta & 0xFFFF);
    } else {
      w.u8(delta & 0xFF);
    }
  }
}

void writeInstrument(ByteWriter& w, const XmInstrument& ins) {
  int sampleCount = static_cast<int>(ins.samples.size());
  // An instrument without samples ends after the sample count: 4 + 22 + 1 + 2 = 29 bytes.
  w.u32(sampleCount ? kInstrumentHeaderSize : 29);
  w.text(ins.name, 22, ' ');
  w.u8(0);  // type
  w.u16(sampleCount);
  if (sampleCount == 0) {
    return;
  }
  w.u32(kSampleHeaderSize);
  for (uint8_t s : ins.sampleForNote) {
    w.u8(s);
  }
  writeEnvelopePoints(w, ins.volumeEnvelope);
  writeEnvelopePoints(w, ins.panningEnvelope);
  w.u8(static_cast<int>(ins.volumeEnvelope.points.size()));
  w.u8(static_cast<int>(ins.panningEnvelope.points.size()));
  // An absent point is -1 in memory and 0 in the file, where the flags written below tell it from
  // a real index 0.
  auto index = [](int i) { return i < 0 ? 0 : i; };
  w.u8(index(ins.volumeEnvelope.sustain));
  w.u8(index(ins.volumeEnvelope.loopStart));
  w.u8(index(ins.volumeEnvelope.loopEnd));
  w.u8(index(ins.panningEnvelope.sustain));
  w.u8(index(ins.panningEnvelope.loopStart));
  w.u8(index(ins.panningEnvelope.loopEnd));
  w.u8(envelopeFlags(ins.volumeEnvelope));
  w.u8(envelopeFlags(ins.panningEnvelope));
  w.u8(ins.vibratoType);
  w.u8(ins.vibratoSweep);
  w.u8(ins.vibratoDepth);
  w.u8(ins.vibratoRate);
  w.u16(ins.fadeout);
  w.zeros(22);  // reserved
  for (const XmSample& s : ins.samples) {
    writeSampleHeader(w, s);
  }
  // A second loop, since the data of the first sample starts only after the last sample header.
  for (const XmSample& s : ins.samples) {
    writeSampleData(w, s);
  }
}

}  // namespace

// Stops at the first fault. The checks build on each other: the channel and row limits come before
// the cell count they are multiplied for, and the order and pattern counts before the orders that
// index the patterns.
std::string validateXm(const XmModule& m) {
  if (m.channels < 2 || m.channels > 32 || m.channels % 2 != 0) {
    return "channel count " + std::to_string(m.channels) + " is not an even number from 2 to 32";
  }
  if (m.speed < 1 || m.speed > 31) {
    return "speed " + std::to_string(m.speed) + " outside 1..31";
  }
  if (m.bpm < 32 || m.bpm > 255) {
    return "BPM " + std::to_string(m.bpm) + " outside 32..255";
  }
  if (m.orders.empty() || m.orders.size() > 256) {
    return "order list of " + std::to_string(m.orders.size()) + " entries (1..256 allowed)";
  }
  if (m.patterns.empty() || m.patterns.size() > 256) {
    return "pattern count " + std::to_string(m.patterns.size()) + " outside 1..256";
  }
  if (m.restart < 0 || m.restart >= static_cast<int>(m.orders.size())) {
    return "restart position outside the order list";
  }
  if (m.instruments.size() > 128) {
    return "more than 128 instruments";
  }
  for (size_t i = 0; i < m.orders.size(); ++i) {
    if (m.orders[i] >= m.patterns.size()) {
      return "order " + std::to_string(i) + " names a missing pattern";
    }
  }
  size_t instrumentCount = m.instruments.size();
  for (size_t p = 0; p < m.patterns.size(); ++p) {
    const XmPattern& pat = m.patterns[p];
    std::string where = "pattern " + std::to_string(p);
    if (pat.rows < 1 || pat.rows > 256) {
      return where + " has " + std::to_string(pat.rows) + " rows (1..256 allowed)";
    }
    if (pat.cells.size() != static_cast<size_t>(pat.rows * m.channels)) {
      return where + " has the wrong number of cells";
    }
    for (const XmCell& c : pat.cells) {
      if (c.note > kXmKeyOff) {
        return where + " has note " + std::to_string(c.note);
      }
      // Cells count instruments from 1, so a number equal to the count is still valid and 0 means
      // none.
      if (c.instrument > instrumentCount) {
        return where + " names missing instrument " + std::to_string(c.instrument);
      }
      // With the next check this leaves 0, 0x10..0x50 and 0x60 upwards.
      if (c.volume != 0 && c.volume < 0x10) {
        return where + " has volume column value " + std::to_string(c.volume);
      }
      if (c.volume > 0x50 && c.volume < 0x60) {
        return where + " has volume column value " + std::to_string(c.volume);
      }
      if (c.effect > 35) {
        return where + " has effect " + std::to_string(c.effect);
      }
      if (c.effect == XmEffect::SetSpeedTempo && c.param == 0) {
        return where + " sets speed 0";
      }
    }
  }
  for (size_t i = 0; i < m.instruments.size(); ++i) {
    const XmInstrument& ins = m.instruments[i];
    std::string where = "instrument " + std::to_string(i + 1);
    if (ins.samples.size() > 16) {
      return where + " has more than 16 samples";
    }
    for (uint8_t s : ins.sampleForNote) {
      // An instrument without samples skips this test, as its note map is never written.
      if (!ins.samples.empty() && s >= ins.samples.size()) {
        return where + " maps a note to a missing sample";
      }
    }
    std::string e = envelopeProblem(ins.volumeEnvelope);
    if (!e.empty()) {
      return where + " volume envelope: " + e;
    }
    e = envelopeProblem(ins.panningEnvelope);
    if (!e.empty()) {
      return where + " panning envelope: " + e;
    }
    if (ins.fadeout > 0xFFF || ins.vibratoType > 3 || ins.vibratoDepth > 15 ||
        ins.vibratoRate > 63) {
      return where + " has fadeout or vibrato values out of range";
    }
    for (const XmSample& s : ins.samples) {
      if (s.volume > 64) {
        return where + " has a sample volume above 64";
      }
      if (s.data.empty()) {
        return where + " has an empty sample";
      }
      // Frames are held as 16-bit values either way; the writer would keep just the low byte of a
      // larger one.
      if (!s.sixteenBit) {
        for (int16_t v : s.data) {
          if (v < -128 || v > 127) {
            return where + " has an 8-bit sample value out of range";
          }
        }
      }
      if (s.loop != XmLoop::None &&
          (s.loopLength == 0 || s.loopStart + s.loopLength > s.data.size())) {
        return where + " has a loop outside its sample";
      }
    }
  }
  return {};
}

std::vector<uint8_t> writeXm(const XmModule& m) {
  ByteWriter w;
  w.text("Extended Module: ", 17, ' ');
  // Names padded with spaces, as the format's own tracker writes them.
  w.text(m.name, 20, ' ');
  w.u8(0x1A);
  w.text(m.trackerName, 20, ' ');
  w.u16(0x0104);
  w.u32(kHeaderSize);
  // The counts fit their fields because validation caps them: orders and patterns at 256,
  // instruments at 128.
  w.u16(static_cast<int>(m.orders.size()));
  w.u16(m.restart);
  w.u16(m.channels);
  w.u16(static_cast<int>(m.patterns.size()));
  w.u16(static_cast<int>(m.instruments.size()));
  w.u16(m.linearFrequencies ? 1 : 0);
  w.u16(m.speed);
  w.u16(m.bpm);
  // The table has 256 entries whatever the song's length; the order count above says how many are
  // in use.
  for (size_t i = 0; i < 256; ++i) {
    w.u8(i < m.orders.size() ? m.orders[i] : 0);
  }
  for (const XmPattern& p : m.patterns) {
    writePattern(w, p, m.channels);
  }
  for (const XmInstrument& ins : m.instruments) {
    writeInstrument(w, ins);
  }
  // A member is not moved out implicitly on return, so without the move the whole image would be
  // copied.
  return std::move(w.bytes);
}
