// The music positions that raise the sync counter, checked entry by entry
// against the list typed here on its own. The generated module and the render
// tool's schedule are built from the code's table, so a wrong entry there
// would pass every other test: this list is the one independent copy.
#include <gtest/gtest.h>

#include <vector>

#include "director/sync_counter.h"

namespace {

// The listed rows of each order, in registration order. Order 15 lists row 0
// twice: its second row 0 is registered after row 32 and fires together with
// the first one.
struct OrderRows {
  int order;
  std::vector<int> rows;
};

const OrderRows kListed[] = {
    {1, {0}},
    {2, {0}},
    {3, {0}},
    {4, {0, 32, 40}},
    {5, {0, 12, 20, 32, 44, 52}},
    {6, {0, 12, 20, 28, 30, 36, 44, 52}},
    {7, {0, 12, 20, 32, 44, 52}},
    {8, {0, 12, 20, 56}},
    {9, {0, 32}},
    {10, {0, 32}},
    {11, {0, 32}},
    {12, {0, 36, 42, 48, 54, 60}},
    {13, {0, 32}},
    {14, {0, 32}},
    {15, {0, 32, 0}},
    {16, {30, 36, 42, 48, 54, 60}},
    {17, {0}},
    {18, {0, 32}},
    {19, {0}},
    {23, {0}},
    {27, {0}},
};

std::vector<SyncPosition> listedPositions() {
  std::vector<SyncPosition> positions;
  for (const OrderRows& order : kListed) {
    for (int row : order.rows) positions.push_back({order.order, row});
  }
  return positions;
}

TEST(SyncTable, HoldsTheSixtyOneListedPositionsInRegistrationOrder) {
  const std::vector<SyncPosition> listed = listedPositions();
  ASSERT_EQ(listed.size(), 61u);
  ASSERT_EQ(kSyncCount, 61);
  for (int entry = 0; entry < kSyncCount; ++entry) {
    EXPECT_EQ(SyncTable[entry].order, listed[entry].order) << "entry " << entry;
    EXPECT_EQ(SyncTable[entry].row, listed[entry].row) << "entry " << entry;
  }
}

}  // namespace
