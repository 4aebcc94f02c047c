// HuffmanTable: a canonical prefix code of up to 15 bits per symbol.
//
// The code is given by one length per symbol (0 = symbol absent). Codes are
// assigned in order of length, and within one length in order of symbol
// value; `Symbols` lists the present symbols in that order and `Start[L]` is
// the index of the first one of length L. `Limit[L]` is the exclusive upper
// bound of all codes of length <= L, left-aligned to 16 bits and capped at
// 0xFFFF. The lengths are not checked: an incomplete or oversubscribed set
// still gives a table, and every input decodes to some symbol.
//
// The defining decision reads 16 bits v (lowest bit ignored), takes the
// smallest L in 1..14 with v < Limit[L] (15 when there is none), consumes L
// bits and returns Symbols[Start[L] + ((v - Limit[L-1]) >> (16 - L))]. Entries
// of Symbols behind the present symbols hold 0, and an index at or beyond
// Count returns Symbols[0], the first symbol of the code (not symbol 0).
//
// Decoding by table. Each Limit[L] is a multiple of 2^(16-L) (the running code
// count is doubled before it is scaled), or capped at 0xFFFF, which no masked
// peek reaches. So whether the decision stops at length L <= N depends only on
// the top L bits, and so does the index of the symbol. `Lookup` holds, for every
// value of the top HUFF_LOOKUP_BITS bits, the symbol and length the decision
// gives when it stops within those bits; an entry with length 0 marks a longer
// code, for which DecodeLong runs the threshold decision from length N + 1 on
// (the limits never decrease, so the shorter lengths are already excluded).
// A symbol costs one load, a mask and a shift; a differential test proves the
// table against the plain decision for random length sets and every peek.
#pragma once

#include <stdint.h>

#include "decode/bit_reader.h"

enum {
  HUFF_MAX_LENGTH = 15,
  // The largest alphabet: the LZ decoder's main table.
  HUFF_MAX_SYMBOLS = 299,
  // Bits resolved by one lookup. 10 bits cover nearly all symbols of real
  // tables with a 2 KiB table that stays in the first-level cache.
  HUFF_LOOKUP_BITS = 10,
  HUFF_LOOKUP_SIZE = 1 << HUFF_LOOKUP_BITS,
};

class HuffmanTable {
 public:
  // Builds the table from `count` code lengths (0..15 each), count <= 299.
  void Build(const uint8_t* lengths, int count);

  // Reads one symbol from the reader.
  int Decode(BitReader& in) const {
    int length;
    const int symbol = DecodePeek(in.Peek16(), &length);
    in.Skip(length);
    return symbol;
  }

  // The symbol for the next 16 bits `peek` (left-aligned bits of the stream);
  // stores in *length the number of bits it takes.
  int DecodePeek(unsigned peek, int* length) const {
    const unsigned entry = Lookup[peek >> (16 - HUFF_LOOKUP_BITS)];
    if ((entry & 15) != 0) {
      *length = int(entry & 15);
      return int(entry >> 4);
    }
    return DecodeLong(peek, length);
  }

  // The threshold decision for codes longer than HUFF_LOOKUP_BITS.
  int DecodeLong(unsigned peek, int* length) const;

  int Count = 0;
  int Limit[HUFF_MAX_LENGTH + 1] = {};
  int Start[HUFF_MAX_LENGTH + 1] = {};
  uint16_t Symbols[HUFF_MAX_SYMBOLS] = {};
  // Per value of the top HUFF_LOOKUP_BITS bits: symbol << 4 | length, or 0
  // for a code longer than the lookup.
  uint16_t Lookup[HUFF_LOOKUP_SIZE] = {};
};
