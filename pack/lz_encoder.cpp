// The LZ encoder: parsing into symbols, block decisions and the bit writer.
//
// Parsing. Each position is priced against coding its bytes as literals: a
// candidate (the recent distances, then the match finder's list) is worth
// length x average literal price - its own price, with prices from the code
// lengths of the last block written. The lazy levels look one or two
// positions ahead and code a literal first when the match found there is
// worth more. The parser keeps the decoder's recent-distance state, which
// both decides the symbol kind and is what the symbols do to the decoder.
//
// Writing a block. Low-distance repeats (symbol 16 of the low-distance
// table) are resolved first, because they change the counts: a 16 covers its
// own long match and the next 15 whose low four distance bits the decoder
// then takes unread, so it is coded only where 16 such matches in a row of
// the same block share the last low value. No repeat is open at a block's
// end, which keeps the decoder's counter at zero across entries. The starting
// low value is the carried one when the tables in place are kept, and zero
// under new tables (the decoder clears it when it reads tables).
#include "pack/lz_encoder.h"

#include <assert.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "pack/huffman_builder.h"

namespace {

// Token flags above the main symbol: how the low distance bits are coded.
const uint16_t TOK_SYM_MASK = 0x1FF;
const uint16_t TOK_LOW_REPEAT = 0x200;   // symbol 16 coded here
const uint16_t TOK_LOW_IMPLIED = 0x400;  // the decoder repeats the last low value unread

// The lazy parser searches fewer positions after this many literals in a
// row, at most skipping PARSE_SKIP_MAX between two searches.
const int PARSE_SKIP_AFTER = 64;
const int PARSE_SKIP_MAX = 7;
// The lazy parser codes a literal and the next position's match only when
// that saves more than a literal's worth of bits (1/16 bit units) over the
// match in hand: a smaller edge is within the error of the price estimate,
// and the match in hand more often keeps the recent distances that the
// following matches reuse.
const int LAZY_MARGIN = 8 * 16;
// A candidate this long shows the data repeats; shorter ones turn up by
// chance in random data (a 2-byte value within 256 bytes one time in 256).
const int PARSE_REAL_MATCH = 4;

// Bits, in 1/16, assumed for a symbol without a code in the last tables.
const int PRICE_ABSENT = 12 * 16;
// Entropy estimate of the cost of one more set of tables, in bits.
const double SPLIT_TABLE_BITS = 700;

// The length slot of each length less its minimum, the inverse of
// LZ_LENGTH_BASE and LZ_LENGTH_BITS.
struct LengthSlotTable {
  uint8_t Of[256];
  LengthSlotTable() {
    for (int s = 0; s < LZ_LENGTH_SLOTS; s++)
      for (int v = LZ_LENGTH_BASE[s]; v < LZ_LENGTH_BASE[s] + (1 << LZ_LENGTH_BITS[s]); v++)
        Of[v] = uint8_t(s);
  }
};
const LengthSlotTable LENGTH_SLOT;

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

}  // namespace

LzEncoder::LzEncoder(int level) {
  EncLevel = std::min(std::max(level, int(LZ_LEVEL_MIN)), int(LZ_LEVEL_MAX));
  // Chain links at levels 1 to 3, tree nodes at 4 and 5.
  static const int depth[6] = {0, 4, 16, 48, 32, 48};
  static const int nice[6] = {0, 24, 48, 96, 48, 96};
  static const int good[6] = {0, 32, 32, 48, 24, 48};
  static const int lazy[6] = {0, 0, 1, 1, 2, 2};
  // No lazy look-ahead behind a match this long: a longer one is unlikely.
  static const int lazyLimit[6] = {0, 0, 16, 32, 128, 259};
  // Levels 4 and 5 search every position deeply: a binary tree finds the
  // longest matches with fewer compares than chains.
  Finder.Configure(depth[EncLevel], nice[EncLevel], good[EncLevel], EncLevel >= 4);
  LazySteps = lazy[EncLevel];
  LazyLimit = lazyLimit[EncLevel];
  // Levels 4 and 5 parse by shortest path (with a shallower search at 4).
  Optimal = EncLevel >= 4;
  Tokens.reserve(LZ_MAX_BLOCK_TOKENS + LZ_SPLIT_CHUNK);
  for (int& p : MainPrice) p = 8 * 16;
  for (int& p : DistPrice) p = 5 * 16;
  for (int& p : RepLenPrice) p = 4 * 16;
  LowPrice = 4 * 16;
  LiteralPrice = 8 * 16;
}

