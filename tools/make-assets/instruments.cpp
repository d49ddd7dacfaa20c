#include "instruments.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "synth.h"

namespace {

// Drums and effects: relative note 29 makes C-4 play at 8363 * 2^(29/12),
// about 44.3 kHz.
constexpr int kDrumRelativeNote = 29;
// Pitched instruments play their reference note at four times the base rate.
constexpr double kPitchedRate = kXmBaseRate * 4.0;

double drumRate() {
  return xmPlaybackRate(48, kDrumRelativeNote, 0);
}

int frames(double seconds, double rate) {
  return static_cast<int>(seconds * rate + 0.5);
}

// 0 -> 1 over `attack` seconds, then 1.
double attackRamp(double t, double attack) {
  return t < attack ? t / attack : 1.0;
}

// Every sample's level is scaled by this: the headroom of the whole mix.
constexpr double kMasterLevel = 0.93;

// `peak` is the instrument's level in the mix (of full scale): the volume
// column replaces a sample's default volume instead of scaling it, so the
// balance between instruments lives in the sample data.
XmSample drumSample(const std::string& name, const Signal& s, double peak, uint8_t panning) {
  XmSample out;
  out.name = name;
  out.data = toPcm16(s, peak * kMasterLevel, frames(0.004, drumRate()));
  out.volume = 64;
  out.panning = panning;
  out.relativeNote = kDrumRelativeNote;
  return out;
}

// A pitched sample synthesized at MIDI note `referenceMidi`.
XmSample pitchedSample(const std::string& name, int referenceMidi, const Signal& s, double peak,
                       uint8_t panning, int fadeFrames) {
  XmSample out;
  out.name = name;
  out.data = toPcm16(s, peak * kMasterLevel, fadeFrames);
  out.volume = 64;
  out.panning = panning;
  // The reference note (index referenceMidi - 12) plus the relative note must
  // land on C-6's index (72): four times the base rate.
  out.relativeNote = static_cast<int8_t>(72 - (referenceMidi - 12));
  return out;
}

// Cycles per period and the period for a tone at `midi`, so that the period
// holds `cycles` whole cycles at the pitched rate (pitch error below 0.1
// cent for the cycle counts used).
int periodFor(int midi, int cycles) {
  return static_cast<int>(cycles * kPitchedRate / midiFrequency(midi) + 0.5);
}

XmInstrument single(const std::string& name, XmSample sample) {
  XmInstrument ins;
  ins.name = name;
  ins.samples.push_back(std::move(sample));
  return ins;
}

XmEnvelope envelope(std::vector<XmEnvelopePoint> points, int sustain) {
  XmEnvelope e;
  e.points = std::move(points);
  e.sustain = sustain;
  return e;
}

// A sine whose frequency follows f(t), integrated sample by sample.
template <class Frequency>
Signal sweptSine(int count, double rate, Frequency f) {
  Signal s(static_cast<size_t>(count));
  double phase = 0.0;
  for (int i = 0; i < count; ++i) {
    s[static_cast<size_t>(i)] = detSin(kTwoPi * phase);
    phase += f(i / rate) / rate;
    phase -= std::floor(phase);
  }
  return s;
}

// The six square waves of an analogue cymbal circuit: a metallic,
// inharmonic clang that the hats and the crash filter down to their band.
Signal metallic(int count, double rate, double scale) {
  static const double kRatios[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
  Signal s(static_cast<size_t>(count), 0.0);
  for (double r : kRatios) {
    double f = r * scale;
    for (int i = 0; i < count; ++i) {
      double p = f * i / rate;
      s[static_cast<size_t>(i)] += (p - std::floor(p)) < 0.5 ? 1.0 : -1.0;
    }
  }
  return s;
}

XmInstrument kick() {
  double rate = drumRate();
  int n = frames(0.45, rate);
  Signal body = sweptSine(n, rate, [](double t) {
    return 46.0 + 130.0 * detExp(-t / 0.028) + 380.0 * detExp(-t / 0.0025);
  });
  Random noise(101);
  OnePole click;
  Signal s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    double t = i / rate;
    double b = body[static_cast<size_t>(i)] * attackRamp(t, 0.0006) * detExp(-t / 0.24);
    double c = click.lowpass(noise.bipolar(), 5000.0, rate) * detExp(-t / 0.0025) * 0.5;
    s[static_cast<size_t>(i)] = detTanh(1.7 * (b + c));
  }
  return single("kick", drumSample("kick", s, 0.92, 128));
}

XmInstrument snare() {
  double rate = drumRate();
  int n = frames(0.38, rate);
  Signal tone = sweptSine(n, rate, [](double t) { return 180.0 + 70.0 * detExp(-t / 0.012); });
  Signal overtone = sweptSine(n, rate, [](double) { return 331.0; });
  Random noise(202);
  StateVariableFilter hp;
  OnePole lp;
  Signal s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    double t = i / rate;
    double body = 0.55 * tone[static_cast<size_t>(i)] * detExp(-t / 0.055) +
                  0.2 * overtone[static_cast<size_t>(i)] * detExp(-t / 0.03);
    double hiss = hp.step(noise.bipolar(), 1500.0, 0.7, rate).high;
    hiss = lp.lowpass(hiss, 9000.0, rate) * (0.35 * detExp(-t / 0.02) + 0.75 * detExp(-t / 0.12));
    s[static_cast<size_t>(i)] = detTanh(1.4 * (body * attackRamp(t, 0.0008) + hiss));
  }
  return single("snare", drumSample("snare", s, 0.9, 128));
}

