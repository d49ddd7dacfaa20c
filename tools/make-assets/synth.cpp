/*
 * Turns pitches, waveforms and noise into 16-bit sample data. Tones are summed harmonic by
 * harmonic into a caller's buffer, so several oscillators can share one signal. The filters work
 * one sample at a time and carry state between calls, so each signal needs its own instance.
 * Conversion to PCM comes last, because it scales by the finished signal's peak.
 */
#include "synth.h"

#include <algorithm>
#include <cmath>

double xmPlaybackRate(int noteIndex, int relativeNote, int finetune) {
  // Linear table: period 7680 - 64 * note - finetune / 2, rate doubling
  // every 768 period units, C-4 (period 4608) at the base rate.
  int period = 7680 - 64 * (noteIndex + relativeNote) - finetune / 2;
  // Note 60 with no offsets gives period 3840, so the exponent is 1 and the rate 16726 Hz.
  return kXmBaseRate * detPow2((4608.0 - period) / 768.0);
}

double midiFrequency(double midi) {
  return 440.0 * detPow2((midi - 69.0) / 12.0);
}

SineTable::SineTable(int period) : period_(period), values_(static_cast<size_t>(period)) {
  for (int n = 0; n < period; ++n) {
    values_[static_cast<size_t>(n)] = detSin(kTwoPi * n / period);
  }
}

double harmonicLevel(Wave wave, int h) {
  switch (wave) {
    case Wave::Saw:
      return 1.0 / h;
    case Wave::Square:
      return h % 2 ? 1.0 / h : 0.0;
    case Wave::Triangle:
      // Odd harmonics alternate in sign: h = 3 gives -1/9, h = 5 gives +1/25.
      return h % 2 ? ((h / 2) % 2 ? -1.0 : 1.0) / (static_cast<double>(h) * h) : 0.0;
    case Wave::Sine:
      return h == 1 ? 1.0 : 0.0;
  }
  return 0.0;
}

void addOscillator(Signal& out, const SineTable& table, Wave wave, int cycles, int64_t phase,
                   double level, double rate, double maxFrequency, const Signal& cutoff) {
  const int64_t period = table.period();
  const double f = static_cast<double>(cycles) * rate / static_cast<double>(period);
  const size_t n = out.size();
  // The fundamental f must be positive, or this loop would not end.
  for (int h = 1; h * f < maxFrequency; ++h) {
    double base = level * harmonicLevel(wave, h);
    if (base == 0.0) {
      continue;
    }
    const int64_t step = (static_cast<int64_t>(h) * cycles) % period;
    // Reducing both factors first keeps the product small. A negative phase would give a negative
    // table index.
    int64_t index = (((static_cast<int64_t>(h) * cycles) % period) * (phase % period)) % period;
    const double hf = h * f;
    double lastCutoff = -1.0;
    double shape = 0.0;
    for (size_t i = 0; i < n; ++i) {
      // The cutoff signal needs at least one entry, since size() - 1 wraps when it is empty.
      double c = cutoff[std::min(i, cutoff.size() - 1)];
      if (c != lastCutoff) {
        lastCutoff = c;
        shape = lowpassShape(hf, c);
      }
      out[i] += base * shape * table.at(index);
      index += step;
      // One subtraction is enough, as both index and step stay below period.
      if (index >= period) {
        index -= period;
      }
    }
  }
}

StateVariableFilter::Out StateVariableFilter::step(double in, double cutoff, double q,
                                                   double rate) {
  // The cap keeps w below pi / 2, where the tangent taken next would blow up.
  double w = kPi * std::min(cutoff, rate * 0.49) / rate;
  double g = detSin(w) / detCos(w);
  double k = 1.0 / q;
  double a1 = 1.0 / (1.0 + g * (g + k));
  double a2 = g * a1;
  double a3 = g * a2;
  double v3 = in - s2_;
  double v1 = a1 * s1_ + a2 * v3;
  double v2 = s2_ + a2 * s1_ + a3 * v3;
  // The states are advanced only after v1 and v2 have used their old values.
  s1_ = 2.0 * v1 - s1_;
  s2_ = 2.0 * v2 - s2_;
  return {v2, v1, in - k * v1 - v2};
}

double OnePole::lowpass(double in, double cutoff, double rate) {
  double a = 1.0 - detExp(-kTwoPi * cutoff / rate);
  y_ += a * (in - y_);
  return y_;
}

std::vector<int16_t> toPcm16(const Signal& s, double peak, int fadeFrames) {
  double largest = 0.0;
  for (double v : s) {
    largest = std::max(largest, std::fabs(v));
  }
  // A silent signal gets gain 0 instead of a division by zero.
  double gain = largest > 0.0 ? peak * 32767.0 / largest : 0.0;
  std::vector<int16_t> pcm(s.size());
  size_t n = s.size();
  size_t fade = std::min(static_cast<size_t>(fadeFrames), n);
  for (size_t i = 0; i < n; ++i) {
    double v = s[i] * gain;
    if (i + fade >= n && fade > 0) {
      // With fade 4 the last samples are scaled by 0.75, 0.5, 0.25 and 0.
      v *= static_cast<double>(n - 1 - i) / static_cast<double>(fade);
    }
    double r = std::floor(v + 0.5);
    r = std::clamp(r, -32767.0, 32767.0);
    pcm[i] = static_cast<int16_t>(r);
  }
  return pcm;
}