void LzEncoder::BeginEntry(bool solid, std::vector<uint8_t>* out) {
  assert(!InEntry && Bits.Aligned());
  Bits.SetOutput(out);
  Bits.ResetCount();
  InputCount = 0;
  InEntry = true;
  Misses = SkipLeft = 0;
  if (!solid) {
    Finder.StartHistory();
    for (int& d : Rep) d = 0;
    PrevLen = PrevDist = 0;
    LastLowBits = 0;
    TablesInPlace = false;
    memset(Lengths, 0, sizeof Lengths);
  }
}

void LzEncoder::Remember(const uint8_t* data, size_t size) {
  assert(!InEntry);
  // The entry before ended with the tables-next bit (or had none): the
  // decoder reads tables first, which resets the low-distance value too.
  TablesInPlace = false;
  LastLowBits = 0;
  while (size > 0) {
    const size_t taken = Finder.Append(data, size);
    for (int pos = Finder.Pos; pos < Finder.End; pos++) Finder.Insert(pos);
    Finder.Pos = Finder.End;
    data += taken;
    size -= taken;
  }
}

void LzEncoder::Encode(const uint8_t* data, size_t size) {
  assert(InEntry);
  InputCount += int64_t(size);
  while (size > 0) {
    const size_t taken = Finder.Append(data, size);
    data += taken;
    size -= taken;
    Parse(false);
  }
}

void LzEncoder::Finish() {
  assert(InEntry);
  Parse(true);
  WriteTokens(Tokens.size(), true);
  InEntry = false;
}

void LzEncoder::EncodeFilterRecord(const uint8_t* record, size_t size) {
  assert(InEntry && size <= 0xFFFF);
  Parse(true);
  const uint32_t at = uint32_t(RecordBytes.size());
  RecordBytes.insert(RecordBytes.end(), record, record + size);
  PushToken({uint16_t(LZ_SYM_FILTER), uint16_t(size), at});
}

int LzEncoder::MatchPrice(int length, int dist, int* sym) const {
  // Cheapest symbol coding exactly `length` bytes from `dist`; -1 for none.
  int best = -1;
  auto offer = [&](int price, int s) {
    if (best < 0 || price < best) {
      best = price;
      *sym = s;
    }
  };
  if (PrevLen > 0 && dist == PrevDist && length == PrevLen)
    offer(MainPrice[LZ_SYM_REPEAT_LAST], LZ_SYM_REPEAT_LAST);
  if (length <= 257) {
    for (int i = 0; i < 4; i++)
      if (Rep[i] == dist) {
        const int slot = LENGTH_SLOT.Of[length - 2];
        offer(MainPrice[LZ_SYM_REP + i] + RepLenPrice[slot] + LZ_LENGTH_BITS[slot] * 16,
              LZ_SYM_REP + i);
        break;
      }
  }
  if (length == 2 && dist <= MF_SHORT_MAX_DIST) {
    const int i = ShortSlot(dist);
    offer(MainPrice[LZ_SYM_SHORT + i] + LZ_SHORT_BITS[i] * 16, LZ_SYM_SHORT + i);
  }
  const int bonus = DistBonus(dist);
  if (length >= 3 + bonus && length <= LongMax(dist)) {
    const int slot = LENGTH_SLOT.Of[length - 3 - bonus];
    const int ds = DistSlot(uint32_t(dist - 1));
    const int b = LZ_DIST_SLOTS.Bits[ds];
    const int extra = ds >= 10 ? (b - 4) * 16 + LowPrice : b * 16;
    offer(MainPrice[LZ_SYM_LONG + slot] + LZ_LENGTH_BITS[slot] * 16 + DistPrice[ds] + extra,
          LZ_SYM_LONG + slot);
  }
  return best;
}

