// synth: the building blocks of the module's instruments.
//
// Pitched tones are made by additive synthesis on an integer grid: a tone
// whose fundamental runs exactly `cycles` cycles in `period` samples, read
// from one sine table of `period` entries. Every partial is then a whole
// number of cycles per period, so a loop of `period` samples is seamless
// (no click at the loop point), detuned partners (cycles + 1, cycles - 1)
// beat exactly once per loop, and no partial above the set limit exists, so
// nothing aliases. Noise-based sounds (drums) use the filters below.
//
// All arithmetic goes through dsp.h, so the same instruments come out of
// every machine bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "dsp.h"

using Signal = std::vector<double>;

// The tracker's base rate: a sample with relative note 0 and finetune 0
// plays at this rate for note C-4.
inline constexpr double kXmBaseRate = 8363.0;

// Playback rate of a sample when the note `noteIndex` (0 = C-0, 48 = C-4) is
// played with the sample's relative note and finetune, by the linear
// frequency table.
double xmPlaybackRate(int noteIndex, int relativeNote, int finetune);

// Equal-tempered frequency of a MIDI note number (69 = A 440 Hz).
double midiFrequency(double midi);

// One period of sin(2 pi n / period), n = 0 .. period - 1.
class SineTable {
 public:
  explicit SineTable(int period);
  int period() const { return period_; }
  double at(int64_t index) const { return values_[static_cast<size_t>(index % period_)]; }

 private:
  int period_;
  std::vector<double> values_;
};

enum class Wave { Saw, Square, Triangle, Sine };

// Relative level of harmonic h (1-based) of a waveform; 0 for the harmonics
// the waveform lacks.
double harmonicLevel(Wave wave, int h);

// Level of a partial at frequency f under a two-pole low-pass at `cutoff`
// (12 dB per octave above it, no resonance).
inline double lowpassShape(double f, double cutoff) {
  double x = f / cutoff;
  return 1.0 / std::sqrt(1.0 + x * x * x * x);
}

// Adds to out[n] (n from 0) the partials of one oscillator:
//   sum over h of level * harmonicLevel(wave, h) * lowpassShape(h * f, cutoff[n])
//                * sin(2 pi * h * cycles * (n + phase) / period)
// where f = cycles * rate / period, for h while h * f < maxFrequency.
// `cutoff` gives one low-pass cutoff per sample (it may be shorter than
// `out`: its last value then holds).
void addOscillator(Signal& out, const SineTable& table, Wave wave, int cycles, int64_t phase,
                   double level, double rate, double maxFrequency, const Signal& cutoff);

// Filters that run along a signal. The state-variable filter is the
// trapezoidal (zero-delay) form, stable for every cutoff below Nyquist.
class StateVariableFilter {
 public:
  struct Out {
    double low;
    double band;
    double high;
  };
  Out step(double in, double cutoff, double q, double rate);

 private:
  double s1_ = 0.0;
  double s2_ = 0.0;
};

class OnePole {
 public:
  double lowpass(double in, double cutoff, double rate);
  double highpass(double in, double cutoff, double rate) { return in - lowpass(in, cutoff, rate); }

 private:
  double y_ = 0.0;
};

// Scales a signal so that its largest magnitude becomes `peak` (of full
// scale), rounds it to 16-bit values and ends it with a short fade so that
// one-shot sounds stop without a click (`fadeFrames` 0: no fade).
std::vector<int16_t> toPcm16(const Signal& s, double peak, int fadeFrames);
