// The LZ encoder's block writer: symbols become blocks of code tables and
// bits.
//
// Writing a block. Low-distance repeats (symbol 16 of the low-distance
// table) are resolved first, because they change the counts: a 16 covers its
// own long match and the next 15 whose low four distance bits the decoder
// then takes unread, so it is coded only where 16 such matches in a row of
// the same block share the last low value. No repeat is open at a block's
// end, which keeps the decoder's counter at zero across entries. The starting
// low value is the carried one when the tables in place are kept, and zero
// under new tables (the decoder clears it when it reads tables).
#include <assert.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "pack/huffman_builder.h"
#include "pack/lz_encoder.h"
#include "pack/lz_symbols.h"

namespace {

// Entropy estimate of the cost of one more set of tables, in bits.
const double SPLIT_TABLE_BITS = 700;

double Entropy(const uint32_t* counts, int n) {
  double total = 0, sum = 0;
  for (int i = 0; i < n; i++) total += counts[i];
  if (total == 0) return 0;
  for (int i = 0; i < n; i++)
    if (counts[i] != 0) sum += counts[i] * log2(total / counts[i]);
  return sum;
}

// The code tables of a block: 404 lengths, written plainly or as deltas to
// `old`, through the 20-symbol code-length code. Returns the bits it takes;
// writes them when `out` is set.
uint64_t TableBits(const uint8_t* lengths, const uint8_t* old, bool delta, BitOutput* out) {
  struct Item {
    uint8_t Sym, ExtraBits;
    uint8_t Extra;
  };
  Item items[LZ_TABLE_LENGTHS];
  int n = 0;
  for (int i = 0; i < LZ_TABLE_LENGTHS;) {
    const int len = lengths[i];
    int run = 1;
    if (len == 0) {
      while (i + run < LZ_TABLE_LENGTHS && run < 138 && lengths[i + run] == 0) run++;
      if (run >= 11) {
        items[n++] = {19, 7, uint8_t(run - 11)};
        i += run;
        continue;
      }
      if (run >= 3) {
        items[n++] = {18, 3, uint8_t(run - 3)};
        i += run;
        continue;
      }
    } else if (i > 0 && lengths[i - 1] == len) {
      run = 0;
      while (i + run < LZ_TABLE_LENGTHS && run < 138 && lengths[i + run] == len) run++;
      if (run >= 11) {
        items[n++] = {17, 7, uint8_t(run - 11)};
        i += run;
        continue;
      }
      if (run >= 3) {
        items[n++] = {16, 3, uint8_t(run - 3)};
        i += run;
        continue;
      }
    }
    const int base = delta ? old[i] : 0;
    items[n++] = {uint8_t((len - base) & 15), 0, 0};
    i++;
  }
  uint32_t counts[LZ_BIT_LEN_SYMBOLS] = {};
  for (int k = 0; k < n; k++) counts[items[k].Sym]++;
  uint8_t bitLen[LZ_BIT_LEN_SYMBOLS];
  BuildLimitedLengths(counts, LZ_BIT_LEN_SYMBOLS, 15, bitLen);
  uint16_t codes[LZ_BIT_LEN_SYMBOLS];
  BuildCanonicalCodes(bitLen, LZ_BIT_LEN_SYMBOLS, codes);

  uint64_t bits = 2;  // the header: LZ block, delta flag
  if (out) out->Put(delta ? 1 : 0, 2);
  for (int i = 0; i < LZ_BIT_LEN_SYMBOLS;) {
    // 15 is the escape: 15 0 is a length of 15, 15 z (z > 0) is z + 2 zeros.
    int zeros = 0;
    while (i + zeros < LZ_BIT_LEN_SYMBOLS && bitLen[i + zeros] == 0) zeros++;
    if (zeros >= 3) {
      zeros = std::min(zeros, 17);
      if (out) out->Put(uint32_t((15 << 4) | (zeros - 2)), 8);
      bits += 8;
      i += zeros;
    } else if (bitLen[i] == 15) {
      if (out) out->Put(15 << 4, 8);
      bits += 8;
      i++;
    } else {
      if (out) out->Put(bitLen[i], 4);
      bits += 4;
      i++;
    }
  }
  for (int k = 0; k < n; k++) {
    bits += uint64_t(bitLen[items[k].Sym]) + items[k].ExtraBits;
    if (out) {
      out->Put(codes[items[k].Sym], bitLen[items[k].Sym]);
      out->Put(items[k].Extra, items[k].ExtraBits);
    }
  }
  return bits;
}

struct BlockCounts {
  uint32_t Main[LZ_MAIN_SYMBOLS];
  uint32_t Dist[LZ_DIST_SYMBOLS];
  uint32_t Low[LZ_LOW_DIST_SYMBOLS];
  uint32_t RepLen[LZ_REP_LEN_SYMBOLS];
};

uint64_t CodedBits(const uint32_t* counts, const uint8_t* lengths, int n, bool* complete) {
  uint64_t bits = 0;
  for (int i = 0; i < n; i++) {
    if (counts[i] == 0) continue;
    if (lengths[i] == 0) *complete = false;
    bits += uint64_t(counts[i]) * lengths[i];
  }
  return bits;
}

// The bits of a block's symbols under `lengths` (all four tables);
// `complete` turns false where a symbol used has no code.
uint64_t CodedBits(const BlockCounts& c, const uint8_t* lengths, bool* complete) {
  return CodedBits(c.Main, lengths, 299, complete) + CodedBits(c.Dist, lengths + 299, 60, complete) +
         CodedBits(c.Low, lengths + 359, 17, complete) + CodedBits(c.RepLen, lengths + 376, 28, complete);
}

// The code lengths that a block with these counts gets as new tables.
void BuildBlockLengths(const BlockCounts& c, uint8_t* lengths) {
  BuildLimitedLengths(c.Main, LZ_MAIN_SYMBOLS, 15, lengths);
  BuildLimitedLengths(c.Dist, LZ_DIST_SYMBOLS, 15, lengths + LZ_MAIN_SYMBOLS);
  BuildLimitedLengths(c.Low, LZ_LOW_DIST_SYMBOLS, 15, lengths + LZ_MAIN_SYMBOLS + LZ_DIST_SYMBOLS);
  BuildLimitedLengths(c.RepLen, LZ_REP_LEN_SYMBOLS, 15,
                      lengths + LZ_MAIN_SYMBOLS + LZ_DIST_SYMBOLS + LZ_LOW_DIST_SYMBOLS);
}

}  // namespace

