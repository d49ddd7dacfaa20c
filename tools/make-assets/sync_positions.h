// sync_positions: the 61 music positions at which the presentation changes
// scene, in the order the presentation registers them. The module is
// composed around them (each is a section change or an accent) and its tests
// check playback against them. Entries 46 and 48 are the same position
// (order 15, row 0): both fire there.
#pragma once

#include <span>

#include "director/sync_counter.h"

// The presentation's own table: the module is written for exactly these.
inline constexpr std::span<const SyncPosition, kSyncCount> kSyncPositions{SyncTable};

// The last order the presentation needs: it ends at kSyncPositions.back().
inline constexpr int kFinalOrder = 27;
