// Building the canonical code tables and decoding codes longer than the lookup.
//
// Build first computes the format's fields (length histogram, Limit, Start,
// Symbols) and then fills Lookup length by length: the codes of length L are
// the left-aligned values from Limit[L-1] up to Limit[L], so their lookup
// indices form one run, and each symbol of that length covers 2^(N-L)
// consecutive entries. A capped limit (0xFFFF) stands for the end of the code
// space, 0x10000. Indices past the end of the symbol list give symbol 0, as
// the decision does; indices not reached by any length up to N stay 0 (long).
#include "decode/huffman_table.h"

#include <assert.h>
#include <string.h>

void HuffmanTable::Build(const uint8_t* lengths, int count) {
  // The counts are the format's table sizes, never values from an archive.
  assert(count >= 0 && count <= HUFF_MAX_SYMBOLS);

  int lenCount[HUFF_MAX_LENGTH + 1] = {};
  memset(Symbols, 0, sizeof Symbols);
  for (int i = 0; i < count; i++) lenCount[lengths[i] & 15]++;
  lenCount[0] = 0;

  int next[HUFF_MAX_LENGTH + 1];
  Limit[0] = 0;
  Start[0] = 0;
  next[0] = 0;
  int n = 0;
  for (int len = 1; len <= HUFF_MAX_LENGTH; len++) {
    n = 2 * (n + lenCount[len]);
    const int limit = n << (HUFF_MAX_LENGTH - len);
    Limit[len] = limit > 0xFFFF ? 0xFFFF : limit;
    Start[len] = Start[len - 1] + lenCount[len - 1];
    next[len] = Start[len];
  }
  for (int i = 0; i < count; i++) {
    const int len = lengths[i] & 15;
    if (len != 0) Symbols[next[len]++] = uint16_t(i);
  }
  Count = count;

  // Lengths 1..N fill one contiguous run of entries from index 0 on; each
  // symbol's entries are a run of 2^(N-L) equal values, stored without
  // recomputing the symbol per entry. What lies behind stays 0 (long).
  const int shift = 16 - HUFF_LOOKUP_BITS;
  int filled = 0;
  for (int len = 1; len <= HUFF_LOOKUP_BITS; len++) {
    const int low = Limit[len - 1] == 0xFFFF ? 0x10000 : Limit[len - 1];
    const int high = Limit[len] == 0xFFFF ? 0x10000 : Limit[len];
    const int first = low >> shift;
    const int end = high >> shift;
    const int run = 1 << (HUFF_LOOKUP_BITS - len);
    int pos = Start[len];
    for (int index = first; index < end; index += run, pos++) {
      const uint16_t entry = uint16_t(((pos < Count ? Symbols[pos] : 0) << 4) | len);
      const int stop = index + run < end ? index + run : end;
      for (int k = index; k < stop; k++) Lookup[k] = entry;
    }
    if (end > filled) filled = end;
  }
  memset(Lookup + filled, 0, sizeof(uint16_t) * size_t(HUFF_LOOKUP_SIZE - filled));
}

int HuffmanTable::DecodeLong(unsigned peek, int* length) const {
  const int v = int(peek & 0xFFFE);
  int len = HUFF_LOOKUP_BITS + 1;
  while (len < HUFF_MAX_LENGTH && v >= Limit[len]) len++;
  *length = len;
  int pos = Start[len] + ((v - Limit[len - 1]) >> (16 - len));
  if (unsigned(pos) >= unsigned(Count)) pos = 0;
  return Symbols[pos];
}
