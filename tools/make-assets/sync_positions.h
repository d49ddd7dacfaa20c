// sync_positions: the 61 music positions at which the presentation changes
// scene, in the order the presentation registers them. The module is
// composed around them (each is a section change or an accent) and its tests
// check playback against them. Entries 46 and 48 are the same position
// (order 15, row 0): both fire there.
#pragma once

#include <array>

struct SyncPosition {
  int order;
  int row;
};

inline constexpr std::array<SyncPosition, 61> kSyncPositions = {{
    {1, 0},   {2, 0},   {3, 0},   {4, 0},   {4, 32},  {4, 40},  {5, 0},   {5, 12},  {5, 20},
    {5, 32},  {5, 44},  {5, 52},  {6, 0},   {6, 12},  {6, 20},  {6, 28},  {6, 30},  {6, 36},
    {6, 44},  {6, 52},  {7, 0},   {7, 12},  {7, 20},  {7, 32},  {7, 44},  {7, 52},  {8, 0},
    {8, 12},  {8, 20},  {8, 56},  {9, 0},   {9, 32},  {10, 0},  {10, 32}, {11, 0},  {11, 32},
    {12, 0},  {12, 36}, {12, 42}, {12, 48}, {12, 54}, {12, 60}, {13, 0},  {13, 32}, {14, 0},
    {14, 32}, {15, 0},  {15, 32}, {15, 0},  {16, 30}, {16, 36}, {16, 42}, {16, 48}, {16, 54},
    {16, 60}, {17, 0},  {18, 0},  {18, 32}, {19, 0},  {23, 0},  {27, 0},
}};

// The last order the presentation needs: it ends at kSyncPositions.back().
inline constexpr int kFinalOrder = 27;
