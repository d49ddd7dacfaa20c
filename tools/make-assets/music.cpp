#include "music.h"

#include <algorithm>
#include <array>
#include <vector>

#include "instruments.h"
#include "sync_positions.h"

namespace {

constexpr int kTotalRows = kMusicOrders * kPatternRows;
constexpr int kBarRows = 16;
constexpr int kBeatRows = 4;

enum Channel : int {
  chKick,
  chSnare,
  chClap,
  chHat,
  chTom,
  chCymbal,
  chFx,
  chBass,
  chPadA,               // three voices
  chPadB = chPadA + 3,  // three more, so that one chord's release overlaps the next
  chArp = chPadB + 3,
  chStab,
  chLead,
  chEcho,
  chBell,
  chDouble,
};
static_assert(chDouble + 1 == kMusicChannels);

int pos(int order, int row) {
  return order * kPatternRows + row;
}

// The whole song as one grid of rows, cut into patterns at the end, so that
// notes, echoes and releases cross pattern boundaries freely.
class Score {
 public:
  Score() : cells_(static_cast<size_t>(kTotalRows * kMusicChannels)) {}

  XmCell* cell(int t, int ch) {
    if (t < 0 || t >= kTotalRows) {
      return nullptr;
    }
    return &cells_[static_cast<size_t>(t * kMusicChannels + ch)];
  }

  // A note by MIDI number (60 = C-4 of the file).
  void note(int t, int ch, int midi, uint8_t instrument, int volume) {
    if (XmCell* c = cell(t, ch)) {
      c->note = static_cast<uint8_t>(midi - 11);
      c->instrument = instrument;
      c->volume = xmVolume(volume);
    }
  }
  void drum(int t, int ch, uint8_t instrument, int volume) {
    note(t, ch, kDrumNote + 11, instrument, volume);
  }
  // Key off, unless a note starts in that cell.
  void off(int t, int ch) {
    if (XmCell* c = cell(t, ch); c && c->note == 0) {
      c->note = kXmKeyOff;
    }
  }
  void effect(int t, int ch, uint8_t effect, uint8_t param) {
    if (XmCell* c = cell(t, ch)) {
      c->effect = effect;
      c->param = param;
    }
  }

  // Which of the two pad channel sets holds the chord now sounding.
  int padSet = 0;

  std::vector<XmPattern> patterns() const {
    std::vector<XmPattern> out;
    for (int o = 0; o < kMusicOrders; ++o) {
      XmPattern p(kPatternRows, kMusicChannels);
      for (int r = 0; r < kPatternRows; ++r) {
        for (int ch = 0; ch < kMusicChannels; ++ch) {
          p.at(r, ch, kMusicChannels) =
              cells_[static_cast<size_t>(pos(o, r) * kMusicChannels + ch)];
        }
      }
      out.push_back(std::move(p));
    }
    return out;
  }