LzEncoder::Choice LzEncoder::Evaluate(int pos) {
  Choice best;
  const int maxLen = std::min(int(MF_MAX_MATCH), Finder.End - pos);
  MatchCandidate cands[MF_MAX_CANDIDATES + 4];
  int n = 0;
  if (maxLen >= 2) {
    for (int i = 0; i < 4; i++) {
      const int d = Rep[i];
      if (d == 0) continue;
      const int len = Finder.MatchLength(pos, d, maxLen);
      if (len >= 2) cands[n++] = {len, d};
    }
  }
  n += Finder.FindMatches(pos, maxLen, cands + n);
  for (int k = 0; k < n; k++) {
    const int len = cands[k].Length, dist = cands[k].Dist;
    best.Longest = std::max(best.Longest, len);
    // The lengths worth pricing: the whole match, and where it runs past a
    // symbol's range, that symbol's longest; a repeat of the last match.
    int tries[4];
    int t = 0;
    tries[t++] = std::min(len, LongMax(dist));
    if (len > 257) tries[t++] = 257;
    if (PrevLen > 0 && dist == PrevDist && len > PrevLen) tries[t++] = PrevLen;
    if (dist <= MF_SHORT_MAX_DIST && len > 2) tries[t++] = 2;
    for (int j = 0; j < t; j++) {
      int sym = 0;
      const int price = MatchPrice(tries[j], dist, &sym);
      if (price < 0) continue;
      const int gain = tries[j] * LiteralPrice - price;
      if (gain > best.Gain || (gain == best.Gain && best.Length != 0 && tries[j] > best.Length)) {
        best.Length = tries[j];
        best.Dist = dist;
        best.Sym = sym;
        best.Gain = gain;
      }
    }
  }
  return best;
}

void LzEncoder::Parse(bool toEnd) {
  if (Optimal) {
    ParseOptimal(toEnd);
    return;
  }
  const uint8_t* data = Finder.Data();
  const int lookahead = MF_MAX_MATCH + LazySteps + 1;
  int inserted = Finder.Pos;  // positions below this are in the match tables
  for (;;) {
    const int end = Finder.End;
    const int stop = toEnd ? end : end - lookahead;
    int pos = Finder.Pos;
    if (pos >= stop) break;
    if (SkipLeft > 0) {
      SkipLeft--;
      EmitLiteral(data[pos]);
      Finder.Pos = inserted = pos + 1;
      continue;
    }
    Choice cur = Evaluate(pos);
    inserted = pos + 1;
    // In a long stretch without matches (packed or random data) search ever
    // fewer positions: up to one in PARSE_SKIP_MAX + 1. The bytes passed over
    // go out as literals and do not enter the tables. Only a position where
    // the data has no match at all counts: one whose matches do not pay under
    // the current prices is not a sign of incompressible data, and skipping
    // there would keep the next blocks from finding the matches that make
    // their tables price matches fairly again.
    Misses = cur.Longest < PARSE_REAL_MATCH ? Misses + 1 : 0;
    if (cur.Length == 0) {
      EmitLiteral(data[pos]);
      Finder.Pos = pos + 1;
      if (Misses > PARSE_SKIP_AFTER)
        SkipLeft = std::min((Misses - PARSE_SKIP_AFTER) >> 4, int(PARSE_SKIP_MAX));
      continue;
    }
    for (int step = 0; step < LazySteps && cur.Length < LazyLimit && pos + 1 < end; step++) {
      const Choice next = Evaluate(pos + 1);
      inserted = pos + 2;
      if (next.Gain <= cur.Gain + LAZY_MARGIN) break;
      EmitLiteral(data[pos]);
      pos++;
      cur = next;
    }
    EmitMatch(cur.Length, cur.Dist, cur.Sym);
    const int matchEnd = pos + cur.Length;
    // At the fastest level long matches are not entered inside: it saves the
    // hashing where the data repeats anyway.
    const int insertEnd = (EncLevel == 1 && cur.Length > 32) ? inserted : matchEnd;
    for (int p = inserted; p < insertEnd; p++) Finder.Insert(p);
    inserted = std::max(inserted, matchEnd);
    Finder.Pos = matchEnd;
  }
}