uint64_t LzEncoder::SegmentBits(const std::vector<LzToken>& tokens) const {
  BlockCounts c;
  memset(&c, 0, sizeof c);
  uint64_t extra = 0;
  for (const LzToken& t : tokens) {
    const int sym = t.Sym & TOK_SYM_MASK;
    c.Main[sym]++;
    if (sym < 256 || sym == LZ_SYM_REPEAT_LAST || sym == LZ_SYM_FILTER) continue;
    if (sym < LZ_SYM_SHORT) {
      const int slot = LENGTH_SLOT.Of[t.Length - 2];
      c.RepLen[slot]++;
      extra += LZ_LENGTH_BITS[slot];
    } else if (sym < LZ_SYM_LONG) {
      extra += LZ_SHORT_BITS[sym - LZ_SYM_SHORT];
    } else {
      extra += LZ_LENGTH_BITS[sym - LZ_SYM_LONG];
      const uint32_t dv = t.Dist - 1;
      const int ds = DistSlot(dv);
      c.Dist[ds]++;
      const int b = LZ_DIST_SLOTS.Bits[ds];
      if (ds < 10) {
        extra += uint64_t(b);
      } else {
        extra += uint64_t(b - 4);
        c.Low[(dv - uint32_t(LZ_DIST_SLOTS.Base[ds])) & 15]++;
      }
    }
  }
  c.Main[LZ_SYM_BLOCK_END]++;
  uint8_t lengths[LZ_TABLE_LENGTHS];
  BuildBlockLengths(c, lengths);
  bool complete = true;
  return std::min(TableBits(lengths, Lengths, true, nullptr),
                  TableBits(lengths, Lengths, false, nullptr)) +
         CodedBits(c, lengths, &complete) + extra;
}