 private:
  std::vector<XmCell> cells_;
};

// ---------------------------------------------------------------- harmony

struct Chord {
  int id;                  // equal ids: the same chord, held on
  int bass;                // bass root, MIDI (octave 1 to 2)
  std::array<int, 3> pad;  // the pad's voicing around middle C
  std::array<int, 4> arp;  // arpeggio tones, played an octave up
  int stab;                // root of the power-chord stab
};

Chord transpose(Chord c, int semitones) {
  c.id += 100 * semitones;
  c.bass += semitones;
  for (int& n : c.pad) n += semitones;
  for (int& n : c.arp) n += semitones;
  c.stab += semitones;
  return c;
}

const Chord kAm{1, 33, {57, 60, 64}, {57, 60, 64, 69}, 57};
const Chord kF{2, 29, {57, 60, 65}, {53, 57, 60, 65}, 53};
const Chord kC{3, 36, {55, 60, 64}, {55, 60, 64, 67}, 60};
const Chord kG{4, 31, {55, 59, 62}, {55, 59, 62, 67}, 55};
const Chord kE{5, 28, {56, 59, 64}, {56, 59, 64, 68}, 64};
const Chord kFmaj7{6, 29, {57, 60, 64}, {53, 57, 60, 64}, 53};
const Chord kEm7{7, 28, {55, 59, 62}, {52, 55, 59, 62}, 52};
const Chord kDm7{8, 38, {53, 57, 60}, {50, 53, 57, 60}, 62};
const Chord kBmAdd9{9, 35, {59, 62, 66}, {59, 61, 62, 66}, 59};

// One chord per bar for the whole song.
std::vector<Chord> chordTrack() {
  std::vector<Chord> bars;
  auto add = [&bars](std::initializer_list<Chord> four) {
    for (const Chord& c : four) bars.push_back(c);
  };
  for (int o = 0; o <= 8; ++o) add({kAm, kF, kC, kG});
  for (int o = 9; o <= 16; ++o) {
    if (o % 2) {
      add({kAm, kAm, kG, kG});
    } else {
      add({kF, kF, kE, kE});
    }
  }
  for (int o = 17; o <= 18; ++o) add({kFmaj7, kEm7, kDm7, kE});
  for (int o = 19; o <= 22; ++o) add({kAm, kF, kC, kG});
  for (int o = 23; o <= 26; ++o) {
    add({transpose(kAm, 2), transpose(kF, 2), transpose(kC, 2), transpose(kG, 2)});
  }
  add({kBmAdd9, kBmAdd9, kBmAdd9, kBmAdd9});
  return bars;
}

const std::vector<Chord>& chords() {
  static const std::vector<Chord> track = chordTrack();
  return track;
}

const Chord& chordAt(int t) {
  return chords()[static_cast<size_t>(t / kBarRows)];
}

// ---------------------------------------------------------------- melody

struct PhraseNote {
  int row;
  int midi;
  int length;
};
using Phrase = std::vector<PhraseNote>;

// The main theme, over A F C G: a 3-3-2 figure climbing to the fifth, then
// its answer from the octave down.
const Phrase kThemeCall = {
    {0, 76, 3},  {3, 74, 3},  {6, 76, 2},  {8, 81, 6},  {14, 79, 2}, {16, 77, 3}, {19, 76, 3},
    {22, 72, 2}, {24, 69, 8}, {32, 76, 3}, {35, 74, 3}, {38, 76, 2}, {40, 79, 4}, {44, 81, 2},
    {46, 79, 2}, {48, 74, 6}, {54, 71, 2}, {56, 67, 4}, {60, 71, 2}, {62, 74, 2},
};
const Phrase kThemeAnswer = {
    {0, 84, 3},  {3, 83, 3},  {6, 81, 2},  {8, 76, 6},  {14, 81, 2}, {16, 84, 3}, {19, 81, 3},
    {22, 77, 2}, {24, 81, 4}, {28, 79, 2}, {30, 77, 2}, {32, 76, 4}, {36, 79, 4}, {40, 84, 6},
    {46, 83, 2}, {48, 83, 4}, {52, 81, 2}, {54, 79, 2}, {56, 74, 8},
};
// The tunnel's theme, over A G (first order) and F E (second): long
// dotted-quarter lines.
const Phrase kFlightA = {
    {0, 81, 6},  {6, 84, 6},  {12, 83, 4}, {16, 81, 8},  {24, 76, 4}, {28, 81, 4},
    {32, 83, 6}, {38, 86, 6}, {44, 83, 4}, {48, 79, 12}, {60, 81, 2}, {62, 83, 2},
};
const Phrase kFlightB = {
    {0, 84, 6},  {6, 81, 6},  {12, 77, 4}, {16, 81, 6}, {22, 84, 6}, {28, 81, 4},
    {32, 83, 6}, {38, 80, 6}, {44, 76, 4}, {48, 83, 8}, {56, 80, 4}, {60, 76, 4},
};
// The bell's first line: the theme's outline, one note per half bar.
const Phrase kBellIntro = {
    {0, 76, 8},  {8, 81, 8},  {16, 77, 8}, {24, 72, 8},
    {32, 76, 8}, {40, 79, 8}, {48, 74, 8}, {56, 71, 8},
};
// The breakdown, over Fmaj7 Em7 Dm7 E.
const Phrase kBellBreakdown = {
    {0, 81, 6},  {6, 79, 6},  {12, 76, 4}, {16, 79, 6}, {22, 76, 6}, {28, 74, 4},
    {32, 77, 6}, {38, 76, 6}, {44, 72, 4}, {48, 71, 8}, {56, 68, 8},
};
const Phrase kLeadBreakdown = {
    {0, 81, 12}, {12, 79, 4}, {16, 79, 6}, {22, 74, 6}, {28, 76, 4}, {32, 77, 16}, {48, 80, 16},
};

struct Voice {
  int channel;
  uint8_t instrument;
  int volume;
  int transpose = 0;
  int panning = -1;  // 8xx on every note, or -1 for the sample's own
};

// Plays a phrase from absolute row t0, cut at row `until` (exclusive, phrase
// rows). Each note is released where it ends unless the next begins there.
void play(Score& s, int t0, const Phrase& phrase, const Voice& v, int until = kPatternRows) {
  for (size_t i = 0; i < phrase.size(); ++i) {
    const PhraseNote& n = phrase[i];
    if (n.row >= until) {
      break;
    }
    int t = t0 + n.row;
    s.note(t, v.channel, n.midi + v.transpose, v.instrument, v.volume);
    if (v.panning >= 0) {
      s.effect(t, v.channel, XmEffect::Panning, static_cast<uint8_t>(v.panning));
    }
    int end = n.row + n.length;
    bool next = i + 1 < phrase.size() && phrase[i + 1].row == end && end < until;
    if (!next) {
      s.off(t0 + std::min(end, until), v.channel);
    }
  }
}

// The lead with its echo: the same line three rows (a dotted eighth) later,
// quieter and on the other side.
void lead(Score& s, int t0, const Phrase& phrase, int volume, int transpose = 0,
          int until = kPatternRows, bool doubled = false) {
  play(s, t0, phrase, {chLead, kLead, volume, transpose, 0x68}, until);
  play(s, t0 + 3, phrase, {chEcho, kLead, volume * 2 / 5, transpose, 0xB8}, until);
  if (doubled) {
    play(s, t0, phrase, {chDouble, kLead, volume * 3 / 5, transpose - 12, 0x90}, until);
  }
}

// ---------------------------------------------------------------- layers

// Pad chords over rows [from, to): a new chord starts on the other set of
// channels while the old one is released, so chords overlap smoothly.
void pads(Score& s, int from, int to, int volume) {
  static const uint8_t kPan[3] = {0x50, 0x80, 0xB0};
  int& set = s.padSet;
  int current = -1;
  for (int t = from; t < to; t += kBarRows) {
    const Chord& c = chordAt(t);
    if (c.id == current) {
      continue;
    }
    int old = set;
    set ^= 1;
    for (int i = 0; i < 3; ++i) {
      int chOld = (old ? chPadB : chPadA) + i;
      int chNew = (set ? chPadB : chPadA) + i;
      if (current >= 0) {
        s.off(t, chOld);
      }
      s.note(t, chNew, c.pad[static_cast<size_t>(i)], kPad, volume);
      s.effect(t, chNew, XmEffect::Panning, kPan[i]);
    }
    current = c.id;
  }
  for (int i = 0; i < 3; ++i) {
    s.off(to, (set ? chPadB : chPadA) + i);
  }
}

enum class Arp { Sixteenths, Eighths };

void arpeggio(Score& s, int from, int to, int volume, Arp style) {
  static const int kSteps[16] = {0, 1, 2, 3, 1, 2, 3, 2, 0, 1, 2, 3, 1, 2, 3, 1};
  int step = style == Arp::Sixteenths ? 1 : 2;
  for (int t = from; t < to; t += step) {
    int inBar = t % kBarRows;
    const Chord& c = chordAt(t);
    int tone = c.arp[static_cast<size_t>(kSteps[(inBar / step) % 16] % 4)] + 12;
    int v = inBar % kBeatRows == 0 ? volume : volume * 3 / 4;
    s.note(t, chArp, tone, kPluck, v);
  }
}

enum class Bass { Offbeat, Rolling, Octaves, Held };

void bassLine(Score& s, int from, int to, int volume, Bass style) {
  int held = -1;
  for (int t = from; t < to; ++t) {
    const Chord& c = chordAt(t);
    int beatRow = t % kBeatRows;
    switch (style) {
      case Bass::Offbeat:
        if (beatRow == 2) {
          bool lift = t % kBarRows == 14;
          s.note(t, chBass, c.bass + (lift ? 12 : 0), kBass, volume);
          s.off(t + 2, chBass);
        }
        break;
      case Bass::Rolling:
        if (beatRow != 0) {
          s.note(t, chBass, c.bass + 12 * (beatRow == 3 && (t / kBeatRows) % 4 == 3), kBass,
                 beatRow == 1 ? volume : volume * 7 / 8);
        } else {
          s.off(t, chBass);
        }
        break;
      case Bass::Octaves:
        if (t % 2 == 0) {
          s.note(t, chBass, c.bass + ((t / 2) % 2 ? 12 : 0), kBass, volume);
        } else {
          s.off(t, chBass);
        }
        break;
      case Bass::Held:
        if (c.id != held) {
          s.note(t, chBass, c.bass + 12, kBass, volume);
          held = c.id;
        }
        break;
    }
  }
  s.off(to, chBass);
}

// ---------------------------------------------------------------- drums

// A volume scaled by num/den, at most 64: the parts written against one
// balance and lifted to another.
int lift(int volume, int num, int den) {
  return std::min(64, volume * num / den);
}

void kicks(Score& s, int from, int to, int volume) {
  for (int t = from; t < to; ++t) {
    if (t % kBeatRows == 0) s.drum(t, chKick, kKick, volume);
  }
}

// Claps on beats two and four, a soft snare under them.
void backbeat(Score& s, int from, int to, int volume) {
  for (int t = from; t < to; ++t) {
    int inBar = t % kBarRows;
    if (inBar == 4 || inBar == 12) {
      s.drum(t, chClap, kClap, lift(volume, 5, 4));
      s.drum(t, chSnare, kSnare, volume / 2);
    }
  }
}

enum class Hats { Offbeat, Sixteenths, Driving };

void hats(Score& s, int from, int to, int volume, Hats style) {
  volume = lift(volume, 5, 4);
  for (int t = from; t < to; ++t) {
    int beatRow = t % kBeatRows;
    switch (style) {
      case Hats::Offbeat:
        if (beatRow == 2) s.drum(t, chHat, kClosedHat, volume);
        break;
      case Hats::Sixteenths:
        s.drum(t, chHat, kClosedHat,
               beatRow == 2   ? volume
               : beatRow == 0 ? volume * 2 / 3
                              : volume / 2);
        break;
      case Hats::Driving:  // the open hat rings until the next beat's closed one
        if (beatRow == 2) {
          s.drum(t, chHat, kOpenHat, volume);
        } else if (beatRow != 3) {
          s.drum(t, chHat, kClosedHat, beatRow == 0 ? volume * 2 / 3 : volume / 2);
        }
        break;
    }
  }
}

// Snare notes every `step` rows over [from, to), growing from v0 to v1.
void snareRoll(Score& s, int from, int to, int step, int v0, int v1) {
  for (int t = from; t < to; t += step) {
    int v = v0 + (v1 - v0) * (t - from) / std::max(1, to - from);
    s.drum(t, chSnare, kSnare, v);
  }
}

// Toms falling over the given rows (tuned down a step each).
void tomFill(Score& s, std::initializer_list<int> rows, int volume) {
  static const int kTomNotes[] = {67, 64, 62, 60, 57, 55};
  int i = 0;
  for (int t : rows) {
    s.note(t, chTom, kTomNotes[i % 6], kTom, volume);
    ++i;
  }
}

void crash(Score& s, int t, int volume) {
  s.drum(t, chCymbal, kCrash, volume);
}

void stab(Score& s, int t, int volume, int transpose = 0) {
  s.note(t, chStab, chordAt(t).stab + transpose, kStab, lift(volume, 5, 4));
}

void boom(Score& s, int t, int volume) {
  s.drum(t, chFx, kBoom, volume);
}

// A full groove over [from, to).
void groove(Score& s, int from, int to, int kick, int clap, int hat, Hats style) {
  kicks(s, from, to, kick);
  backbeat(s, from, to, clap);
  hats(s, from, to, hat, style);
}

// The 3-3-2 accents of a 64-row order: beats 1, 4 and 6 of each two bars.
constexpr int kAccentRows[] = {0, 12, 20, 32, 44, 52};

// ---------------------------------------------------------------- the form

void compose(Score& s) {
  // 0: intro. A low boom, the pad swelling in, the bell outlining the theme.
  boom(s, pos(0, 0), 36);
  pads(s, pos(0, 0), pos(1, 0), 40);
  play(s, pos(0, 0), kBellIntro, {chBell, kBell, 34});
  s.drum(pos(0, 56), chCymbal, kReverseCrash, 34);

  // 1-3: the groove assembles, a layer per order.
  pads(s, pos(1, 0), pos(4, 32), 34);
  crash(s, pos(1, 0), 26);
  arpeggio(s, pos(1, 0), pos(2, 0), 22, Arp::Sixteenths);
  hats(s, pos(1, 0), pos(2, 0), 22, Hats::Offbeat);
  play(s, pos(1, 0), kBellIntro, {chBell, kBell, 22});

  crash(s, pos(2, 0), 32);
  boom(s, pos(2, 0), 30);
  arpeggio(s, pos(2, 0), pos(4, 32), 28, Arp::Sixteenths);
  kicks(s, pos(2, 0), pos(4, 32), 54);
  hats(s, pos(2, 0), pos(3, 0), 26, Hats::Offbeat);
  bassLine(s, pos(2, 0), pos(4, 32), 44, Bass::Offbeat);
  snareRoll(s, pos(2, 60), pos(3, 0), 1, 18, 30);

  crash(s, pos(3, 0), 36);
  backbeat(s, pos(3, 0), pos(4, 32), 46);
  hats(s, pos(3, 0), pos(4, 32), 28, Hats::Sixteenths);
  s.drum(pos(3, 56), chCymbal, kReverseCrash, 30);

  // 4: the full groove, then at row 32 the break: a riser and a snare roll
  // that tightens from quarters to 32nds into the drop; at row 40 a boom.
  crash(s, pos(4, 0), 40);
  lead(s, pos(4, 0), kThemeCall, 34, 0, 32);  // a first glimpse of the theme
  crash(s, pos(4, 32), 38);
  stab(s, pos(4, 32), 46);
  s.drum(pos(4, 32), chBell, kRiser, 50);
  pads(s, pos(4, 32), pos(5, 0), 30);
  kicks(s, pos(4, 32), pos(4, 48), 50);
  boom(s, pos(4, 40), 40);
  stab(s, pos(4, 40), 44);
  s.note(pos(4, 40), chTom, 60, kTom, 40);
  snareRoll(s, pos(4, 40), pos(4, 48), 2, 20, 30);
  snareRoll(s, pos(4, 48), pos(4, 64), 1, 30, 50);
  for (int r = 56; r < 64; ++r) {
    s.effect(pos(4, r), chSnare, XmEffect::Extended, 0x93);  // 32nds
  }
  bassLine(s, pos(4, 40), pos(5, 0), 40, Bass::Held);

  // 5-8: the drop. Stabs on the 3-3-2 accents (with the extra pair at 6/28
  // and 6/30), the main theme over them from order 7.
  for (int o = 5; o <= 8; ++o) {
    int end = o == 8 ? pos(8, 56) : pos(o + 1, 0);
    crash(s, pos(o, 0), o == 5 ? 48 : 40);
    groove(s, pos(o, 0), end, 62, 50, 30, o >= 7 ? Hats::Driving : Hats::Sixteenths);
    bassLine(s, pos(o, 0), end, 46, Bass::Offbeat);
    arpeggio(s, pos(o, 0), end, 26, Arp::Sixteenths);
  }
  pads(s, pos(5, 0), pos(8, 56), 28);
  boom(s, pos(5, 0), 50);
  for (int o = 5; o <= 7; ++o) {
    for (int r : kAccentRows) {
      if (o == 6 && r == 32) {
        continue;  // order 6 answers with 28, 30 and 36 instead
      }
      stab(s, pos(o, r), r == 0 ? 52 : 46);
    }
  }
  stab(s, pos(6, 28), 44);
  stab(s, pos(6, 30), 48);
  stab(s, pos(6, 36), 46);
  s.drum(pos(6, 28), chSnare, kSnare, 36);
  s.drum(pos(6, 30), chSnare, kSnare, 44);
  lead(s, pos(7, 0), kThemeCall, 44);
  lead(s, pos(8, 0), kThemeAnswer, 44);
  stab(s, pos(8, 0), 52);
  stab(s, pos(8, 12), 46);
  stab(s, pos(8, 20), 46);
  snareRoll(s, pos(8, 48), pos(8, 56), 1, 26, 44);
  // 8/56: everything stops on one hit; a reverse cymbal pulls into the tunnel.
  stab(s, pos(8, 56), 54);
  boom(s, pos(8, 56), 46);
  s.drum(pos(8, 56), chCymbal, kReverseCrash, 44);

  // 9-16: the tunnel. Rolling bass over A G F E, two bars a chord, a crash and
  // a stab at every chord change, the flight theme from order 11.
  for (int o = 9; o <= 16; ++o) {
    int end = o == 16 ? pos(16, 30) : pos(o + 1, 0);
    int grooveEnd = o == 12 ? pos(12, 32) : end;
    groove(s, pos(o, 0), grooveEnd, 62, 48, 30, Hats::Driving);
    if (o == 12) kicks(s, pos(12, 32), end, 58);
    bassLine(s, pos(o, 0), grooveEnd, 48, Bass::Rolling);
    arpeggio(s, pos(o, 0), end, o >= 13 ? 26 : 30, Arp::Sixteenths);
    for (int r : {0, 32}) {
      if (pos(o, r) >= end) continue;
      crash(s, pos(o, r), r == 0 ? 42 : 34);
      stab(s, pos(o, r), r == 0 ? 50 : 44);
    }
    // A snare fill into each crash.
    snareRoll(s, pos(o, 28), pos(o, 32), 1, 24, 40);
    if (o != 12 && o != 16) snareRoll(s, pos(o, 60), pos(o, 64), 1, 26, 44);
  }
  pads(s, pos(9, 0), pos(17, 0), 26);
  boom(s, pos(9, 0), 52);
  boom(s, pos(13, 0), 48);
  lead(s, pos(11, 0), kFlightA, 42);
  lead(s, pos(12, 0), kFlightB, 42, 0, 32);
  // 12/36..60: a stab every six rows, climbing by semitones from E to G#,
  // against the four-row beat; snare and a tom on each.
  for (int i = 0; i < 5; ++i) {
    int t = pos(12, 36 + 6 * i);
    stab(s, t, 46 + 2 * i, i);
    s.drum(t, chSnare, kSnare, 40 + 3 * i);
    s.note(t, chTom, 55 + 2 * i, kTom, 40);
  }
  bassLine(s, pos(12, 32), pos(13, 0), 44, Bass::Held);
  lead(s, pos(13, 0), kFlightA, 44);
  lead(s, pos(14, 0), kFlightB, 44);
  // 15/0 carries two sync positions: the biggest hit of the tunnel.
  boom(s, pos(15, 0), 56);
  stab(s, pos(15, 0), 56);
  lead(s, pos(15, 0), kFlightA, 44, 0, kPatternRows, true);
  lead(s, pos(16, 0), kFlightB, 44, 0, 30, true);
  // 16/30..60: six falling hits, each quieter (the picture goes dark in six
  // steps), over a held E.
  for (int i = 0; i < 6; ++i) {
    int t = pos(16, 30 + 6 * i);
    stab(s, t, 54 - 4 * i);
    s.note(t, chTom, 67 - 2 * i, kTom, 46 - 3 * i);
    s.drum(t, chKick, kKick, 56 - 4 * i);
  }
  crash(s, pos(16, 30), 44);
  boom(s, pos(16, 30), 50);
  boom(s, pos(16, 60), 40);
  bassLine(s, pos(16, 32), pos(17, 0), 40, Bass::Held);

  // 17-18: breakdown. Pad, bell and a slow lead; from 18/32 a riser, a roll
  // and the kick coming back.
  pads(s, pos(17, 0), pos(19, 0), 34);
  bassLine(s, pos(17, 0), pos(18, 32), 28, Bass::Held);
  play(s, pos(17, 0), kBellBreakdown, {chBell, kBell, 38});
  arpeggio(s, pos(17, 0), pos(18, 32), 18, Arp::Eighths);
  s.note(pos(18, 0), chBell, 88, kBell, 38);
  crash(s, pos(18, 0), 24);
  lead(s, pos(18, 0), kLeadBreakdown, 34);
  crash(s, pos(18, 32), 34);
  stab(s, pos(18, 32), 42);
  s.drum(pos(18, 32), chBell, kRiser, 52);  // the bell has rung out by now
  bassLine(s, pos(18, 32), pos(19, 0), 40, Bass::Offbeat);
  snareRoll(s, pos(18, 32), pos(18, 48), 4, 18, 28);
  snareRoll(s, pos(18, 48), pos(18, 56), 2, 30, 38);
  snareRoll(s, pos(18, 56), pos(19, 0), 1, 40, 54);
  for (int r = 60; r < 64; ++r) {
    s.effect(pos(18, r), chSnare, XmEffect::Extended, 0x93);
  }
  kicks(s, pos(18, 48), pos(19, 0), 50);

  // 19-22: finale with the main theme; 23-26 the same a whole tone higher,
  // lead doubled an octave down, stabs on every 3-3-2 accent.
  for (int o = 19; o <= 26; ++o) {
    bool high = o >= 23;
    int end = pos(o + 1, 0);
    groove(s, pos(o, 0), end, 62, 50, high ? 32 : 30, Hats::Driving);
    bassLine(s, pos(o, 0), end, 42, Bass::Octaves);
    arpeggio(s, pos(o, 0), end, 26, Arp::Sixteenths);
    const Phrase& theme = o % 2 ? kThemeCall : kThemeAnswer;
    lead(s, pos(o, 0), theme, 44, high ? 2 : 0, kPatternRows, o >= 21);
    if (high) {
      for (int r : kAccentRows) stab(s, pos(o, r), r == 0 ? 50 : 44);
    } else {
      stab(s, pos(o, 0), 48);
      stab(s, pos(o, 32), 42);
    }
    crash(s, pos(o, 0), o == 19 || o == 23 ? 48 : 34);
  }
  pads(s, pos(19, 0), pos(27, 0), 28);
  boom(s, pos(19, 0), 54);
  boom(s, pos(23, 0), 58);
  snareRoll(s, pos(22, 56), pos(23, 0), 1, 28, 50);
  s.drum(pos(22, 56), chCymbal, kReverseCrash, 40);
  snareRoll(s, pos(26, 48), pos(26, 56), 2, 30, 40);
  snareRoll(s, pos(26, 56), pos(27, 0), 1, 40, 54);
  tomFill(s, {pos(26, 56), pos(26, 58), pos(26, 60), pos(26, 61), pos(26, 62), pos(26, 63)}, 44);

  // 27: the final chord, left to ring.
  int end = pos(27, 0);
  crash(s, end, 44);
  boom(s, end, 48);
  s.drum(end, chKick, kKick, 56);
  s.note(end, chStab, kBmAdd9.stab, kStab, 48);
  pads(s, end, pos(27, 40), 40);
  s.note(end, chLead, 83, kLead, 40);
  s.off(pos(27, 32), chLead);
  s.note(end, chDouble, 71, kLead, 26);
  s.off(pos(27, 32), chDouble);
  s.note(end, chBell, 83, kBell, 40);
  s.note(end, chBass, kBmAdd9.bass + 12, kBass, 44);
  s.off(pos(27, 24), chBass);
  play(s, end, {{0, 71, 4}, {4, 73, 4}, {8, 74, 4}, {12, 78, 8}}, {chArp, kPluck, 24});
}

// A slowing of the last bar before the final chord, and a slower ring-out.
void ritardando(Score& s) {
  const int rows[] = {48, 52, 56, 58, 60, 62};
  const int bpm[] = {121, 117, 112, 108, 103, 98};
  for (int i = 0; i < 6; ++i) {
    s.effect(pos(26, rows[i]), chKick, XmEffect::SetSpeedTempo, static_cast<uint8_t>(bpm[i]));
  }
}

}  // namespace

XmModule composeModule(bool fast) {
  Score score;
  compose(score);
  if (!fast) {
    ritardando(score);
  }
  XmModule m;
  m.name = "qvx-zolf";
  m.channels = kMusicChannels;
  m.speed = fast ? kFastSpeed : kNormalSpeed;
  m.bpm = fast ? kFastBpm : kNormalBpm;
  m.patterns = score.patterns();
  for (int o = 0; o < kMusicOrders; ++o) {
    m.orders.push_back(static_cast<uint8_t>(o));
  }
  double rowSeconds = kNormalSpeed * 2.5 / kNormalBpm;
  m.instruments = buildInstruments(rowSeconds);
  return m;
}