// Shortest-path parsing. Over a stretch of up to OPT_SPAN positions every
// way to reach each position is priced - a literal, the repeat of the last
// match, every length at each recent distance, every length of the match
// finder's candidates - under the decoder state the cheapest path to the
// origin leaves (recent distances and last match travel with each node). The
// cheapest path to the end of the stretch is then coded. A match of at least
// OPT_CUT bytes ends the stretch at once: pricing inside it gains nothing.
namespace {

const int OPT_SPAN = 2048;
const int OPT_CUT = 160;
const int OPT_INFINITE = 0x7FFFFFFF;

}  // namespace

struct LzEncoder::OptNode {
  int Cost;
  int From;    // node the last step starts at
  int Length;  // 0: a literal
  int Dist;
  int Sym;
  int Rep[4];
  int PrevLen, PrevDist;
};

LzEncoder::~LzEncoder() {}

void LzEncoder::ParseOptimal(bool toEnd) {
  std::vector<OptNode>& nodes = OptNodes;
  nodes.resize(OPT_SPAN + MF_MAX_MATCH + 2);
  const uint8_t* data = Finder.Data();
  const int lookahead = MF_MAX_MATCH + 1;
  MatchCandidate cands[MF_MAX_CANDIDATES];
  for (;;) {
    const int end = Finder.End;
    const int stop = toEnd ? end : end - lookahead;
    const int start = Finder.Pos;
    // Whole stretches only, except at the end, so that the pieces the input
    // comes in do not change the stream.
    if (start >= stop || (!toEnd && stop - start < OPT_SPAN)) break;
    const int span = std::min(OPT_SPAN, stop - start);
    const int reach = std::min(span + MF_MAX_MATCH, end - start);
    for (int j = 0; j <= reach; j++) nodes[size_t(j)].Cost = OPT_INFINITE;
    OptNode& first = nodes[0];
    first.Cost = 0;
    memcpy(first.Rep, Rep, sizeof Rep);
    first.PrevLen = PrevLen;
    first.PrevDist = PrevDist;

    auto relax = [&](int from, int to, int cost, int length, int dist, int sym) {
      OptNode& n = nodes[size_t(to)];
      if (cost >= n.Cost) return;
      const OptNode& o = nodes[size_t(from)];
      n.Cost = cost;
      n.From = from;
      n.Length = length;
      n.Dist = dist;
      n.Sym = sym;
      if (length == 0 || sym == LZ_SYM_REPEAT_LAST) {
        memcpy(n.Rep, o.Rep, sizeof n.Rep);
        n.PrevLen = o.PrevLen;
        n.PrevDist = o.PrevDist;
        return;
      }
      if (sym < LZ_SYM_SHORT) {
        const int r = sym - LZ_SYM_REP;
        n.Rep[0] = dist;
        int k = 1;
        for (int q = 0; q < 4; q++)
          if (q != r) n.Rep[k++] = o.Rep[q];
      } else {
        n.Rep[0] = dist;
        n.Rep[1] = o.Rep[0];
        n.Rep[2] = o.Rep[1];
        n.Rep[3] = o.Rep[2];
      }
      n.PrevLen = length;
      n.PrevDist = dist;
    };

    int endNode = span;
    int searched = 0;  // origins whose position went through FindMatches
    for (int i = 0; i < span; i++) {
      const int pos = start + i;
      const OptNode node = nodes[size_t(i)];
      const int maxLen = std::min(int(MF_MAX_MATCH), end - pos);
      relax(i, i + 1, node.Cost + MainPrice[data[pos]], 0, 0, data[pos]);
      if (SkipLeft > 0) {
        // A stretch without matches, as in the lazy parser: this position
        // is neither searched nor entered.
        SkipLeft--;
        searched = i + 1;
        continue;
      }
      const int n = Finder.FindMatches(pos, maxLen, cands);
      searched = i + 1;
      int longest = 0, longestDist = 0;
      if (node.PrevLen > 0 && node.PrevLen <= maxLen &&
          Finder.MatchLength(pos, node.PrevDist, node.PrevLen) == node.PrevLen)
        relax(i, i + node.PrevLen, node.Cost + MainPrice[LZ_SYM_REPEAT_LAST], node.PrevLen,
              node.PrevDist, LZ_SYM_REPEAT_LAST);
      for (int r = 0; r < 4; r++) {
        const int d = node.Rep[r];
        if (d == 0) continue;
        bool seen = false;
        for (int q = 0; q < r; q++) seen = seen || node.Rep[q] == d;
        if (seen) continue;
        const int len = Finder.MatchLength(pos, d, maxLen);
        if (len > longest) {
          longest = len;
          longestDist = d;
        }
        const int top = std::min(len, 257);
        for (int l = 2; l <= top; l++) {
          const int slot = LENGTH_SLOT.Of[l - 2];
          relax(
              i, i + l,
              node.Cost + MainPrice[LZ_SYM_REP + r] + RepLenPrice[slot] + LZ_LENGTH_BITS[slot] * 16,
              l, d, LZ_SYM_REP + r);
        }
      }
      int from = 2;
      for (int k = 0; k < n; k++) {
        const int len = cands[k].Length, d = cands[k].Dist;
        if (len > longest) {
          longest = len;
          longestDist = d;
        }
        const int bonus = DistBonus(d);
        const int ds = DistSlot(uint32_t(d - 1));
        const int b = LZ_DIST_SLOTS.Bits[ds];
        const int distPart = DistPrice[ds] + (ds >= 10 ? (b - 4) * 16 + LowPrice : b * 16);
        const int top = std::min(len, LongMax(d));
        for (int l = from; l <= top; l++) {
          if (l == 2) {
            if (d <= MF_SHORT_MAX_DIST) {
              const int s = ShortSlot(d);
              relax(i, i + 2, node.Cost + MainPrice[LZ_SYM_SHORT + s] + LZ_SHORT_BITS[s] * 16, 2, d,
                    LZ_SYM_SHORT + s);
            }
            continue;
          }
          if (l < 3 + bonus) continue;
          const int slot = LENGTH_SLOT.Of[l - 3 - bonus];
          relax(i, i + l,
                node.Cost + MainPrice[LZ_SYM_LONG + slot] + LZ_LENGTH_BITS[slot] * 16 + distPart, l,
                d, LZ_SYM_LONG + slot);
        }
        from = std::max(from, len + 1);
      }
      Misses = longest < PARSE_REAL_MATCH ? Misses + 1 : 0;
      if (Misses > PARSE_SKIP_AFTER)
        SkipLeft = std::min((Misses - PARSE_SKIP_AFTER) >> 4, int(PARSE_SKIP_MAX));
      if (longest >= OPT_CUT) {
        // Code the long match from here, whatever reached its end before.
        int sym = 0;
        const int l = std::min(longest, LongMax(longestDist));
        Rep[0] = node.Rep[0], Rep[1] = node.Rep[1], Rep[2] = node.Rep[2], Rep[3] = node.Rep[3];
        const int savedLen = PrevLen, savedDist = PrevDist;
        PrevLen = node.PrevLen;
        PrevDist = node.PrevDist;
        const int price = MatchPrice(l, longestDist, &sym);
        PrevLen = savedLen;
        PrevDist = savedDist;
        memcpy(Rep, first.Rep, sizeof Rep);
        if (price >= 0) {
          nodes[size_t(i + l)].Cost = OPT_INFINITE;
          relax(i, i + l, node.Cost + price, l, longestDist, sym);
          endNode = i + l;
          break;
        }
      }
    }
    // Positions inside the last steps that were not searched still enter the
    // match tables.
    for (int j = searched; j < endNode; j++) Finder.Insert(start + j);

    // Walk back from the end, then code the steps in order.
    int steps = 0;
    for (int j = endNode; j > 0; j = nodes[size_t(j)].From) steps++;
    std::vector<int>& path = OptPath;
    path.resize(size_t(steps));
    for (int j = endNode, k = steps; j > 0; j = nodes[size_t(j)].From) path[size_t(--k)] = j;
    for (int j : path) {
      const OptNode& n = nodes[size_t(j)];
      if (n.Length == 0) {
        EmitLiteral(uint8_t(n.Sym));
      } else {
        EmitMatch(n.Length, n.Dist, n.Sym);
      }
    }
    Finder.Pos = start + endNode;
  }
}

