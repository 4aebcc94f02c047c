// The LZ format's vocabulary, shared by the decoder, the packer's encoder and
// the tests' stream writer: the window, the symbols of the main table, the
// sizes of the code tables and the slot tables of lengths and distances.
//
// Main symbols: 0-255 literals; 256 ends the block (new tables or the end of
// the entry follow); 257 a filter record; 258 repeats the last match; 259-262
// a match at recent distance 0-3 with a length from the repeat-length table;
// 263-270 a 2-byte match at a short distance; 271-298 a match whose length
// slot is the symbol and whose distance follows (slot, extra bits, and from
// slot 10 on the low four bits through their own table, where symbol 16
// repeats the last low value for itself and the next 15 matches).
#pragma once

#include <stdint.h>

enum {
  LZ_WINDOW_SIZE = 0x400000,
  LZ_WINDOW_MASK = LZ_WINDOW_SIZE - 1,

  // Sizes of the code tables, in the order their lengths are stored.
  LZ_MAIN_SYMBOLS = 299,
  LZ_DIST_SYMBOLS = 60,
  LZ_LOW_DIST_SYMBOLS = 17,
  LZ_REP_LEN_SYMBOLS = 28,
  LZ_TABLE_LENGTHS = LZ_MAIN_SYMBOLS + LZ_DIST_SYMBOLS + LZ_LOW_DIST_SYMBOLS + LZ_REP_LEN_SYMBOLS,
  // The table that codes those lengths.
  LZ_BIT_LEN_SYMBOLS = 20,

  // Main symbols.
  LZ_SYM_LITERALS = 256,
  LZ_SYM_BLOCK_END = 256,
  LZ_SYM_FILTER = 257,
  LZ_SYM_REPEAT_LAST = 258,
  LZ_SYM_REP = 259,    // 4 recent distances
  LZ_SYM_SHORT = 263,  // 8 short-distance slots
  LZ_SYM_LONG = 271,   // 28 length slots

  LZ_RECENT_DISTANCES = 4,
  LZ_SHORT_SLOTS = 8,
  LZ_LENGTH_SLOTS = 28,

  // Lengths: a long match is its slot's length plus 3, a repeat plus 2, a
  // short match always 2.
  LZ_LONG_LENGTH_MIN = 3,
  LZ_REP_LENGTH_MIN = 2,
  LZ_SHORT_LENGTH = 2,
  // Far matches are longer by one from this distance on, and by two from
  // the second.
  LZ_BONUS_DISTANCE_1 = 0x2000,
  LZ_BONUS_DISTANCE_2 = 0x40000,

  // Distance slots from this one on send their low LZ_LOW_DIST_BITS through
  // the low-distance table.
  LZ_LOW_DIST_FIRST_SLOT = 10,
  LZ_LOW_DIST_BITS = 4,
  // The low-distance symbol that repeats the last low value, and how many
  // matches after it repeat it too.
  LZ_LOW_REPEAT = 16,
  LZ_LOW_REPEAT_COUNT = 15,
};

// Length slots of the long matches (symbols 271-298) and of the repeat-length
// table: base and extra bits.
inline constexpr int LZ_LENGTH_BASE[LZ_LENGTH_SLOTS] = {0,  1,  2,  3,   4,   5,   6,   7,  8,  10,
                                                        12, 14, 16, 20,  24,  28,  32,  40, 48, 56,
                                                        64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr uint8_t LZ_LENGTH_BITS[LZ_LENGTH_SLOTS] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Short distances of symbols 263-270, less one: base and extra bits.
inline constexpr int LZ_SHORT_BASE[LZ_SHORT_SLOTS] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr uint8_t LZ_SHORT_BITS[LZ_SHORT_SLOTS] = {2, 2, 3, 4, 5, 6, 6, 6};

// Distance slots, of the distance less one: each base is the previous base
// plus 2^(previous width); the widths come as 4 slots of width 0, two of each
// width 1-15, 14 of width 16 and 12 of width 18.
struct LzDistSlotTable {
  int Base[LZ_DIST_SYMBOLS];
  uint8_t Bits[LZ_DIST_SYMBOLS];
};

constexpr LzDistSlotTable MakeLzDistSlots() {
  LzDistSlotTable table{};
  const int slotsPerWidth[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
  int slot = 0;
  int base = 0;
  for (int width = 0; width < 19; width++) {
    for (int k = 0; k < slotsPerWidth[width]; k++) {
      table.Base[slot] = base;
      table.Bits[slot] = uint8_t(width);
      base += 1 << width;
      slot++;
    }
  }
  return table;
}

inline constexpr LzDistSlotTable LZ_DIST_SLOTS = MakeLzDistSlots();
static_assert(LZ_DIST_SLOTS.Base[4] == 4 && LZ_DIST_SLOTS.Bits[4] == 1, "distance slot 4");
static_assert(LZ_DIST_SLOTS.Base[10] == 32 && LZ_DIST_SLOTS.Bits[10] == 4, "distance slot 10");
static_assert(LZ_DIST_SLOTS.Base[33] == 98304 && LZ_DIST_SLOTS.Bits[33] == 15, "distance slot 33");
static_assert(LZ_DIST_SLOTS.Base[34] == 131072 && LZ_DIST_SLOTS.Bits[34] == 16, "distance slot 34");
static_assert(LZ_DIST_SLOTS.Base[48] == 1048576 && LZ_DIST_SLOTS.Bits[48] == 18,
              "distance slot 48");
static_assert(LZ_DIST_SLOTS.Base[59] == 3932160 && LZ_DIST_SLOTS.Bits[59] == 18,
              "distance slot 59");
static_assert(LZ_DIST_SLOTS.Base[59] + (1 << 18) == LZ_WINDOW_SIZE, "distances reach the window");
static_assert(LZ_SYM_LONG + LZ_LENGTH_SLOTS == LZ_MAIN_SYMBOLS, "long matches end the main table");
static_assert(LZ_SYM_SHORT + LZ_SHORT_SLOTS == LZ_SYM_LONG, "short matches precede long ones");
static_assert(LZ_SYM_REP + LZ_RECENT_DISTANCES == LZ_SYM_SHORT, "repeats precede short matches");
