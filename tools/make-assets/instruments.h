// instruments: the module's synthesized instrument set.
//
// Drums and effects are one-shot samples meant to be played at C-4 (they
// sound as synthesized there; other notes retune them, which the toms use).
// Pitched instruments sound at their written note: each is synthesized at a
// reference note and its relative note makes that note play back at the
// rate it was synthesized at. The numbers below are the instrument numbers
// the patterns use (1-based, as in the file).
#pragma once

#include <vector>

#include "xm_writer.h"

enum InstrumentId : uint8_t {
  kKick = 1,
  kSnare,
  kClap,
  kClosedHat,
  kOpenHat,
  kCrash,
  kReverseCrash,
  kTom,
  kBoom,
  kRiser,
  kBass,
  kPad,
  kLead,
  kPluck,
  kStab,
  kBell,
  kInstrumentCount = kBell
};

// The note that plays a drum or effect sample as synthesized (C-4).
inline constexpr uint8_t kDrumNote = 49;

// Number of rows the riser and the reverse crash are made to fill at the
// module's normal tempo (they end on the row after them).
inline constexpr int kRiserRows = 32;
inline constexpr int kReverseCrashRows = 8;

// All instruments in number order; `rowSeconds` is the length of one row at
// the normal tempo, which the riser and the reverse crash are cut to.
std::vector<XmInstrument> buildInstruments(double rowSeconds);
