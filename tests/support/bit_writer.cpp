// Bit writer, canonical codes and the LZ stream writer of the tests.
#include "bit_writer.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <queue>
#include <utility>

namespace {

// Aborts the whole process, so callers have no error path and a bad request cannot end up as a
// malformed stream.
void Fail(const char* what) {
  fprintf(stderr, "LzStreamWriter: %s\n", what);
  abort();
}

}  // namespace

// Writes the highest of the `bits` bits first and fills each byte from its top bit: Put(5, 3) on
// an empty writer gives 0xA0. Zero bits write nothing.
void BitWriter::Put(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; i--) {
    if (BitTotal % 8 == 0) Data.push_back(0);
    if ((value >> i) & 1) Data.back() |= uint8_t(0x80 >> (BitTotal % 8));
    BitTotal++;
  }
}

void BitWriter::AlignToByte() {
  while (BitTotal % 8 != 0) Put(0, 1);
}

// Shorter codes come first, and equal lengths are numbered in symbol order. Lengths {2, 1, 0, 2}
// give symbol 1 the code 0, symbol 0 the code 10 and symbol 3 the code 11. Lengths must stay below
// 16, as they index the arrays here.
void CanonicalCode::Assign(const uint8_t* lengths, int count) {
  Code.assign(count, 0);
  Length.assign(lengths, lengths + count);
  int lenCount[16] = {};
  for (int i = 0; i < count; i++) lenCount[lengths[i]]++;
  // Symbols of length 0 have no code; counting them would shift the first code of every length.
  lenCount[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int len = 1; len < 16; len++) {
    code = (code + lenCount[len - 1]) << 1;
    next[len] = code;
  }
  for (int i = 0; i < count; i++)
    if (lengths[i] != 0) Code[i] = next[lengths[i]]++;
}

void CanonicalCode::Put(BitWriter& out, int symbol) const {
  if (symbol < 0 || symbol >= int(Length.size()) || Length[symbol] == 0)
    Fail("symbol without a code");
  out.Put(Code[symbol], Length[symbol]);
}

// Builds a Huffman tree and returns leaf depths, 0 for unused symbols. Counts {1, 1, 2} give
// lengths {2, 2, 1}. maxLength must leave room for all used symbols, at most 2^maxLength of them,
// or the retry loop never ends.
std::vector<uint8_t> HuffmanLengths(const std::vector<uint32_t>& countsIn, int maxLength) {
  std::vector<uint64_t> counts(countsIn.begin(), countsIn.end());
  const int n = int(counts.size());
  for (;;) {
    std::vector<uint8_t> lengths(n, 0);
    // Nodes: leaves 0..n-1, inner nodes after them; parent links give depths.
    std::vector<int> parent;
    std::priority_queue<std::pair<uint64_t, int>, std::vector<std::pair<uint64_t, int>>,
                        std::greater<std::pair<uint64_t, int>>>
        heap;
    parent.assign(n, -1);
    for (int i = 0; i < n; i++)
      if (counts[i] != 0) heap.push({counts[i], i});
    if (heap.empty()) return lengths;
    // A lone symbol would be the root at depth 0, which means no code, so it gets one bit.
    if (heap.size() == 1) {
      lengths[heap.top().second] = 1;
      return lengths;
    }
    while (heap.size() > 1) {
      const auto a = heap.top();
      heap.pop();
      const auto b = heap.top();
      heap.pop();
      const int node = int(parent.size());
      parent.push_back(-1);
      parent[a.second] = node;
      parent[b.second] = node;
      heap.push({a.first + b.first, node});
    }
    int longest = 0;
    for (int i = 0; i < n; i++) {
      if (counts[i] == 0) continue;
      int depth = 0;
      for (int p = parent[i]; p != -1; p = parent[p]) depth++;
      lengths[i] = uint8_t(depth > 255 ? 255 : depth);
      longest = std::max(longest, depth);
    }
    if (longest <= maxLength) return lengths;
    // Too deep: halving flattens the counts for another try, and rounding up keeps used symbols
    // above zero.
    for (auto& c : counts)
      if (c != 0) c = (c + 1) / 2;
  }
}

void LengthSlot(int value, int* slot, int* extra, int* bits) {
  if (value < 0 || value > LZ_LENGTH_BASE[LZ_LENGTH_SLOTS - 1] + 31) Fail("length out of range");
  int s = LZ_LENGTH_SLOTS - 1;
  while (LZ_LENGTH_BASE[s] > value) s--;
  *slot = s;
  *extra = value - LZ_LENGTH_BASE[s];
  *bits = LZ_LENGTH_BITS[s];
}

