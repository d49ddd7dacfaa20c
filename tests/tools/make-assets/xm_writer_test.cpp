// The XM writer: header and order list, packed cells, instruments and
// delta-encoded samples, read back by libopenmpt; and the validator's refusals.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/openmpt_module.h"
#include "xm_writer.h"

namespace {

// Builds small XM modules in memory, turns them into bytes with writeXm and checks what libopenmpt
// makes of them. The tests start from smallModule, change a copy and then look at it in one of
// four ways: metadata and pattern cells read through libopenmpt's C API, raw bytes compared at
// fixed places, audio rendered at kRate and measured, or the message from validateXm. Rendered
// audio is interleaved stereo, so a buffer holds two floats per frame. In validateXm's result an
// empty string means the module can be written.
constexpr int kRate = 44100;

// A period is 32 frames, 16 at -amplitude and then 16 at +amplitude, so 64 frames hold exactly two
// periods and loop without a jump. The amplitude is in the sample's own units: at most 127 for an
// 8-bit sample, although the data is held as int16_t either way.
XmSample square(bool sixteenBit, size_t frames, int amplitude) {
  XmSample s;
  s.name = sixteenBit ? "square16" : "square8";
  s.sixteenBit = sixteenBit;
  for (size_t i = 0; i < frames; ++i) {
    s.data.push_back(static_cast<int16_t>((i / 16) % 2 ? amplitude : -amplitude));
  }
  return s;
}

XmInstrument instrumentWith(XmSample s, const std::string& name) {
  XmInstrument ins;
  ins.name = name;
  ins.samples.push_back(std::move(s));
  return ins;
}

// Two channels, two patterns of different lengths, one instrument.
XmModule smallModule() {
  XmModule m;
  m.name = "small";
  m.channels = 2;
  m.speed = 3;
  m.bpm = 140;
  m.patterns = {XmPattern(32, 2), XmPattern(100, 2)};
  // Valid pattern numbers here are 0 and 1. Starting with pattern 1 makes the order list differ
  // from plain counting, so a writer that ignored it would be noticed.
  m.orders = {1, 0, 1};
  m.instruments.push_back(instrumentWith(square(true, 64, 8000), "lead"));
  return m;
}

// Root mean square over both channels. The library may deliver fewer frames than asked for, so the
// sum and the mean cover only the n frames returned, and n = 0 gives 0 instead of a division by
// zero.
double rms(const std::vector<uint8_t>& bytes, int frames) {
  LoadedModule loaded(bytes);
  std::vector<float> stereo(static_cast<size_t>(2 * frames));
  size_t n =
      openmpt_module_read_interleaved_float_stereo(loaded.module, kRate, frames, stereo.data());
  double sum = 0.0;
  for (size_t i = 0; i < 2 * n; ++i) sum += stereo[i] * stereo[i];
  return n ? std::sqrt(sum / (2.0 * n)) : 0.0;
}

TEST(XmWriter, HeaderOrdersAndPatternLengthsReadBack) {
  XmModule m = smallModule();
  std::vector<uint8_t> bytes = writeXm(m);
  ASSERT_EQ(validateXm(m), "");
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 17), "Extended Module: ");
  // The two-byte version field is little-endian: 0x04 is stored first, then 0x01.
  EXPECT_EQ(bytes[58] | bytes[59] << 8, 0x0104);
  LoadedModule loaded(bytes);
  ASSERT_NE(loaded.module, nullptr);
  EXPECT_TRUE(loaded.log.empty());
  EXPECT_EQ(takeOpenmptString(openmpt_module_get_metadata(loaded.module, "title")), "small");
  EXPECT_EQ(takeOpenmptString(openmpt_module_get_metadata(loaded.module, "tracker")),
            "FastTracker 2 or compatible");
  // Nothing has been rendered yet, so speed and tempo are still the module's initial values and
  // not the result of a pattern effect.
  EXPECT_EQ(openmpt_module_get_current_speed(loaded.module), 3);
  EXPECT_EQ(openmpt_module_get_current_tempo(loaded.module), 140.0);
  ASSERT_EQ(openmpt_module_get_num_orders(loaded.module), 3);
  EXPECT_EQ(openmpt_module_get_order_pattern(loaded.module, 0), 1);
  EXPECT_EQ(openmpt_module_get_order_pattern(loaded.module, 1), 0);
  EXPECT_EQ(openmpt_module_get_pattern_num_rows(loaded.module, 0), 32);
  EXPECT_EQ(openmpt_module_get_pattern_num_rows(loaded.module, 1), 100);
  EXPECT_EQ(takeOpenmptString(openmpt_module_get_instrument_name(loaded.module, 0)), "lead");
  EXPECT_EQ(takeOpenmptString(openmpt_module_get_sample_name(loaded.module, 0)), "square16");
}