void LzEncoder::EmitLiteral(uint8_t byte) {
  PushToken({byte, 0, 0});
}

void LzEncoder::EmitMatch(int length, int dist, int sym) {
  assert(length >= 2 && length <= MF_MAX_MATCH && dist >= 1 && dist <= MF_MAX_DIST);
  if (sym >= LZ_SYM_REP && sym < LZ_SYM_SHORT) {
    const int i = sym - LZ_SYM_REP;
    for (int k = i; k > 0; k--) Rep[k] = Rep[k - 1];
    Rep[0] = dist;
  } else if (sym >= LZ_SYM_SHORT) {
    Rep[3] = Rep[2];
    Rep[2] = Rep[1];
    Rep[1] = Rep[0];
    Rep[0] = dist;
  }
  LongestMatch = std::max(LongestMatch, length);
  if (sym != LZ_SYM_REPEAT_LAST) {
    PrevLen = length;
    PrevDist = dist;
  }
  PushToken({uint16_t(sym), uint16_t(length), uint32_t(dist)});
}

void LzEncoder::PushToken(const LzToken& token) {
  Tokens.push_back(token);
  ChunkMain[token.Sym]++;
  if (Tokens.size() - ChunkStart >= LZ_SPLIT_CHUNK) MaybeSplit();
}

