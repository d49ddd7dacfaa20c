// The sync counter that drives the timeline and the table of music positions
// that raise it.
#pragma once

#include <atomic>
#include <cstdint>

// Number of music positions passed so far: written only by the sync callback
// on the audio thread (relaxed increments, none lost when two syncs fire at
// one position), read by the director without a lock.
extern std::atomic<int32_t> SyncCounter;

struct SyncPosition {
  int32_t order;
  int32_t row;
};

inline constexpr int kSyncCount = 61;
// The listed positions in registration order. Entries 46 and 48 are the same
// position (order 15 row 0): the counter rises by two there.
inline constexpr const SyncPosition SyncTable[kSyncCount] = {
    {1, 0},   {2, 0},   {3, 0},   {4, 0},   {4, 32},  {4, 40},  {5, 0},   {5, 12},  {5, 20},
    {5, 32},  {5, 44},  {5, 52},  {6, 0},   {6, 12},  {6, 20},  {6, 28},  {6, 30},  {6, 36},
    {6, 44},  {6, 52},  {7, 0},   {7, 12},  {7, 20},  {7, 32},  {7, 44},  {7, 52},  {8, 0},
    {8, 12},  {8, 20},  {8, 56},  {9, 0},   {9, 32},  {10, 0},  {10, 32}, {11, 0},  {11, 32},
    {12, 0},  {12, 36}, {12, 42}, {12, 48}, {12, 54}, {12, 60}, {13, 0},  {13, 32}, {14, 0},
    {14, 32}, {15, 0},  {15, 32}, {15, 0},  {16, 30}, {16, 36}, {16, 42}, {16, 48}, {16, 54},
    {16, 60}, {17, 0},  {18, 0},  {18, 32}, {19, 0},  {23, 0},  {27, 0},
};