void LzEncoder::ClearBlockCounts() {
  memset(BlockMain, 0, sizeof BlockMain);
  memset(BlockDist, 0, sizeof BlockDist);
  memset(ChunkMain, 0, sizeof ChunkMain);
  memset(ChunkDist, 0, sizeof ChunkDist);
  ChunkStart = 0;
}

void LzEncoder::MaybeSplit() {
  // The distance slots count too: in binaries a new stretch of code or data
  // shifts them as much as the main symbols (100 MB of binaries 0.07%
  // smaller than by the main symbols alone).
  if (ChunkStart > 0) {
    uint32_t joined[LZ_MAIN_SYMBOLS];
    for (int i = 0; i < LZ_MAIN_SYMBOLS; i++) joined[i] = BlockMain[i] + ChunkMain[i];
    uint32_t joinedDist[LZ_DIST_SYMBOLS];
    for (int i = 0; i < LZ_DIST_SYMBOLS; i++) joinedDist[i] = BlockDist[i] + ChunkDist[i];
    const double apart = Entropy(BlockMain, LZ_MAIN_SYMBOLS) + Entropy(ChunkMain, LZ_MAIN_SYMBOLS) +
                         Entropy(BlockDist, LZ_DIST_SYMBOLS) + Entropy(ChunkDist, LZ_DIST_SYMBOLS) +
                         SPLIT_TABLE_BITS;
    if (apart < Entropy(joined, LZ_MAIN_SYMBOLS) + Entropy(joinedDist, LZ_DIST_SYMBOLS)) {
      WriteTokens(ChunkStart, false);
      memcpy(BlockMain, ChunkMain, sizeof BlockMain);
      memcpy(BlockDist, ChunkDist, sizeof BlockDist);
    } else {
      memcpy(BlockMain, joined, sizeof BlockMain);
      memcpy(BlockDist, joinedDist, sizeof BlockDist);
    }
  } else {
    memcpy(BlockMain, ChunkMain, sizeof BlockMain);
    memcpy(BlockDist, ChunkDist, sizeof BlockDist);
  }
  memset(ChunkMain, 0, sizeof ChunkMain);
  memset(ChunkDist, 0, sizeof ChunkDist);
  ChunkStart = Tokens.size();
  if (Tokens.size() >= LZ_MAX_BLOCK_TOKENS) WriteTokens(Tokens.size(), false);
}