TEST(XmWriter, CellsReadBackWhateverFieldsTheyHave) {
  struct Case {
    XmCell cell;
    int note;  // as libopenmpt numbers notes: the file's + 12, key off 255
    int instrument;
    int volume;          // -1: no volume command
    const char* effect;  // libopenmpt's text for the effect column
  };
  const Case cases[] = {
      {{49, 1, xmVolume(40), XmEffect::Panning, 0x80}, 61, 1, 40, "880"},  // all five: unpacked
      {{49, 0, 0, 0, 0}, 61, 0, -1, "..."},
      {{0, 1, 0, 0, 0}, 0, 1, -1, "..."},
      {{0, 0, xmVolume(0), 0, 0}, 0, 0, 0, "..."},
      {{0, 0, 0, XmEffect::SetSpeedTempo, 0x7D}, 0, 0, -1, "F7D"},
      {{0, 0, 0, XmEffect::Arpeggio, 0x37}, 0, 0, -1, "037"},  // a parameter with effect 0
      {{kXmKeyOff, 0, 0, 0, 0}, 255, 0, -1, "..."},
      {{96, 1, xmVolume(64), XmEffect::Extended, 0x93}, 108, 1, 64, "E93"},
  };
  XmModule m = smallModule();
  int row = 0;
  // Case i goes to row i of pattern 0, in the second channel; the loop further down reads the rows
  // back in the same order. There must be no more cases than the pattern's 32 rows.
  for (const Case& c : cases) m.patterns[0].at(row++, 1, 2) = c.cell;
  LoadedModule loaded(writeXm(m));
  ASSERT_NE(loaded.module, nullptr);
  row = 0;
  for (const Case& c : cases) {
    auto get = [&](int what) {
      return openmpt_module_get_pattern_row_channel_command(loaded.module, 0, row, 1, what);
    };
    EXPECT_EQ(get(OPENMPT_MODULE_COMMAND_NOTE), c.note) << "row " << row;
    EXPECT_EQ(get(OPENMPT_MODULE_COMMAND_INSTRUMENT), c.instrument) << "row " << row;
    if (c.volume >= 0) {
      // The volume alone cannot tell "set to 0" from "no command", since both may read as 0. The
      // volume effect separates them, which is what the xmVolume(0) case relies on.
      EXPECT_NE(get(OPENMPT_MODULE_COMMAND_VOLUMEEFFECT), 0) << "row " << row;
      EXPECT_EQ(get(OPENMPT_MODULE_COMMAND_VOLUME), c.volume) << "row " << row;
    } else {
      EXPECT_EQ(get(OPENMPT_MODULE_COMMAND_VOLUMEEFFECT), 0) << "row " << row;
    }
    std::string text = takeOpenmptString(
        openmpt_module_format_pattern_row_channel(loaded.module, 0, row, 1, 0, 1));
    // The effect column is the last three characters of the formatted cell, one for the effect and
    // two hex digits for its parameter: SetSpeedTempo with 0x7D ends in F7D.
    EXPECT_EQ(text.substr(text.size() - 3), c.effect) << "row " << row << ": " << text;
    // The neighbouring channel stays empty.
    EXPECT_EQ(openmpt_module_get_pattern_row_channel_command(loaded.module, 0, row, 0,
                                                             OPENMPT_MODULE_COMMAND_NOTE),
              0);
    ++row;
  }
}

