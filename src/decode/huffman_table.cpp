// Building the canonical code tables and decoding codes longer than the lookup.
//
// Build first computes the format's fields (length histogram, Limit, Start,
// Symbols) and then fills Lookup length by length: the codes of length L are
// the left-aligned values from Limit[L-1] up to Limit[L], so their lookup
// indices form one run, and each symbol of that length covers 2^(N-L)
// consecutive entries. A capped limit (0xFFFF) stands for the end of the code
// space, 0x10000. Indices past the end of the symbol list give symbol 0, as
// the decision does; indices not reached by any length up to N are 0 (long).
// Only the 2^N entries of the table's width are written; nothing beyond them
// is read, so what an earlier, wider build left there needs no clearing.
#include "decode/huffman_table.h"

#include <assert.h>
#include <string.h>

namespace {
const uint16_t NO_INFO[HUFF_MAX_SYMBOLS] = {};
}

void HuffmanTable::Build(const uint8_t* lengths, int count, const uint16_t* info) {
  // The counts are the format's table sizes, never values from an archive.
  assert(count >= 0 && count <= HUFF_MAX_SYMBOLS);

  // The histogram in four interleaved parts: runs of equal lengths are the
  // rule, and one counter incremented back to back waits for its own store.
  int part[4][HUFF_MAX_LENGTH + 1] = {};
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    part[0][lengths[i] & 15]++;
    part[1][lengths[i + 1] & 15]++;
    part[2][lengths[i + 2] & 15]++;
    part[3][lengths[i + 3] & 15]++;
  }
  for (; i < count; i++) part[0][lengths[i] & 15]++;
  int lenCount[HUFF_MAX_LENGTH + 1];
  for (int len = 0; len <= HUFF_MAX_LENGTH; len++)
    lenCount[len] = part[0][len] + part[1][len] + part[2][len] + part[3][len];
  lenCount[0] = 0;

  int next[HUFF_MAX_LENGTH + 1];
  Limit[0] = 0;
  Start[0] = 0;
  next[0] = 0;
  int n = 0;
  int longest = 1;
  for (int len = 1; len <= HUFF_MAX_LENGTH; len++) {
    n = 2 * (n + lenCount[len]);
    const int limit = n << (HUFF_MAX_LENGTH - len);
    Limit[len] = limit > 0xFFFF ? 0xFFFF : limit;
    Start[len] = Start[len - 1] + lenCount[len - 1];
    next[len] = Start[len];
    if (lenCount[len] != 0) longest = len;
  }
  // Eight lengths at a time where all are 0: the tables of small files leave
  // most symbols out.
  int at = 0;
  for (; at + 8 <= count; at += 8) {
    uint64_t eight;
    memcpy(&eight, lengths + at, 8);
    if ((eight & 0x0F0F0F0F0F0F0F0Full) == 0) continue;
    for (int j = at; j < at + 8; j++) {
      const int len = lengths[j] & 15;
      if (len != 0) Symbols[next[len]++] = uint16_t(j);
    }
  }
  for (; at < count; at++) {
    const int len = lengths[at] & 15;
    if (len != 0) Symbols[next[len]++] = uint16_t(at);
  }
  // The list's tail past the present symbols reads as symbol 0.
  const int present = Start[HUFF_MAX_LENGTH] + lenCount[HUFF_MAX_LENGTH];
  if (present < count) memset(Symbols + present, 0, sizeof(uint16_t) * size_t(count - present));
  Info = info != nullptr ? info : NO_INFO;
  Count = count;

  // Lengths 1..N fill one contiguous run of entries from index 0 on; each
  // symbol's entries are a run of 2^(N-L) equal values, stored without
  // recomputing the symbol per entry. What lies behind is 0 (long).
  int bits = longest < HUFF_LOOKUP_BITS ? longest : HUFF_LOOKUP_BITS;
  // The widest lookup only where the codes past the one below it take more
  // than 1/64 of the code space (of the symbols to decode): twice the entries
  // to build would otherwise buy a few threshold walks.
  if (bits == HUFF_LOOKUP_BITS && 0x10000 - Limit[HUFF_LOOKUP_BITS - 1] < 0x10000 / 64)
    bits = HUFF_LOOKUP_BITS - 1;
  const int size = 1 << bits;
  const int shift = 16 - bits;
  LookupBits = bits;
  LookupShift = 64 - bits;
  int filled = 0;
  for (int len = 1; len <= bits; len++) {
    const int low = Limit[len - 1] == 0xFFFF ? 0x10000 : Limit[len - 1];
    const int high = Limit[len] == 0xFFFF ? 0x10000 : Limit[len];
    const int first = low >> shift;
    const int end = high >> shift;
    const int run = 1 << (bits - len);
    int pos = Start[len];
    for (int index = first; index < end; index += run, pos++) {
      const int symbol = pos < Count ? Symbols[pos] : 0;
      const uint32_t entry = (uint32_t(Info[symbol]) << 16) |
                             uint32_t(symbol << HUFF_SYMBOL_SHIFT) |
                             (uint32_t(len) + (Info[symbol] & 31u));
      const int stop = index + run < end ? index + run : end;
      for (int k = index; k < stop; k++) Lookup[k] = entry;
    }
    if (end > filled) filled = end;
  }
  if (filled < size) memset(Lookup + filled, 0, sizeof(uint32_t) * size_t(size - filled));
}

uint32_t HuffmanTable::DecodeLong(unsigned peek) const {
  const int v = int(peek & 0xFFFE);
  int len = LookupBits + 1;
  while (len < HUFF_MAX_LENGTH && v >= Limit[len]) len++;
  int pos = Start[len] + ((v - Limit[len - 1]) >> (16 - len));
  if (unsigned(pos) >= unsigned(Count)) pos = 0;
  const int symbol = Count > 0 ? Symbols[pos] : 0;
  const unsigned extra = Count > 0 ? Info[symbol] : 0;
  return (uint32_t(extra) << 16) | uint32_t(symbol << HUFF_SYMBOL_SHIFT) |
         (uint32_t(len) + (extra & 31));
}