void LzEncoder::WriteTokens(size_t count, bool entryEnd) {
  if (count == 0 && !entryEnd && !ForceNewTables) return;
  LzToken* tok = Tokens.data();

  // Low distance values of the long matches that code them, and how many
  // equal values follow each one within this block.
  std::vector<uint32_t> lowAt;
  std::vector<uint8_t> lowVal;
  for (size_t k = 0; k < count; k++) {
    tok[k].Sym &= TOK_SYM_MASK;
    if (tok[k].Sym >= LZ_SYM_LONG) {
      const uint32_t v = tok[k].Dist - 1;
      const int ds = DistSlot(v);
      if (ds >= 10) {
        lowAt.push_back(uint32_t(k));
        lowVal.push_back(uint8_t((v - uint32_t(LZ_DIST_SLOTS.Base[ds])) & 15));
      }
    }
  }
  const size_t lows = lowAt.size();
  std::vector<uint16_t> run(lows);
  for (size_t k = lows; k-- > 0;)
    run[k] =
        uint16_t(k + 1 < lows && lowVal[k + 1] == lowVal[k] ? std::min(run[k + 1] + 1, 16) : 1);

  // Counts for a given starting low value; marks the tokens when `mark`.
  auto countBlock = [&](int startLow, BlockCounts* c, bool mark) {
    memset(c, 0, sizeof *c);
    int last = startLow, left = 0;
    size_t li = 0;
    for (size_t k = 0; k < count; k++) {
      const int sym = tok[k].Sym & TOK_SYM_MASK;
      c->Main[sym]++;
      if (sym >= LZ_SYM_LONG) {
        c->Dist[DistSlot(tok[k].Dist - 1)]++;
      } else if (sym >= LZ_SYM_REP && sym < LZ_SYM_SHORT) {
        c->RepLen[LENGTH_SLOT.Of[tok[k].Length - 2]]++;
      }
      if (li < lows && lowAt[li] == k) {
        uint16_t flag = 0;
        if (left > 0) {
          left--;
          flag = TOK_LOW_IMPLIED;
        } else if (AllowLowRepeat && lowVal[li] == last && run[li] >= 16) {
          left = 15;
          flag = TOK_LOW_REPEAT;
          c->Low[LZ_LOW_REPEAT]++;
        } else {
          last = lowVal[li];
          c->Low[last]++;
        }
        if (mark) tok[k].Sym = uint16_t(sym | flag);
        li++;
      }
    }
    c->Main[LZ_SYM_BLOCK_END]++;
    return last;
  };

  BlockCounts fresh;
  countBlock(0, &fresh, false);
  uint8_t newLengths[LZ_TABLE_LENGTHS];
  BuildBlockLengths(fresh, newLengths);
  bool delta;
  if (TableForm == LZT_AUTO) {
    delta = TableBits(newLengths, Lengths, true, nullptr) <
            TableBits(newLengths, Lengths, false, nullptr);
  } else {
    delta = TableForm == LZT_DELTA;
  }

  bool keep = false;
  if (TablesInPlace && !ForceNewTables) {
    BlockCounts carried;
    countBlock(LastLowBits, &carried, false);
    bool complete = true;
    const uint64_t oldBits = CodedBits(carried, Lengths, &complete);
    bool ok = true;
    const uint64_t newBits = TableBits(newLengths, Lengths, delta, nullptr) + Lengths[256] + 1 + 4 +
                             CodedBits(fresh, newLengths, &ok);
    keep = complete && (oldBits <= newBits || PreferKeptTables);
  }
  ForceNewTables = false;

  if (ParseOnly) {
    // A stretch's parser: its prices follow the tables the block would get;
    // the coder writes the real ones.
    if (!keep) {
      memcpy(Lengths, newLengths, sizeof Lengths);
      TablesInPlace = true;
      UpdatePrices();
    }
    LastLowBits = countBlock(keep ? LastLowBits : 0, &fresh, false);
    DropTokens(count);
    return;
  }

  if (keep) {
    LastLowBits = countBlock(LastLowBits, &fresh, true);
  } else {
    if (TablesInPlace) {
      // Block end, then a 1 bit: new tables at the next byte boundary.
      Bits.Put(Codes[LZ_SYM_BLOCK_END], Lengths[LZ_SYM_BLOCK_END]);
      Bits.Put(1, 1);
    }
    Bits.AlignToByte();
    TableBits(newLengths, Lengths, delta, &Bits);
    TablesWritten++;
    memcpy(Lengths, newLengths, sizeof Lengths);
    BuildCanonicalCodes(Lengths, 299, Codes);
    BuildCanonicalCodes(Lengths + 299, 60, Codes + 299);
    BuildCanonicalCodes(Lengths + 359, 17, Codes + 359);
    BuildCanonicalCodes(Lengths + 376, 28, Codes + 376);
    TablesInPlace = true;
    LastLowBits = countBlock(0, &fresh, true);
    UpdatePrices();
  }

  const uint16_t* mainCode = Codes;
  const uint8_t* mainLen = Lengths;
  const uint16_t* distCode = Codes + 299;
  const uint8_t* distLen = Lengths + 299;
  const uint16_t* lowCode = Codes + 359;
  const uint8_t* lowLen = Lengths + 359;
  const uint16_t* repCode = Codes + 376;
  const uint8_t* repLen = Lengths + 376;
  for (size_t k = 0; k < count; k++) {
    const LzToken& t = tok[k];
    const int sym = t.Sym & TOK_SYM_MASK;
    Bits.Put(mainCode[sym], mainLen[sym]);
    if (sym == LZ_SYM_FILTER) {
      for (uint32_t i = 0; i < t.Length; i++) Bits.Put(RecordBytes[t.Dist + i], 8);
      continue;
    }
    if (sym < 256 || sym == LZ_SYM_REPEAT_LAST) continue;
    if (sym < LZ_SYM_SHORT) {
      const int v = t.Length - 2;
      const int slot = LENGTH_SLOT.Of[v];
      Bits.Put(repCode[slot], repLen[slot]);
      Bits.Put(uint32_t(v - LZ_LENGTH_BASE[slot]), LZ_LENGTH_BITS[slot]);
    } else if (sym < LZ_SYM_LONG) {
      const int i = sym - LZ_SYM_SHORT;
      Bits.Put(uint32_t(int(t.Dist) - 1 - LZ_SHORT_BASE[i]), LZ_SHORT_BITS[i]);
    } else {
      const int slot = sym - LZ_SYM_LONG;
      const int v = t.Length - 3 - DistBonus(int(t.Dist));
      Bits.Put(uint32_t(v - LZ_LENGTH_BASE[slot]), LZ_LENGTH_BITS[slot]);
      const uint32_t dv = t.Dist - 1;
      const int ds = DistSlot(dv);
      Bits.Put(distCode[ds], distLen[ds]);
      const int b = LZ_DIST_SLOTS.Bits[ds];
      const uint32_t extra = dv - uint32_t(LZ_DIST_SLOTS.Base[ds]);
      if (ds < 10) {
        Bits.Put(extra, b);
      } else {
        Bits.Put(extra >> 4, b - 4);
        if (t.Sym & TOK_LOW_REPEAT) {
          Bits.Put(lowCode[LZ_LOW_REPEAT], lowLen[LZ_LOW_REPEAT]);
        } else if (!(t.Sym & TOK_LOW_IMPLIED)) {
          Bits.Put(lowCode[extra & 15], lowLen[extra & 15]);
        }
      }
    }
  }
  if (entryEnd) {
    // Block end, then 0 and the tables-next bit; the entry ends byte-aligned.
    Bits.Put(mainCode[LZ_SYM_BLOCK_END], mainLen[LZ_SYM_BLOCK_END]);
    Bits.Put(EndTablesNext ? 1 : 0, 2);
    Bits.AlignToByte();
    if (EndTablesNext) TablesInPlace = false;
  }

  DropTokens(count);
}