TEST(XmWriter, SamplesAreDeltaEncodedAtTheEnd) {
  XmModule m = smallModule();
  XmSample s16;
  // The sample keeps XmSample's default width, and the expected tail needs that to be 16 bits:
  // five values give ten bytes, and the four 8-bit ones bring it to 14.
  s16.data = {0, 1000, -1000, 32767, -32768};
  XmSample s8;
  s8.sixteenBit = false;
  s8.data = {10, -10, 127, -128};
  XmInstrument both = instrumentWith(s16, "a");
  both.samples.push_back(s8);
  m.instruments = {both};
  std::vector<uint8_t> bytes = writeXm(m);
  // The data of an instrument's samples follows all their headers: 16-bit
  // deltas 0, 1000, -2000, 33767 (wraps), -65535 (wraps), then the 8-bit ones
  // 10, -20, 137 (wraps), -255 (wraps), little-endian, last in the file.
  const std::vector<uint8_t> tail = {0x00, 0x00, 0xE8, 0x03, 0x30, 0xF8, 0xE7,
                                     0x83, 0x01, 0x00, 0x0A, 0xEC, 0x89, 0x01};
  // Must stop the test on failure, because the next line steps back tail.size() bytes from the
  // end.
  ASSERT_GE(bytes.size(), tail.size());
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - static_cast<long>(tail.size()), bytes.end()), tail);
}

TEST(XmWriter, EightAndSixteenBitSamplesPlayAlike) {
  auto withSample = [](XmSample s) {
    XmModule m = smallModule();
    s.loop = XmLoop::Forward;
    s.loopStart = 0;
    // Looping the whole sample keeps the tone going for the full second that is measured; 64
    // frames alone would be over almost at once.
    s.loopLength = static_cast<uint32_t>(s.data.size());
    m.instruments = {instrumentWith(s, "tone")};
    XmCell& c = m.patterns[1].at(0, 0, 2);
    c.note = 49;
    c.instrument = 1;
    m.orders = {1};
    return writeXm(m);
  };
  // 100 of 128 and 25600 of 32768 are the same fraction of full scale, 0.78, so both renderings
  // should be equally loud to within 1%.
  double loud16 = rms(withSample(square(true, 64, 100 * 256)), kRate);
  double loud8 = rms(withSample(square(false, 64, 100)), kRate);
  EXPECT_GT(loud16, 0.01);
  EXPECT_NEAR(loud8 / loud16, 1.0, 0.01);
}

TEST(XmWriter, LoopedSampleSustainsAndKeyOffReleasesTheEnvelope) {
  XmModule m = smallModule();
  XmSample s = square(true, 64, 8000);
  s.loop = XmLoop::Forward;
  s.loopLength = 64;
  XmInstrument ins = instrumentWith(s, "held");
  ins.volumeEnvelope.points = {{0, 64}, {4, 64}, {10, 0}};
  // Sustain is an index into the points: the envelope waits at point 1 (tick 4, value 64) until
  // the key off, then falls to 0 over six ticks, about 0.11 s. Silence is therefore due near 2.25
  // s, ahead of the window that starts at 2.5 s.
  ins.volumeEnvelope.sustain = 1;
  m.instruments = {ins};
  m.orders = {1};
  m.patterns[1].at(0, 0, 2) = {49, 1, 0, 0, 0};
  m.patterns[1].at(40, 0, 2) = {kXmKeyOff, 0, 0, 0, 0};
  LoadedModule loaded(writeXm(m));
  ASSERT_NE(loaded.module, nullptr);
  // Rows are 3 ticks of 2.5 / 140 s: the key off comes after 2.14 s.
  std::vector<float> stereo(2 * 3 * kRate);
  openmpt_module_read_interleaved_float_stereo(loaded.module, kRate, 3 * kRate, stereo.data());
  // Sums absolute values of the left channel only, without averaging, so the result grows with the
  // window: 0.2 s is about 8820 frames, and a sum of 100 means an average near 0.011.
  auto level = [&](double from, double to) {
    double sum = 0.0;
    for (int i = static_cast<int>(from * kRate); i < static_cast<int>(to * kRate); ++i) {
      sum += std::fabs(stereo[static_cast<size_t>(2 * i)]);
    }
    return sum;
  };
  EXPECT_GT(level(1.8, 2.0), 100.0);  // still sounding long after the sample's 64 frames
  EXPECT_EQ(level(2.5, 3.0), 0.0);    // released to silence
}

