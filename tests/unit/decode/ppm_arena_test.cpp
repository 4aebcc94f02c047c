// PpmArena: layout after Clear, size classes, the fast and slow allocation
// paths, splitting, merging and the cut from the text area.
#include <gtest/gtest.h>

#include "decode/ppm_arena.h"

namespace {

class PpmArenaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Arena.Open(1);
    Arena.Clear();
  }
  // Uses up the space between UnitsLow and UnitsHigh with contexts.
  void ExhaustGap() {
    while (Arena.UnitsHigh != Arena.UnitsLow) Arena.TakeContext();
  }
  PpmArena Arena;
};

TEST_F(PpmArenaTest, ClearSplitsOneMegabyteIntoTextAndUnits) {
  EXPECT_EQ(Arena.Size(), 1048576u);
  EXPECT_EQ(Arena.TextPos, Arena.HeapBase);
  EXPECT_EQ(Arena.UnitsLow - Arena.HeapBase, 131128u);
  EXPECT_EQ(Arena.UnitsHigh - Arena.UnitsLow, 917448u);
  EXPECT_EQ(Arena.TextLimit, Arena.UnitsLow);
  EXPECT_EQ(Arena.UnitsBase, Arena.UnitsLow);
  // The block is (size / 12) * 12 + 12 bytes; HeapLast is its last unit.
  EXPECT_EQ(Arena.HeapLast - Arena.HeapBase, 1048576u / 12 * 12);
}