void LzEncoder::DropTokens(size_t count) {
  Tokens.erase(Tokens.begin(), Tokens.begin() + long(count));
  ChunkStart = ChunkStart > count ? ChunkStart - count : 0;
  if (Tokens.empty()) {
    RecordBytes.clear();
    ClearBlockCounts();
  }
}

void LzEncoder::UpdatePrices() {
  // A symbol the last tables have no code for is priced one bit above their
  // longest code (at most PRICE_ABSENT), or at the start-up price when the
  // table is empty. A price that ignores how short the block's codes are
  // locks a parse in: after a block of cheap literals (digits, say) every
  // match would look dearer than its literals, so the next block has no
  // matches either, its tables again no match codes, and so on to the end.
  auto absent = [](const uint8_t* lengths, int n, int empty) {
    int longest = 0;
    for (int i = 0; i < n; i++) longest = std::max(longest, int(lengths[i]));
    return longest ? std::min((longest + 1) * 16, PRICE_ABSENT) : empty;
  };
  const int mainAbsent = absent(Lengths, LZ_MAIN_SYMBOLS, 8 * 16);
  const int distAbsent = absent(Lengths + 299, LZ_DIST_SYMBOLS, 5 * 16);
  const int repLenAbsent = absent(Lengths + 376, LZ_REP_LEN_SYMBOLS, 4 * 16);
  auto price = [](uint8_t len, int none) { return len ? len * 16 : none; };
  for (int i = 0; i < LZ_MAIN_SYMBOLS; i++) MainPrice[i] = price(Lengths[i], mainAbsent);
  memcpy(TableMainPrice, MainPrice, sizeof MainPrice);
  for (int i = 0; i < LZ_DIST_SYMBOLS; i++) DistPrice[i] = price(Lengths[299 + i], distAbsent);
  for (int i = 0; i < LZ_REP_LEN_SYMBOLS; i++)
    RepLenPrice[i] = price(Lengths[376 + i], repLenAbsent);
  uint64_t lowBits = 0, lowW = 0;
  for (int i = 0; i < 16; i++) {
    if (Lengths[359 + i] == 0) continue;
    // weight by the code's share of the space: a length-L code is 2^-L of it
    const uint64_t w = uint64_t(1) << (15 - Lengths[359 + i]);
    lowBits += w * Lengths[359 + i] * 16;
    lowW += w;
  }
  LowPrice = lowW ? int(lowBits / lowW) : 4 * 16;
}