XmInstrument clap() {
  double rate = drumRate();
  int n = frames(0.4, rate);
  Random noise(303);
  StateVariableFilter bp;
  Signal s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    double t = i / rate;
    // Three quick bursts, then the room's tail.
    double env = 0.0;
    for (int k = 0; k < 3; ++k) {
      double tk = 0.0105 * k;
      if (t >= tk) {
        env = std::max(env, detExp(-(t - tk) / 0.0035));
      }
    }
    if (t >= 0.032) {
      env = std::max(env, 0.85 * detExp(-(t - 0.032) / 0.1));
    }
    double v = bp.step(noise.bipolar(), 1150.0, 1.3, rate).band;
    s[static_cast<size_t>(i)] = v * env * attackRamp(t, 0.0005);
  }
  return single("clap", drumSample("clap", s, 0.9, 118));
}

Signal hat(double seconds, double decay, uint64_t seed) {
  double rate = drumRate();
  int n = frames(seconds, rate);
  Signal metal = metallic(n, rate, 1.0);
  Random noise(seed);
  StateVariableFilter hp1;
  StateVariableFilter hp2;
  Signal s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    double t = i / rate;
    double v = 0.09 * metal[static_cast<size_t>(i)] + 0.6 * noise.bipolar();
    v = hp1.step(v, 7000.0, 0.8, rate).high;
    v = hp2.step(v, 6000.0, 0.7, rate).high;
    s[static_cast<size_t>(i)] = v * attackRamp(t, 0.0004) * detExp(-t / decay);
  }
  return s;
}

XmInstrument closedHat() {
  return single("closed hat", drumSample("closed hat", hat(0.12, 0.022, 404), 0.9, 152));
}

XmInstrument openHat() {
  return single("open hat", drumSample("open hat", hat(0.6, 0.15, 505), 0.9, 152));
}

Signal crashSignal(double seconds) {
  double rate = drumRate();
  int n = frames(seconds, rate);
  Signal metal = metallic(n, rate, 2.3);
  Random noise(606);
  StateVariableFilter hp;
  OnePole lp;
  Signal s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    double t = i / rate;
    double v = 0.06 * metal[static_cast<size_t>(i)] + 0.7 * noise.bipolar();
    v = hp.step(v, 3200.0, 0.7, rate).high;
    v = lp.lowpass(v, 13000.0 - 5000.0 * (1.0 - detExp(-t / 0.6)), rate);
    double env = 0.55 * detExp(-t / 0.09) + 0.6 * detExp(-t / 0.8);
    s[static_cast<size_t>(i)] = v * env * attackRamp(t, 0.0015);
  }
  return s;
}