void DistanceSlot(int value, int* slot, int* extra, int* bits) {
  for (int s = 0; s < LZ_DIST_SYMBOLS; s++) {
    const int width = LZ_DIST_SLOTS.Bits[s];
    if (value < LZ_DIST_SLOTS.Base[s] + (1 << width)) {
      *slot = s;
      *extra = value - LZ_DIST_SLOTS.Base[s];
      *bits = width;
      return;
    }
  }
  Fail("distance out of range");
}

LzStreamWriter::LzStreamWriter() : Current(LZ_TABLE_LENGTHS, 0) {}

std::vector<uint8_t> LzStreamWriter::FlatLengths() {
  std::vector<uint8_t> lengths(LZ_TABLE_LENGTHS, 0);
  std::fill(lengths.begin(), lengths.begin() + LZ_MAIN_SYMBOLS, 9);
  std::fill(lengths.begin() + LZ_MAIN_SYMBOLS, lengths.begin() + LZ_MAIN_SYMBOLS + LZ_DIST_SYMBOLS,
            6);
  std::fill(lengths.begin() + LZ_MAIN_SYMBOLS + LZ_DIST_SYMBOLS, lengths.end(), 5);
  return lengths;
}

// Each length takes 4 bits, with 15 as an escape: 15 then 0 is a real length 15, and 15 then n is
// a run of n + 2 zeros. Five zeros become 15, 3. Runs stop at 17 so that n fits 4 bits.
static void PutBitLengths(BitWriter& bits, const uint8_t bitLengths[20], bool zeroRuns) {
  for (int i = 0; i < 20;) {
    if (zeroRuns && bitLengths[i] == 0) {
      int run = 0;
      while (i + run < 20 && bitLengths[i + run] == 0 && run < 17) run++;
      if (run >= 3) {
        bits.Put(15, 4);
        bits.Put(uint32_t(run - 2), 4);
        i += run;
        continue;
      }
    }
    if (bitLengths[i] == 15) {
      bits.Put(15, 4);
      bits.Put(0, 4);
    } else {
      bits.Put(bitLengths[i], 4);
    }
    i++;
  }
}

static void PutLengthCodes(BitWriter& bits, const CanonicalCode& code,
                           const std::vector<std::pair<int, int>>& codes) {
  for (const auto& c : codes) {
    code.Put(bits, c.first);
    if (c.first == 16 || c.first == 18) bits.Put(uint32_t(c.second), 3);
    if (c.first == 17 || c.first == 19) bits.Put(uint32_t(c.second), 7);
  }
}

void LzStreamWriter::Tables(const std::vector<uint8_t>& lengths, bool delta, bool runs) {
  if (lengths.size() != size_t(LZ_TABLE_LENGTHS)) Fail("wrong number of lengths");
  const std::vector<uint8_t> old = delta ? Current : std::vector<uint8_t>(LZ_TABLE_LENGTHS, 0);
  std::vector<std::pair<int, int>> codes;
  for (int i = 0; i < LZ_TABLE_LENGTHS;) {
    if (runs) {
      int run = 0;
      if (lengths[i] == 0) {
        while (i + run < LZ_TABLE_LENGTHS && lengths[i + run] == 0 && run < 138) run++;
        if (run >= 3) {
          codes.push_back(run <= 10 ? std::make_pair(18, run - 3) : std::make_pair(19, run - 11));
          i += run;
          continue;
        }
      } else if (i > 0) {
        while (i + run < LZ_TABLE_LENGTHS && lengths[i + run] == lengths[i - 1] && run < 138) run++;
        if (run >= 3) {
          codes.push_back(run <= 10 ? std::make_pair(16, run - 3) : std::make_pair(17, run - 11));
          i += run;
          continue;
        }
      }
    }
    codes.push_back({(lengths[i] - old[i]) & 15, 0});
    i++;
  }
  std::vector<uint32_t> counts(20, 0);
  for (const auto& c : codes) counts[c.first]++;
  const std::vector<uint8_t> bitLengths = HuffmanLengths(counts, 15);
  CanonicalCode bitCode;
  bitCode.Assign(bitLengths.data(), 20);

  Bits.AlignToByte();
  Bits.Put(0, 1);
  Bits.Put(delta ? 1 : 0, 1);
  PutBitLengths(Bits, bitLengths.data(), true);
  PutLengthCodes(Bits, bitCode, codes);
  UseLengths(lengths);
}

// Writes the caller's codes as given, with zero runs spelled out. Unlike Tables, it leaves Current
// and the codes in use unchanged.
void LzStreamWriter::RawTables(bool delta, const uint8_t bitLengths[20],
                               const std::vector<std::pair<int, int>>& codes) {
  CanonicalCode bitCode;
  bitCode.Assign(bitLengths, 20);
  Bits.AlignToByte();
  Bits.Put(0, 1);
  Bits.Put(delta ? 1 : 0, 1);
  PutBitLengths(Bits, bitLengths, false);
  PutLengthCodes(Bits, bitCode, codes);
}

