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
// value of the top `LookupBits` bits, the entry of the symbol the decision
// gives when it stops within those bits; an entry with length 0 marks a longer
// code, for which DecodeLong runs the threshold decision from length
// `LookupBits` + 1 on (the limits never decrease, so the shorter lengths are
// already excluded).
//
// Width. `LookupBits` is the longest code length, at least 1 and at most
// HUFF_LOOKUP_BITS, and one less than that when the longest codes take less
// than 1/64 of the code space: the small alphabets and the tables of small
// files have short codes, and a table of 2^L entries costs 2^L stores to
// build, paid for every file of an archive that is not solid.
//
// Entries. An entry is (info << 16) | (symbol << HUFF_SYMBOL_SHIFT) | bits,
// `info` being a per-symbol value the caller may give to Build (the LZ decoder
// puts the length or distance slot's extra bit count and base there, so that
// the symbol loop reads them with the symbol instead of by a second load).
// Without info `bits` is the code's length. With info, the low five bits of
// a symbol's info count extra bits that follow its code, and `bits` is the
// code's length plus them: one shift consumes both, and the extra bits are
// the low ones of the `bits` bits the entry stood for (ExtraOf). The low six
// bits of an entry are `bits` alone: a 64-bit shift by the entry itself
// (masked to six bits, which x86 shifts do anyway) consumes it, one operation
// less on the chain from one lookup to the next. A symbol costs one load, a
// shift and a mask; a differential test proves the table against the plain
// decision for random length sets and every peek.
#pragma once

#include <stdint.h>

#include "decode/bit_reader.h"

enum {
  HUFF_MAX_LENGTH = 15,
  // The largest alphabet: the LZ decoder's main table.
  HUFF_MAX_SYMBOLS = 299,
  // Bits resolved by one lookup at most. 11 bits cover nearly all symbols of
  // real tables (the main table of large binaries has many 11-bit codes) with
  // an 8 KiB table that stays in the first-level cache; a table is only that
  // wide when its codes are that long.
  HUFF_LOOKUP_BITS = 11,
  HUFF_LOOKUP_SIZE = 1 << HUFF_LOOKUP_BITS,
  // Where an entry's symbol starts, and the mask of the symbol there.
  HUFF_SYMBOL_SHIFT = 6,
  HUFF_SYMBOL_MASK = 0x3FF,
  // The entry bits a consumer may shift by: the length and two zero bits.
  HUFF_SHIFT_MASK = 63,
};
static_assert(HUFF_MAX_SYMBOLS - 1 <= HUFF_SYMBOL_MASK &&
                  (HUFF_SYMBOL_MASK << HUFF_SYMBOL_SHIFT) < 0x10000,
              "symbols fit between the length and the info");
static_assert((1 << HUFF_SYMBOL_SHIFT) - 1 == HUFF_SHIFT_MASK && HUFF_MAX_LENGTH <= HUFF_SHIFT_MASK,
              "a shift by the entry's low six bits is a shift by its length");

class HuffmanTable {
 public:
  // Builds the table from `count` code lengths (0..15 each), count <= 299.
  // `info`, when given, holds `count` values that go into the top 16 bits of
  // the symbols' entries, their low five bits counting extra bits (see
  // Entries); the table keeps the pointer, so the values must outlive it
  // (the LZ decoder's are constant).
  void Build(const uint8_t* lengths, int count, const uint16_t* info = nullptr);

  // Reads one symbol from the reader.
  int Decode(BitReader& in) const {
    int length;
    const int symbol = DecodePeek(in.Peek16(), &length);
    in.Skip(length);
    return symbol;
  }

  // The symbol for the next 16 bits `peek` (left-aligned bits of the stream);
  // stores in *length the number of bits it takes (with its extra bits).
  int DecodePeek(unsigned peek, int* length) const {
    const uint32_t entry = EntryFor(peek);
    *length = int(entry & HUFF_SHIFT_MASK);
    return int((entry >> HUFF_SYMBOL_SHIFT) & HUFF_SYMBOL_MASK);
  }

  // The whole entry for the next 16 bits.
  uint32_t EntryFor(unsigned peek) const {
    const uint32_t entry = Lookup[(peek & 0xFFFF) >> (16 - LookupBits)];
    if ((entry & HUFF_SHIFT_MASK) != 0) return entry;
    return DecodeLong(peek);
  }

  // The same for the coming bits left-aligned in 64 (at least 16 valid), with
  // one shift to the index.
  uint32_t EntryFor64(uint64_t bits) const {
    const uint32_t entry = Lookup[bits >> LookupShift];
    if ((entry & HUFF_SHIFT_MASK) != 0) return entry;
    return DecodeLong(unsigned(bits >> 48));
  }

  // The value of an entry's extra bits, from the coming bits left-aligned in
  // 64 as they were before the entry was consumed. The entry is a decoded one
  // (EntryFor, EntryFor64 or DecodeLong), whose length is never 0.
  static uint32_t ExtraOf(uint64_t bits, uint32_t entry) {
    const uint32_t value = uint32_t(bits >> (64 - (entry & HUFF_SHIFT_MASK)));
    return value & ((1u << ((entry >> 16) & 31)) - 1);
  }

  // The threshold decision for codes longer than the lookup, as an entry.
  uint32_t DecodeLong(unsigned peek) const;

  int Count = 0;
  int Limit[HUFF_MAX_LENGTH + 1] = {};
  int Start[HUFF_MAX_LENGTH + 1] = {};
  uint16_t Symbols[HUFF_MAX_SYMBOLS] = {};
  // The info values given to Build (Count of them), all 0 without; not owned.
  const uint16_t* Info = nullptr;
  // Width of the lookup, 1..HUFF_LOOKUP_BITS, and 64 less it.
  int LookupBits = HUFF_LOOKUP_BITS;
  int LookupShift = 64 - HUFF_LOOKUP_BITS;
  // Per value of the top LookupBits bits: the entry, or 0 for a code longer
  // than the lookup.
  uint32_t Lookup[HUFF_LOOKUP_SIZE] = {};
};