XmInstrument crash() {
  return single("crash", drumSample("crash", crashSignal(2.4), 0.9, 104));
}

XmInstrument reverseCrash(double seconds) {
  Signal c = crashSignal(seconds);
  std::reverse(c.begin(), c.end());
  // Fade the quiet beginning in so that it starts from silence.
  double rate = drumRate();
  for (size_t i = 0; i < c.size(); ++i) {
    double t = i / rate;
    c[i] *= std::min(1.0, t / (0.5 * seconds));
  }
  return single("reverse crash", drumSample("reverse crash", c, 0.85, 150));
}

XmInstrument tom() {
  double rate = drumRate();
  int n = frames(0.55, rate);
  Signal body = sweptSine(n, rate, [](double t) { return 98.0 + 75.0 * detExp(-t / 0.05); });
  Random noise(707);
  OnePole lp;
  Signal s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    double t = i / rate;
    double v = body[static_cast<size_t>(i)] * detExp(-t / 0.2) +
               0.25 * lp.lowpass(noise.bipolar(), 3000.0, rate) * detExp(-t / 0.012);
    s[static_cast<size_t>(i)] = detTanh(1.3 * v * attackRamp(t, 0.0008));
  }
  return single("tom", drumSample("tom", s, 0.9, 128));
}

XmInstrument boom() {
  double rate = drumRate();
  int n = frames(2.2, rate);
  Signal body = sweptSine(n, rate, [](double t) { return 37.0 + 45.0 * detExp(-t / 0.12); });
  Random noise(808);
  OnePole lp1;
  OnePole lp2;
  Signal s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    double t = i / rate;
    double thump = lp2.lowpass(lp1.lowpass(noise.bipolar(), 400.0, rate), 400.0, rate);
    double v = body[static_cast<size_t>(i)] * detExp(-t / 0.75) + 2.0 * thump * detExp(-t / 0.07);
    s[static_cast<size_t>(i)] = detTanh(1.5 * v * attackRamp(t, 0.001));
  }
  return single("boom", drumSample("boom", s, 0.62, 128));
}

// Noise through a band-pass that climbs from 300 Hz to 9 kHz, growing louder,
// with a rising tone under it: the build-up into a new section.
XmInstrument riser(double seconds) {
  double rate = drumRate();
  int n = frames(seconds, rate);
  Signal tone =
      sweptSine(n, rate, [seconds](double t) { return 180.0 * detPow2(3.0 * t / seconds); });
  Random noise(909);
  StateVariableFilter bp;
  Signal s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    double x = static_cast<double>(i) / n;
    double cutoff = 300.0 * detPow2(x * 4.9);
    double v = bp.step(noise.bipolar(), cutoff, 1.2 + 2.0 * x, rate).band;
    double level = x * std::sqrt(x);
    s[static_cast<size_t>(i)] = (v + 0.12 * tone[static_cast<size_t>(i)] * x) * level;
  }
  return single("riser", drumSample("riser", s, 0.85, 128));
}

// A per-sample cutoff that falls from `start` to `end`, exponentially with
// time constant `tau`, reaching `end` exactly (and continuously) at `hold`
// seconds and staying there, so that a loop placed after `hold` repeats an
// unchanging tone.
Signal fallingCutoff(int count, double rate, double start, double end, double tau, double hold) {
  Signal c(static_cast<size_t>(count));
  double floor = detExp(-hold / tau);
  for (int i = 0; i < count; ++i) {
    double t = i / rate;
    double k = t >= hold ? 0.0 : (detExp(-t / tau) - floor) / (1.0 - floor);
    c[static_cast<size_t>(i)] = end + (start - end) * k;
  }
  return c;
}

