// music: the composed module "qvx-zolf.xm".
//
// 28 orders of 64 rows, one pattern each, played straight through (no
// jumps): order 27 row 0, the last sync position, is the final chord. At the
// normal tempo (speed 6, 125 BPM: 16 rows to a 4/4 bar, 0.12 s a row) the
// module runs about three and a half minutes. Every position of
// kSyncPositions is a musical event: a section change at row 0, an accent
// (a chord stab, a crash, a boom, a bell or a riser's start) at the rows in
// between.
//
// Form, by order (A minor, then B minor from order 23):
//   0      intro: pad swell and bell
//   1-3    the groove builds: arpeggio and hats, then kick and bass, then claps
//   4      full groove; breaks down at row 32 into a riser and a snare roll
//   5-8    drop: stabs on the 3-3-2 accents, the main theme from order 7;
//          drums stop at 8/56 under a reverse cymbal
//   9-16   tunnel: rolling bass over A G F E, crash every two bars, the
//          second theme; a rising stab run in order 12; six falling hits from
//          16/30
//   17-18  breakdown: pad, bell and a slow lead; riser from 18/32
//   19-22  finale with the main theme
//   23-26  the same a tone higher, with doubled lead and stabs
//   27     final chord
//
// `fast` keeps every order, pattern length and row but plays at speed 1,
// 255 BPM (and drops the tempo changes), so that the whole module passes in
// about 17 seconds: for tests that must reach every sync position quickly.
#pragma once

#include "xm_writer.h"

inline constexpr int kMusicChannels = 20;
inline constexpr int kPatternRows = 64;
inline constexpr int kMusicOrders = 28;
inline constexpr int kNormalSpeed = 6;
inline constexpr int kNormalBpm = 125;
inline constexpr int kFastSpeed = 1;
inline constexpr int kFastBpm = 255;

XmModule composeModule(bool fast);