void LzStreamWriter::UseLengths(const std::vector<uint8_t>& lengths) {
  Current = lengths;
  Main.Assign(lengths.data(), LZ_MAIN_SYMBOLS);
  Dist.Assign(lengths.data() + LZ_MAIN_SYMBOLS, LZ_DIST_SYMBOLS);
  Low.Assign(lengths.data() + LZ_MAIN_SYMBOLS + LZ_DIST_SYMBOLS, LZ_LOW_DIST_SYMBOLS);
  RepLen.Assign(lengths.data() + LZ_MAIN_SYMBOLS + LZ_DIST_SYMBOLS + LZ_LOW_DIST_SYMBOLS,
                LZ_REP_LEN_SYMBOLS);
  LowRepeat = 0;
  LastLow = 0;
}

void LzStreamWriter::Symbol(int symbol) {
  Main.Put(Bits, symbol);
}

void LzStreamWriter::Match(int length, int dist) {
  const int bonus = (dist >= LZ_BONUS_DISTANCE_1) + (dist >= LZ_BONUS_DISTANCE_2);
  int slot, extra, bits;
  LengthSlot(length - LZ_LONG_LENGTH_MIN - bonus, &slot, &extra, &bits);
  Symbol(LZ_SYM_LONG + slot);
  if (bits) Bits.Put(uint32_t(extra), bits);
  PutDistance(dist, false);
}

void LzStreamWriter::MatchLowRepeat(int length, int dist) {
  const int bonus = (dist >= LZ_BONUS_DISTANCE_1) + (dist >= LZ_BONUS_DISTANCE_2);
  int slot, extra, bits;
  LengthSlot(length - LZ_LONG_LENGTH_MIN - bonus, &slot, &extra, &bits);
  Symbol(LZ_SYM_LONG + slot);
  if (bits) Bits.Put(uint32_t(extra), bits);
  PutDistance(dist, true);
}

void LzStreamWriter::PutDistance(int dist, bool useRepeatSymbol) {
  int slot, extra, bits;
  DistanceSlot(dist - 1, &slot, &extra, &bits);
  Dist.Put(Bits, slot);
  if (slot < LZ_LOW_DIST_FIRST_SLOT) {
    if (bits) Bits.Put(uint32_t(extra), bits);
    if (useRepeatSymbol) Fail("no low bits below slot 10");
    return;
  }
  if (bits > 4) Bits.Put(uint32_t(extra >> 4), bits - 4);
  const int low = extra & 15;
  if (LowRepeat > 0) {
    if (low != LastLow) Fail("low bits differ from the repeated value");
    LowRepeat--;
    return;
  }
  if (useRepeatSymbol) {
    if (low != LastLow) Fail("low bits differ from the repeated value");
    Low.Put(Bits, LZ_LOW_REPEAT);
    LowRepeat = LZ_LOW_REPEAT_COUNT;
    return;
  }
  Low.Put(Bits, low);
  LastLow = low;
}

void LzStreamWriter::Rep(int index, int length) {
  Symbol(LZ_SYM_REP + index);
  int slot, extra, bits;
  LengthSlot(length - LZ_REP_LENGTH_MIN, &slot, &extra, &bits);
  RepLen.Put(Bits, slot);
  if (bits) Bits.Put(uint32_t(extra), bits);
}

void LzStreamWriter::Short(int dist) {
  const int v = dist - 1;
  int i = 7;
  while (LZ_SHORT_BASE[i] > v) i--;
  if (v < 0 || v >= LZ_SHORT_BASE[i] + (1 << LZ_SHORT_BITS[i])) Fail("short distance out of range");
  Symbol(LZ_SYM_SHORT + i);
  Bits.Put(uint32_t(v - LZ_SHORT_BASE[i]), LZ_SHORT_BITS[i]);
}

void LzStreamWriter::EndEntry(bool tablesNext) {
  Symbol(LZ_SYM_BLOCK_END);
  Bits.Put(0, 1);
  Bits.Put(tablesNext ? 1 : 0, 1);
}

// Only the bit buffer starts afresh. Lengths, codes and repeat state carry over, so the next entry
// can go on without new tables or send them as a delta.
std::vector<uint8_t> LzStreamWriter::TakeEntry() {
  Bits.AlignToByte();
  std::vector<uint8_t> bytes = Bits.Bytes();
  Bits = BitWriter();
  return bytes;
}