XmInstrument bass() {
  const int midi = 36;  // C2
  const int cycles = 16;
  int period = periodFor(midi, cycles);
  SineTable table(period);
  double rate = kPitchedRate;
  int loopStart = frames(0.25, rate);
  int n = loopStart + period;
  Signal cutoff = fallingCutoff(n, rate, 2600.0, 650.0, 0.04, 0.25);
  Signal s(static_cast<size_t>(n), 0.0);
  addOscillator(s, table, Wave::Saw, cycles, 0, 1.0, rate, 9000.0, cutoff);
  addOscillator(s, table, Wave::Sine, cycles, 0, 0.6, rate, 9000.0, {1e9});
  for (double& v : s) {
    v = detTanh(1.2 * v);
  }
  XmSample smp = pitchedSample("bass", midi, s, 0.72, 128, 0);
  smp.loop = XmLoop::Forward;
  smp.loopStart = static_cast<uint32_t>(loopStart);
  smp.loopLength = static_cast<uint32_t>(period);
  XmInstrument ins = single("bass", std::move(smp));
  ins.volumeEnvelope = envelope({{0, 64}, {4, 56}, {14, 48}, {22, 0}}, 2);
  ins.fadeout = 0x400;
  return ins;
}

XmInstrument pad() {
  const int midi = 60;
  const int cycles = 384;
  int period = periodFor(midi, cycles);
  SineTable table(period);
  double rate = kPitchedRate;
  Signal s(static_cast<size_t>(period), 0.0);
  Random phases(1212);
  // A supersaw: five saws spread over about +-13 cents, an octave above
  // them, all under a soft low-pass.
  const int detunes[5] = {-3, -1, 0, 1, 3};
  for (int d : detunes) {
    int64_t phase = static_cast<int64_t>(phases.uniform() * period);
    addOscillator(s, table, Wave::Saw, cycles + d, phase, d == 0 ? 1.1 : 0.9, rate, 9000.0,
                  {2000.0});
  }
  addOscillator(s, table, Wave::Saw, 2 * cycles + 1,
                static_cast<int64_t>(phases.uniform() * period), 0.3, rate, 9000.0, {2600.0});
  XmSample smp = pitchedSample("pad", midi, s, 0.9, 128, 0);
  smp.loop = XmLoop::Forward;
  smp.loopStart = 0;
  smp.loopLength = static_cast<uint32_t>(period);
  XmInstrument ins = single("pad", std::move(smp));
  ins.volumeEnvelope = envelope({{0, 0}, {12, 44}, {30, 64}, {80, 0}}, 2);
  ins.fadeout = 0x200;
  ins.vibratoType = 0;
  ins.vibratoSweep = 0x80;
  ins.vibratoDepth = 2;
  ins.vibratoRate = 6;
  return ins;
}

XmInstrument lead() {
  const int midi = 72;  // C5
  const int cycles = 256;
  int period = periodFor(midi, cycles);
  SineTable table(period);
  double rate = kPitchedRate;
  int loopStart = frames(0.35, rate);
  int n = loopStart + period;
  Signal cutoff = fallingCutoff(n, rate, 7500.0, 2800.0, 0.07, 0.35);
  Signal s(static_cast<size_t>(n), 0.0);
  addOscillator(s, table, Wave::Saw, cycles, 0, 1.0, rate, 10000.0, cutoff);
  addOscillator(s, table, Wave::Saw, cycles + 1, period / 3, 0.8, rate, 10000.0, cutoff);
  addOscillator(s, table, Wave::Square, cycles, period / 7, 0.45, rate, 10000.0, cutoff);
  XmSample smp = pitchedSample("lead", midi, s, 0.9, 120, 0);
  smp.loop = XmLoop::Forward;
  smp.loopStart = static_cast<uint32_t>(loopStart);
  smp.loopLength = static_cast<uint32_t>(period);
  XmInstrument ins = single("lead", std::move(smp));
  ins.volumeEnvelope = envelope({{0, 64}, {3, 60}, {16, 50}, {28, 0}}, 2);
  ins.fadeout = 0x300;
  ins.vibratoType = 0;
  ins.vibratoSweep = 0x30;
  ins.vibratoDepth = 4;
  ins.vibratoRate = 12;
  return ins;
}

