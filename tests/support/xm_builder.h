// A tiny writer of XM modules for tests: patterns of cells with effects, an
// order list, speed and tempo, and optionally one instrument with a short
// square-wave sample so that the module is audible.
//
//   XmBuilder xm;
//   xm.speed = 3; xm.bpm = 97;
//   int p = xm.addPattern(16);
//   xm.setEffect(p, 4, 0, 0x0E, 0x60);   // E60: loop start at row 4
//   xm.orders = {p, p};
//   std::vector<uint8_t> bytes = xm.build();
//
// Only what the tests need is written: one channel unless `channels` says
// otherwise, packed pattern data, linear frequency table.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

struct XmTestCell {
  uint8_t note = 0;  // 1..96, 97 key off, 0 none
  uint8_t instrument = 0;
  uint8_t volume = 0;
  uint8_t effect = 0;
  uint8_t param = 0;
};

struct XmBuilder {
  int channels = 1;
  int speed = 6;  // ticks per row
  int bpm = 125;  // tempo; a tick lasts 2.5 / bpm seconds
  int restart = 0;
  bool withInstrument = false;
  std::vector<int> orders;
  std::vector<std::vector<XmTestCell>> patterns;  // rows * channels cells each
  std::vector<int> patternRows;

  int addPattern(int rows) {
    patterns.emplace_back(static_cast<size_t>(rows * channels));
    patternRows.push_back(rows);
    return static_cast<int>(patterns.size()) - 1;
  }
  XmTestCell& cell(int pattern, int row, int channel = 0) {
    return patterns[static_cast<size_t>(pattern)][static_cast<size_t>(row * channels + channel)];
  }
  void setEffect(int pattern, int row, int channel, uint8_t effect, uint8_t param) {
    cell(pattern, row, channel).effect = effect;
    cell(pattern, row, channel).param = param;
  }

  std::vector<uint8_t> build() const {
    std::vector<uint8_t> out;
    auto bytes = [&](const void* p, size_t n) {
      auto b = static_cast<const uint8_t*>(p);
      out.insert(out.end(), b, b + n);
    };
    auto u8 = [&](uint32_t v) { out.push_back(static_cast<uint8_t>(v)); };
    auto u16 = [&](uint32_t v) {
      u8(v & 0xFF);
      u8((v >> 8) & 0xFF);
    };
    auto u32 = [&](uint32_t v) {
      u16(v & 0xFFFF);
      u16(v >> 16);
    };
    auto text = [&](const std::string& s, size_t n) {
      for (size_t i = 0; i < n; ++i) u8(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
    };

    text("Extended Module: ", 17);
    text("test", 20);
    u8(0x1A);
    text("xm_builder", 20);
    u16(0x0104);
    u32(276);
    u16(static_cast<uint32_t>(orders.size()));
    u16(static_cast<uint32_t>(restart));
    u16(static_cast<uint32_t>(channels));
    u16(static_cast<uint32_t>(patterns.size()));
    u16(withInstrument ? 1 : 0);
    u16(1);  // linear frequency table
    u16(static_cast<uint32_t>(speed));
    u16(static_cast<uint32_t>(bpm));
    for (size_t i = 0; i < 256; ++i) u8(i < orders.size() ? static_cast<uint32_t>(orders[i]) : 0);

    for (size_t p = 0; p < patterns.size(); ++p) {
      std::vector<uint8_t> data;
      for (const XmTestCell& c : patterns[p]) {
        uint8_t flags = 0x80;
        if (c.note) flags |= 0x01;
        if (c.instrument) flags |= 0x02;
        if (c.volume) flags |= 0x04;
        if (c.effect) flags |= 0x08;
        if (c.param) flags |= 0x10;
        data.push_back(flags);
        if (c.note) data.push_back(c.note);
        if (c.instrument) data.push_back(c.instrument);
        if (c.volume) data.push_back(c.volume);
        if (c.effect) data.push_back(c.effect);
        if (c.param) data.push_back(c.param);
      }
      u32(9);
      u8(0);
      u16(static_cast<uint32_t>(patternRows[p]));
      u16(static_cast<uint32_t>(data.size()));
      bytes(data.data(), data.size());
    }

    if (withInstrument) {
      // Instrument header (263 bytes with one sample), then the sample
      // header and 8-bit delta-coded data: a square wave that loops.
      const int kSampleLength = 64;
      u32(263);
      text("square", 22);
      u8(0);
      u16(1);
      u32(40);  // sample header size
      for (int i = 0; i < 96; ++i) u8(0);
      for (int i = 0; i < 96; ++i) u8(0);  // volume and panning envelopes
      for (int i = 0; i < 10; ++i) u8(0);  // point counts .. envelope types
      for (int i = 0; i < 4; ++i) u8(0);   // vibrato
      u16(0);                              // fadeout
      for (int i = 0; i < 22; ++i) u8(0);  // reserved
      u32(kSampleLength);
      u32(0);              // loop start
      u32(kSampleLength);  // loop length
      u8(64);              // volume
      u8(0);               // finetune
      u8(1);               // forward loop, 8-bit
      u8(128);             // panning
      u8(0);               // relative note
      u8(0);
      text("square", 22);
      int8_t previous = 0;
      for (int i = 0; i < kSampleLength; ++i) {
        int8_t value = i < kSampleLength / 2 ? 64 : -64;
        u8(static_cast<uint8_t>(static_cast<int8_t>(value - previous)));
        previous = value;
      }
    }
    return out;
  }

  bool writeFile(const std::string& path) const {
    std::vector<uint8_t> data = build();
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(file);
  }
};

// Samples in one tick at 44100 Hz as the decoder counts them.
inline int64_t xmTickSamples(int bpm) {
  return 44100 * 5 / (bpm * 2);
}