TEST_F(PpmArenaTest, SizeClasses) {
  const int classes[ARENA_CLASSES] = {1,  2,  3,  4,  6,   8,   10,  12,  15,  18,  21,  24, 28,
                                      32, 36, 40, 44, 48,  52,  56,  60,  64,  68,  72,  76, 80,
                                      84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
  for (int i = 0; i < ARENA_CLASSES; i++) EXPECT_EQ(Arena.UnitsOfIndex[i], classes[i]) << i;
  struct {
    int units, index;
  } const rows[] = {{1, 0},  {4, 3},   {5, 4},   {6, 4},    {7, 5},
                    {13, 8}, {24, 11}, {25, 12}, {127, 37}, {128, 37}};
  for (const auto& row : rows) EXPECT_EQ(Arena.IndexOfUnits[row.units - 1], row.index) << row.units;
}

TEST_F(PpmArenaTest, FiveUnitsTakeClassFourAndGoBackToListFour) {
  const uint32_t low = Arena.UnitsLow;
  const uint32_t block = Arena.TakeUnits(5);
  EXPECT_EQ(block, low);
  EXPECT_EQ(Arena.UnitsLow, low + 6 * ARENA_UNIT);
  Arena.GiveUnits(block, 5);
  EXPECT_EQ(Arena.SpareChains[4], block);
  EXPECT_EQ(Arena.TakeUnits(6), block);
  EXPECT_EQ(Arena.SpareChains[4], 0u);
}

TEST_F(PpmArenaTest, ContextsComeFromTheTopThenFromListZero) {
  const uint32_t high = Arena.UnitsHigh;
  EXPECT_EQ(Arena.TakeContext(), high - ARENA_UNIT);
  EXPECT_EQ(Arena.TakeContext(), high - 2 * ARENA_UNIT);
  const uint32_t array = Arena.TakeUnits(1);
  ExhaustGap();
  Arena.GiveUnits(array, 1);
  EXPECT_EQ(Arena.TakeContext(), array);
}

TEST_F(PpmArenaTest, SlowPathSplitsALargerBlock) {
  const uint32_t big = Arena.TakeUnits(128);
  ExhaustGap();
  // The first slow allocation merges; nothing is adjacent here, and the block
  // of 128 is split: 1 unit taken, 124 + 3 units back to lists 36 and 2.
  Arena.GiveUnits(big, 128);
  EXPECT_EQ(Arena.TakeUnits(1), big);
  EXPECT_EQ(Arena.SpareChains[36], big + ARENA_UNIT);
  EXPECT_EQ(Arena.SpareChains[2], big + 125 * ARENA_UNIT);
  EXPECT_EQ(Arena.MergeCountdown, 255);
}

TEST_F(PpmArenaTest, MergeJoinsAdjacentFreeBlocks) {
  const uint32_t a = Arena.TakeUnits(64);
  const uint32_t b = Arena.TakeUnits(64);
  ASSERT_EQ(b, a + 64 * ARENA_UNIT);
  ExhaustGap();
  Arena.GiveUnits(a, 64);
  Arena.GiveUnits(b, 64);
  // No list from class 37 holds a block: the merge makes one of 128 units.
  EXPECT_EQ(Arena.TakeUnits(128), a);
  EXPECT_EQ(Arena.SpareChains[21], 0u);
}

TEST_F(PpmArenaTest, MergeKeepsBlocksApartAcrossAUsedUnit) {
  const uint32_t a = Arena.TakeUnits(64);
  Arena.TakeUnits(1);
  const uint32_t b = Arena.TakeUnits(64);
  ExhaustGap();
  Arena.GiveUnits(a, 64);
  Arena.GiveUnits(b, 64);
  // Nothing merges, so 128 units come from the text area instead.
  const uint32_t limit = Arena.TextLimit;
  EXPECT_EQ(Arena.TakeUnits(128), limit - 128 * ARENA_UNIT);
  EXPECT_EQ(Arena.TextLimit, limit - 128 * ARENA_UNIT);
  EXPECT_EQ(Arena.UnitsBase, Arena.TextLimit);
  EXPECT_NE(Arena.SpareChains[21], 0u);
}

TEST_F(PpmArenaTest, TextAreaCutFailsWhenTooLittleRemains) {
  ExhaustGap();
  const uint32_t k = 128 * ARENA_UNIT;
  // Leave exactly k bytes between TextPos and TextLimit: not more than k.
  Arena.TextPos = Arena.TextLimit - k;
  EXPECT_EQ(Arena.TakeUnits(128), 0u);
  Arena.TextPos--;
  EXPECT_EQ(Arena.TakeUnits(128), Arena.TextLimit);
}

TEST_F(PpmArenaTest, GrowAndCutFollowTheClasses) {
  uint32_t a = Arena.TakeUnits(5);      // class 4 (6 units)
  EXPECT_EQ(Arena.GrowUnits(a, 5), a);  // 6 units fit the class
  const uint32_t grown = Arena.GrowUnits(a, 6);
  EXPECT_NE(grown, a);
  EXPECT_EQ(Arena.SpareChains[4], a);
  // Cutting 8 units to 2 with list 1 empty splits in place: 2 units kept,
  // 6 go to list 4.
  EXPECT_EQ(Arena.CutUnits(grown, 7, 2), grown);
  EXPECT_EQ(Arena.SpareChains[4], grown + 2 * ARENA_UNIT);
  // With list 1 holding a block the array moves there.
  const uint32_t two = Arena.TakeUnits(2);
  Arena.GiveUnits(two, 2);
  a = Arena.TakeUnits(4);
  memset(Arena.At(a), 0x5A, 2 * ARENA_UNIT);
  EXPECT_EQ(Arena.CutUnits(a, 4, 2), two);
  EXPECT_EQ(Arena.SpareChains[3], a);
  EXPECT_EQ(Arena.At(two)[2 * ARENA_UNIT - 1], 0x5A);
}

TEST_F(PpmArenaTest, GrowFailsWhenNothingIsLeft) {
  const uint32_t a = Arena.TakeUnits(1);
  ExhaustGap();
  Arena.TextPos = Arena.TextLimit - 1;
  EXPECT_EQ(Arena.GrowUnits(a, 1), 0u);
}

TEST_F(PpmArenaTest, OpenWithTheSameSizeKeepsTheMemory) {
  uint8_t* const before = Arena.Memory();
  Arena.Open(1);
  EXPECT_EQ(Arena.Memory(), before);
  Arena.Open(2);
  EXPECT_EQ(Arena.Size(), 2u << 20);
  Arena.Release();
  EXPECT_EQ(Arena.Size(), 0u);
}

}  // namespace