XmInstrument pluck() {
  const int midi = 72;
  const int cycles = 128;
  int period = periodFor(midi, cycles);
  SineTable table(period);
  double rate = kPitchedRate;
  int n = frames(0.9, rate);
  Signal cutoff = fallingCutoff(n, rate, 6000.0, 500.0, 0.07, 0.9);
  Signal s(static_cast<size_t>(n), 0.0);
  addOscillator(s, table, Wave::Saw, cycles, 0, 1.0, rate, 11000.0, cutoff);
  addOscillator(s, table, Wave::Square, cycles, period / 5, 0.5, rate, 11000.0, cutoff);
  for (int i = 0; i < n; ++i) {
    double t = i / rate;
    s[static_cast<size_t>(i)] *= attackRamp(t, 0.002) * detExp(-t / 0.26);
  }
  XmInstrument ins = single("pluck", pitchedSample("pluck", midi, s, 0.9, 150, frames(0.01, rate)));
  // Flat while held (the sample decays by itself); a key off releases it.
  ins.volumeEnvelope = envelope({{0, 64}, {2, 64}, {12, 0}}, 1);
  return ins;
}

// Root, fifth and octave (a chord that fits major and minor alike), each
// doubled a few cents apart, with a fast filter sweep: the accent hits.
XmInstrument stab() {
  const int midi = 60;
  const int cycles = 256;
  int period = periodFor(midi, cycles);
  SineTable table(period);
  double rate = kPitchedRate;
  int n = frames(0.75, rate);
  Signal cutoff = fallingCutoff(n, rate, 8500.0, 900.0, 0.055, 0.75);
  Signal s(static_cast<size_t>(n), 0.0);
  const int voices[6] = {cycles,     cycles + 1,    cycles * 3 / 2, cycles * 3 / 2 - 1,
                         cycles * 2, cycles * 2 + 2};
  for (int k = 0; k < 6; ++k) {
    addOscillator(s, table, Wave::Saw, voices[k], period * k / 6, k < 2 ? 1.0 : 0.75, rate, 12000.0,
                  cutoff);
  }
  for (int i = 0; i < n; ++i) {
    double t = i / rate;
    s[static_cast<size_t>(i)] *=
        attackRamp(t, 0.001) * (0.3 * detExp(-t / 0.05) + 0.7 * detExp(-t / 0.22));
  }
  return single("stab", pitchedSample("stab", midi, s, 0.9, 128, frames(0.01, rate)));
}

// Two-operator FM with a 7:2 ratio: an inharmonic, glassy bell.
XmInstrument bell() {
  const int midi = 72;
  double rate = kPitchedRate;
  double f = midiFrequency(midi);
  int n = frames(2.6, rate);
  Signal s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    double t = i / rate;
    double index = 0.3 + 2.2 * detExp(-t / 0.35);
    double modulator = detSin(kTwoPi * 3.5 * f * t);
    double v = detSin(kTwoPi * f * t + index * modulator) * detExp(-t / 0.9);
    v += 0.25 * detSin(kTwoPi * 2.0 * f * t) * detExp(-t / 0.4);
    s[static_cast<size_t>(i)] = v * attackRamp(t, 0.0015);
  }
  XmInstrument ins = single("bell", pitchedSample("bell", midi, s, 0.9, 136, frames(0.02, rate)));
  ins.volumeEnvelope = envelope({{0, 64}, {2, 64}, {40, 0}}, 1);
  return ins;
}

}  // namespace

std::vector<XmInstrument> buildInstruments(double rowSeconds) {
  std::vector<XmInstrument> all;
  all.push_back(kick());
  all.push_back(snare());
  all.push_back(clap());
  all.push_back(closedHat());
  all.push_back(openHat());
  all.push_back(crash());
  all.push_back(reverseCrash(kReverseCrashRows * rowSeconds));
  all.push_back(tom());
  all.push_back(boom());
  all.push_back(riser(kRiserRows * rowSeconds));
  all.push_back(bass());
  all.push_back(pad());
  all.push_back(lead());
  all.push_back(pluck());
  all.push_back(stab());
  all.push_back(bell());
  return all;
}
