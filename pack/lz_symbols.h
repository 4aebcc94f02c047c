// How the LZ encoder's lengths and distances become the format's symbols:
// the length slots, the distance slots, the distance bonuses, and the token
// flags its parser and block writer share. The format's tables themselves are
// in decode/lz_format.h.
#pragma once

#include <stdint.h>

#include <algorithm>

#include "decode/lz_format.h"
#include "pack/match_finder.h"

// Token flags above the main symbol: how the low distance bits are coded.
const uint16_t TOK_SYM_MASK = 0x1FF;
const uint16_t TOK_LOW_REPEAT = 0x200;   // symbol 16 coded here
const uint16_t TOK_LOW_IMPLIED = 0x400;  // the decoder repeats the last low value unread

// Bits, in 1/16, assumed for a symbol without a code in the last tables.
const int PRICE_ABSENT = 12 * 16;

// The length slot of each length less its minimum, the inverse of
// LZ_LENGTH_BASE and LZ_LENGTH_BITS.
struct LengthSlotTable {
  uint8_t Of[256] = {};
  constexpr LengthSlotTable() {
    for (int s = 0; s < LZ_LENGTH_SLOTS; s++)
      for (int v = LZ_LENGTH_BASE[s]; v < LZ_LENGTH_BASE[s] + (1 << LZ_LENGTH_BITS[s]); v++)
        Of[v] = uint8_t(s);
  }
};
inline constexpr LengthSlotTable LENGTH_SLOT;

// Slot of a distance value v = dist - 1 (0 .. 4 MiB - 1).
inline int DistSlot(uint32_t v) {
  if (v < 4) return int(v);
  if (v < 0x20000) {
    const int high = 31 - __builtin_clz(v);
    return 2 * high + int((v >> (high - 1)) & 1);
  }
  if (v < 0x100000) return 34 + int((v - 0x20000) >> 16);
  return 48 + int((v - 0x100000) >> 18);
}

inline int DistBonus(int dist) {
  return (dist >= LZ_BONUS_DISTANCE_1) + (dist >= LZ_BONUS_DISTANCE_2);
}
inline int LongMax(int dist) {
  return std::min(258 + DistBonus(dist), int(MF_MAX_MATCH));
}

inline int ShortSlot(int dist) {
  const int v = dist - 1;
  int i = 7;
  while (LZ_SHORT_BASE[i] > v) i--;
  return i;
}