void LzEncoder::MaybeSplit() {
  if (ChunkStart > 0) {
    uint32_t joined[LZ_MAIN_SYMBOLS];
    for (int i = 0; i < LZ_MAIN_SYMBOLS; i++) joined[i] = BlockMain[i] + ChunkMain[i];
    const double apart = Entropy(BlockMain, LZ_MAIN_SYMBOLS) + Entropy(ChunkMain, LZ_MAIN_SYMBOLS) +
                         SPLIT_TABLE_BITS;
    if (apart < Entropy(joined, LZ_MAIN_SYMBOLS)) {
      WriteTokens(ChunkStart, false);
      memcpy(BlockMain, ChunkMain, sizeof BlockMain);
    } else {
      memcpy(BlockMain, joined, sizeof BlockMain);
    }
  } else {
    memcpy(BlockMain, ChunkMain, sizeof BlockMain);
  }
  memset(ChunkMain, 0, sizeof ChunkMain);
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
  BuildLimitedLengths(fresh.Main, LZ_MAIN_SYMBOLS, 15, newLengths);
  BuildLimitedLengths(fresh.Dist, LZ_DIST_SYMBOLS, 15, newLengths + LZ_MAIN_SYMBOLS);
  BuildLimitedLengths(fresh.Low, LZ_LOW_DIST_SYMBOLS, 15,
                      newLengths + LZ_MAIN_SYMBOLS + LZ_DIST_SYMBOLS);
  BuildLimitedLengths(fresh.RepLen, LZ_REP_LEN_SYMBOLS, 15,
                      newLengths + LZ_MAIN_SYMBOLS + LZ_DIST_SYMBOLS + LZ_LOW_DIST_SYMBOLS);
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
    const uint64_t oldBits = CodedBits(carried.Main, Lengths, 299, &complete) +
                             CodedBits(carried.Dist, Lengths + 299, 60, &complete) +
                             CodedBits(carried.Low, Lengths + 359, 17, &complete) +
                             CodedBits(carried.RepLen, Lengths + 376, 28, &complete);
    bool ok = true;
    const uint64_t newBits = TableBits(newLengths, Lengths, delta, nullptr) + Lengths[256] + 1 + 4 +
                             CodedBits(fresh.Main, newLengths, 299, &ok) +
                             CodedBits(fresh.Dist, newLengths + 299, 60, &ok) +
                             CodedBits(fresh.Low, newLengths + 359, 17, &ok) +
                             CodedBits(fresh.RepLen, newLengths + 376, 28, &ok);
    keep = complete && (oldBits <= newBits || PreferKeptTables);
  }
  ForceNewTables = false;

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

  Tokens.erase(Tokens.begin(), Tokens.begin() + long(count));
  ChunkStart = ChunkStart > count ? ChunkStart - count : 0;
  if (Tokens.empty()) {
    RecordBytes.clear();
    memset(BlockMain, 0, sizeof BlockMain);
    memset(ChunkMain, 0, sizeof ChunkMain);
    ChunkStart = 0;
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
  uint64_t litBits = 0, lits = 0;
  for (int i = 0; i < LZ_MAIN_SYMBOLS; i++) MainPrice[i] = price(Lengths[i], mainAbsent);
  for (int i = 0; i < 256; i++) {
    if (Lengths[i] == 0) continue;
    // weight by the code's share of the space: a length-L code is 2^-L of it
    const uint64_t w = uint64_t(1) << (15 - Lengths[i]);
    litBits += w * Lengths[i] * 16;
    lits += w;
  }
  LiteralPrice = lits ? int(litBits / lits) : 8 * 16;
  for (int i = 0; i < LZ_DIST_SYMBOLS; i++) DistPrice[i] = price(Lengths[299 + i], distAbsent);
  for (int i = 0; i < LZ_REP_LEN_SYMBOLS; i++)
    RepLenPrice[i] = price(Lengths[376 + i], repLenAbsent);
  uint64_t lowBits = 0, lowW = 0;
  for (int i = 0; i < 16; i++) {
    if (Lengths[359 + i] == 0) continue;
    const uint64_t w = uint64_t(1) << (15 - Lengths[359 + i]);
    lowBits += w * Lengths[359 + i] * 16;
    lowW += w;
  }
  LowPrice = lowW ? int(lowBits / lowW) : 4 * 16;
}