TEST(XmWriter, ValidatorNamesWhatCannotBeWritten) {
  struct Case {
    const char* what;
    // Makes one change to a fresh valid module. The lambdas capture nothing, which is what lets
    // them convert to this plain function pointer.
    void (*spoil)(XmModule&);
  };
  const Case cases[] = {
      {"odd channel count", [](XmModule& m) { m.channels = 3; }},
      {"speed 0", [](XmModule& m) { m.speed = 0; }},
      {"speed 32", [](XmModule& m) { m.speed = 32; }},
      {"BPM 31", [](XmModule& m) { m.bpm = 31; }},
      {"BPM 256", [](XmModule& m) { m.bpm = 256; }},
      {"empty order list", [](XmModule& m) { m.orders.clear(); }},
      {"order naming a missing pattern", [](XmModule& m) { m.orders.push_back(2); }},
      {"pattern of 257 rows", [](XmModule& m) { m.patterns[0] = XmPattern(257, 2); }},
      {"cells not matching the rows", [](XmModule& m) { m.patterns[0].cells.pop_back(); }},
      {"missing instrument", [](XmModule& m) { m.patterns[0].at(0, 0, 2).instrument = 2; }},
      {"note 98", [](XmModule& m) { m.patterns[0].at(0, 0, 2).note = 98; }},
      {"speed set to 0",
       [](XmModule& m) {
         m.patterns[0].at(0, 0, 2) = {0, 0, 0, 0xF, 0};
       }},
      {"volume column 0x05", [](XmModule& m) { m.patterns[0].at(0, 0, 2).volume = 0x05; }},
      {"loop beyond the sample",
       [](XmModule& m) {
         XmSample& s = m.instruments[0].samples[0];
         s.loop = XmLoop::Forward;
         s.loopStart = 60;
         // 60 + 8 = 68 runs past the sample's 64 frames, though start and length would each fit
         // alone.
         s.loopLength = 8;
       }},
      {"8-bit value out of range",
       [](XmModule& m) { m.instruments[0].samples[0].sixteenBit = false; }},
      {"13 envelope points",
       [](XmModule& m) {
         // The ticks rise from 0 to 12, so the number of points is the only thing to object to.
         for (uint16_t i = 0; i < 13; ++i) m.instruments[0].volumeEnvelope.points.push_back({i, 0});
       }},
      {"envelope ticks going back",
       [](XmModule& m) {
         // Both points sit at tick 5: a repeated tick is refused too, so ticks have to rise
         // strictly.
         m.instruments[0].volumeEnvelope.points = {{5, 64}, {5, 0}};
       }},
  };
  // The unspoiled module must pass, otherwise the refusals below could come from something other
  // than the change each case makes.
  EXPECT_EQ(validateXm(smallModule()), "");
  for (const Case& c : cases) {
    XmModule m = smallModule();
    c.spoil(m);
    std::string problem = validateXm(m);
    EXPECT_FALSE(problem.empty()) << c.what;
    // A problem has to be reported as a single line.
    EXPECT_EQ(problem.find('\n'), std::string::npos) << c.what;
  }
}

}  // namespace