// Test hooks.

namespace {

int SymbolForKind(const LzEncoder& enc, const int* rep, int prevLen, int prevDist, int length,
                  int dist, LzMatchKind kind) {
  (void)enc;
  switch (kind) {
    case LZK_LONG: {
      const int bonus = DistBonus(dist);
      if (length < 3 + bonus || length > LongMax(dist)) return -1;
      return LZ_SYM_LONG + LENGTH_SLOT.Of[length - 3 - bonus];
    }
    case LZK_SHORT:
      return length == 2 && dist <= MF_SHORT_MAX_DIST ? LZ_SYM_SHORT + ShortSlot(dist) : -1;
    case LZK_REP0:
    case LZK_REP1:
    case LZK_REP2:
    case LZK_REP3: {
      const int i = kind - LZK_REP0;
      return rep[i] == dist && length >= 2 && length <= 257 ? LZ_SYM_REP + i : -1;
    }
    case LZK_REPEAT_LAST:
      return prevLen > 0 && dist == prevDist && length == prevLen ? LZ_SYM_REPEAT_LAST : -1;
    case LZK_AUTO:
      break;
  }
  return -1;
}

}  // namespace

void LzEncoderTestHooks::Literal(LzEncoder& enc, uint8_t byte) {
  enc.Parse(true);
  enc.Finder.Append(&byte, 1);
  enc.Finder.Pos = enc.Finder.End;
  enc.InputCount++;
  enc.EmitLiteral(byte);
}

bool LzEncoderTestHooks::Match(LzEncoder& enc, int length, int dist, LzMatchKind kind) {
  enc.Parse(true);
  if (dist < 1 || dist > MF_MAX_DIST || dist > History(enc) || length < 2 || length > MF_MAX_MATCH)
    return false;
  int sym = -1;
  if (kind == LZK_AUTO) {
    if (enc.MatchPrice(length, dist, &sym) < 0) return false;
  } else {
    sym = SymbolForKind(enc, enc.Rep, enc.PrevLen, enc.PrevDist, length, dist, kind);
    if (sym < 0) return false;
  }
  enc.Finder.AppendCopy(dist, length);
  enc.Finder.Pos = enc.Finder.End;
  enc.InputCount += length;
  enc.EmitMatch(length, dist, sym);
  return true;
}

void LzEncoderTestHooks::NewTables(LzEncoder& enc) {
  enc.Parse(true);
  enc.WriteTokens(enc.Tokens.size(), false);
  enc.ForceNewTables = true;
}
