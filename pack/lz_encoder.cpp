// The LZ encoder: the entry interface and the parsing into symbols. The
// blocks are written in lz_block_writer.cpp, the test hooks live in
// lz_encoder_hooks.cpp.
//
// Parsing. Each position is priced against coding its bytes as literals: a
// candidate (the recent distances, then the match finder's list) is worth
// the price of its bytes as literals - its own price, with prices from the
// code lengths of the last block written. The lazy levels look one or two
// positions ahead and code a literal first when the match found there is
// worth more. The parser keeps the decoder's recent-distance state, which
// both decides the symbol kind and is what the symbols do to the decoder.
#include "pack/lz_encoder.h"

#include <assert.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "pack/lz_symbols.h"
#include "pack/stretch_parser.h"

namespace {

// The lazy parser searches fewer positions after this many literals in a
// row, at most skipping PARSE_SKIP_MAX between two searches.
const int PARSE_SKIP_AFTER = 64;
const int PARSE_SKIP_MAX = 7;
// A candidate this long shows the data repeats; shorter ones turn up by
// chance in random data (a 2-byte value within 256 bytes one time in 256, a
// 3-byte one within 16 KiB one time in a thousand). Three, not four: the
// short lines of small numbers repeat in 3-byte pieces, and skipping there
// leaves positions out of the tables and so finds ever fewer matches.
const int PARSE_REAL_MATCH = 3;

// No lazy look-ahead behind a match this long: a longer one is unlikely
// (at level 3, behind 64 bytes: 24 MB of the binaries corpus 0.1%
// smaller than behind 32).
const int LAZY_LIMIT[6] = {0, 0, 16, 64, 128, 259};
// The lazy parser codes a literal and the next position's match only when
// that saves more than this many bits (1/16 bit units) over the match in
// hand: a smaller edge is within the error of the price estimate, and the
// match in hand more often keeps the recent distances that the following
// matches reuse. Level 3 takes half the margin, by measurement: text
// followed by a run of numbers packed 6% larger than at level 2 with the
// whole margin, 0.4% with half, and those 24 MB of binaries 0.16%
// smaller.
const int LAZY_MARGIN[6] = {0, 0, 8 * 16, 4 * 16, 0, 0};

}  // namespace

LzEncoder::LzEncoder(int level) : LzEncoder(level, FINDER_SEARCHES) {}

LzEncoder::LzEncoder(int level, FinderUse use) : Finder(use == FINDER_SEARCHES) {
  EncLevel = std::min(std::max(level, int(LZ_LEVEL_MIN)), int(LZ_LEVEL_MAX));
  // Chain links at levels 1 to 3, tree nodes at 4 and 5.
  static const int depth[6] = {0, 4, 16, 48, 32, 48};
  static const int nice[6] = {0, 24, 48, 96, 48, 96};
  static const int good[6] = {0, 32, 32, 48, 24, 48};
  // Level 3 looks two positions ahead, the second only behind a new
  // distance (see Parse): 100 MB of binaries 0.66% smaller than with one.
  static const int lazy[6] = {0, 0, 1, 2, 2, 2};
  // Levels 4 and 5 search every position deeply: a binary tree finds the
  // longest matches with fewer compares than chains.
  Finder.Configure(depth[EncLevel], nice[EncLevel], good[EncLevel], EncLevel >= 4);
  LazySteps = lazy[EncLevel];
  LazyLimit = LAZY_LIMIT[EncLevel];
  LazyMargin = LAZY_MARGIN[EncLevel];
  // Levels 4 and 5 parse by shortest path (with a shallower search at 4).
  Optimal = EncLevel >= 4;
  Tokens.reserve(LZ_MAX_BLOCK_TOKENS + LZ_SPLIT_CHUNK);
  for (int& p : MainPrice) p = 8 * 16;
  for (int& p : DistPrice) p = 5 * 16;
  for (int& p : RepLenPrice) p = 4 * 16;
  LowPrice = 4 * 16;
}

void LzEncoder::BeginEntry(bool solid, std::vector<uint8_t>* out) {
  assert(!InEntry && Bits.Aligned());
  Bits.SetOutput(out);
  Bits.ResetCount();
  InputCount = 0;
  InEntry = true;
  Misses = SkipLeft = 0;
  EntryEndReached = false;
  RunEnds = false;
  if (Stretches && !solid) {
    if (!FedAhead) Stretches->NewRun();
    TakenIndex = TakenCount = 0;
  }
  if (!solid) {
    // A non-solid entry is coded as by a new encoder: the same bytes give
    // the same packed bytes whatever this object coded before, so entries
    // coded on other threads (pack/parallel_packer.h) come out identical.
    if (!Stretches) Finder.Restart();
    ResetCoderState();
  }
}

void LzEncoder::ResetCoderState() {
  for (int& d : Rep) d = 0;
  PrevLen = PrevDist = 0;
  LastLowBits = 0;
  TablesInPlace = false;
  memset(Lengths, 0, sizeof Lengths);
  UpdatePrices();
  // Nothing of a checked stretch outlives its parse (Parse(true) closes it);
  // the first one is checked.
  SegCheck = true;
  SegOpen = false;
  SegParsed = 0;
  Pending = nullptr;
  SegTokens.clear();
  LazyTokens.clear();
  memset(PendingMain, 0, sizeof PendingMain);
}

void LzEncoder::Remember(const uint8_t* data, size_t size) {
  assert(!InEntry);
  // The entry before ended with the tables-next bit (or had none): the
  // decoder reads tables first, which resets the low-distance value too.
  TablesInPlace = false;
  LastLowBits = 0;
  if (Stretches) {
    Stretches->Skip(data, size);
    return;
  }
  Finder.AppendHistory(data, size);
}

void LzEncoder::Encode(const uint8_t* data, size_t size) {
  assert(InEntry);
  InputCount += int64_t(size);
  if (Stretches) {
    EncodeStretches(data, size);
    return;
  }
  while (size > 0) {
    const size_t taken = Finder.Append(data, size);
    data += taken;
    size -= taken;
    Parse(false);
  }
}

void LzEncoder::Finish() {
  assert(InEntry);
  if (Stretches) {
    if (!FedAhead) Stretches->EntryEnd();
    if (!FedAhead && RunEnds) Stretches->EndRun();
    TakeStretchTokens(TAKE_ENTRY);
  } else {
    Parse(true);
  }
  WriteTokens(Tokens.size(), true);
  InEntry = false;
}

void LzEncoder::EncodeFilterRecord(const uint8_t* record, size_t size) {
  assert(InEntry && size <= 0xFFFF);
  if (Stretches) {
    Stretches->Record(record, size);
    return;
  }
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

int LzEncoder::RecentCandidates(int pos, int maxLen, MatchCandidate* out) const {
  int n = 0;
  if (maxLen >= 2) {
    for (int i = 0; i < 4; i++) {
      const int d = Rep[i];
      if (d == 0) continue;
      const int len = Finder.MatchLength(pos, d, maxLen);
      if (len >= 2) out[n++] = {len, d};
    }
  }
  return n;
}

LzEncoder::Choice LzEncoder::Evaluate(int pos) {
  const int maxLen = std::min(int(MF_MAX_MATCH), Finder.End - pos);
  MatchCandidate cands[MF_MAX_CANDIDATES + 4];
  int n = RecentCandidates(pos, maxLen, cands);
  n += Finder.FindMatches(pos, maxLen, cands + n);
  // What the bytes would cost as literals, by prefix: a match saves what
  // its own bytes cost, not an average. In a run of numbers the digits are
  // the cheap literals, and an average would make the literal in front of a
  // repeat of the last match look like a saving.
  int longest = 0;
  for (int k = 0; k < n; k++) longest = std::max(longest, cands[k].Length);
  const uint8_t* bytes = Finder.Data() + pos;
  int literals[MF_MAX_MATCH + 1];
  literals[0] = 0;
  for (int l = 0; l < longest; l++) literals[l + 1] = literals[l] + MainPrice[bytes[l]];
  return Choose(cands, n, literals);
}

LzEncoder::Choice LzEncoder::Choose(const MatchCandidate* cands, int n, const int* literals) const {
  Choice best;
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
      const int gain = literals[tries[j]] - literals[0] - price;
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
      // A second step only behind a match with a new distance, and never
      // for the last match repeated (258). Giving up a new distance for that
      // repeat saves a few bits here and loses them on every line after: in
      // a run of numbers the far copy it gives up is the one whose repeats
      // leave one or two distinct literals per block, and the parse stays
      // on near lines with ten (8% larger, where the first step keeps its
      // margin). Behind a repeat or a recent distance the licence text and
      // the numbers after it packed 5% larger than at level 2.
      if (step > 0 && cur.Sym < LZ_SYM_SHORT) break;
      const Choice next = Evaluate(pos + 1);
      inserted = pos + 2;
      if (next.Gain <= cur.Gain + LazyMargin) break;
      if (step > 0 && next.Sym == LZ_SYM_REPEAT_LAST) break;
      // The match coded is the real evidence: a short candidate in front of
      // it (a line's changed digit) must not count the position as a miss.
      if (next.Longest >= PARSE_REAL_MATCH) Misses = 0;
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
// The shortest path is checked against the lazy way over the same matches
// every OPT_SEGMENT positions (at the end of the stretch that reaches it),
// keeping at most OPT_KEPT longest candidates of each position for it.
const int OPT_SEGMENT = 1 << 17;
const int OPT_KEPT = 4;
static_assert(MF_MAX_MATCH < 512 && MF_MAX_DIST < (1 << 23), "a kept candidate fits a word");
// The lazy way checked against: one position ahead, with level 3's margin
// and look-ahead limit.
const int CHECK_LAZY_LIMIT = LAZY_LIMIT[3];
const int CHECK_LAZY_MARGIN = LAZY_MARGIN[3];
// A stretch is checked after one whose symbols were more than this share
// (1/8) repeated matches: a number run's are half of them or more, text's
// a tenth, programs' a fifth (the medians on the corpora). At 3/8 the
// programs corpus packed 0.1% larger at -m4 than checked throughout.
const size_t CHECK_REPEATS = 1;
const size_t CHECK_REPEATS_OF = 8;
// Symbols of the current block it takes before their counts enter the prices.
const uint32_t OPT_BLEND_MIN = 1024;

}  // namespace

struct LzEncoder::OptNode {
  int Cost;
  int From;    // node the last step starts at
  int Length;  // 0: a literal
  int Dist;
  int Sym;
  // The decoder state the cheapest path leaves here. Filled in when the
  // node's turn as an origin comes, its path final by then, rather than at
  // every relax that improves it.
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
  // The length part of each symbol's price, looked up once per stretch
  // rather than through the slot tables at every relax: a recent distance
  // by length, an explicit one by its distance bonus and length (with the
  // symbol coding it).
  int repLenPrice[MF_MAX_MATCH + 1];
  int longLenPrice[3][MF_MAX_MATCH + 1];
  int longLenSym[3][MF_MAX_MATCH + 1];
  for (;;) {
    const int end = Finder.End;
    const int stop = toEnd ? end : end - lookahead;
    const int start = Finder.Pos;
    // Whole stretches only, except at the end, so that the pieces the input
    // comes in do not change the stream.
    if (start >= stop || (!toEnd && stop - start < OPT_SPAN)) break;
    const int span = std::min(OPT_SPAN, stop - start);
    if (!SegOpen) {
      SegOpen = true;
      SegParsed = 0;
      memcpy(SegRep, Rep, sizeof SegRep);
      SegPrevLen = PrevLen;
      SegPrevDist = PrevDist;
      Pending = &SegTokens;
      KeptPositions = 0;
      KeptCount = 0;
    }
    const int segStart = start - SegParsed;
    BlendBlockPrices();
    for (int l = 2; l <= 257; l++) {
      const int slot = LENGTH_SLOT.Of[l - 2];
      repLenPrice[l] = RepLenPrice[slot] + LZ_LENGTH_BITS[slot] * 16;
    }
    for (int bonus = 0; bonus < 3; bonus++)
      for (int l = 3 + bonus; l <= 258 + bonus && l <= MF_MAX_MATCH; l++) {
        const int slot = LENGTH_SLOT.Of[l - 3 - bonus];
        longLenPrice[bonus][l] = MainPrice[LZ_SYM_LONG + slot] + LZ_LENGTH_BITS[slot] * 16;
        longLenSym[bonus][l] = LZ_SYM_LONG + slot;
      }
    const int reach = std::min(span + MF_MAX_MATCH, end - start);
    for (int j = 0; j <= reach; j++) nodes[size_t(j)].Cost = OPT_INFINITE;
    OptNode& first = nodes[0];
    first.Cost = 0;
    memcpy(first.Rep, Rep, sizeof Rep);
    first.PrevLen = PrevLen;
    first.PrevDist = PrevDist;

    int endNode = span;
    int searched = 0;  // origins whose position went through FindMatches
    for (int i = 0; i < span; i++) {
      const int pos = start + i;
      OptNode& here = nodes[size_t(i)];
      if (i > 0) {
        // What the step into this node does to the state of the one before.
        const OptNode& o = nodes[size_t(here.From)];
        if (here.Length == 0 || here.Sym == LZ_SYM_REPEAT_LAST) {
          memcpy(here.Rep, o.Rep, sizeof here.Rep);
          here.PrevLen = o.PrevLen;
          here.PrevDist = o.PrevDist;
        } else {
          if (here.Sym < LZ_SYM_SHORT) {
            const int r = here.Sym - LZ_SYM_REP;
            here.Rep[0] = here.Dist;
            int k = 1;
            for (int q = 0; q < 4; q++)
              if (q != r) here.Rep[k++] = o.Rep[q];
          } else {
            here.Rep[0] = here.Dist;
            here.Rep[1] = o.Rep[0];
            here.Rep[2] = o.Rep[1];
            here.Rep[3] = o.Rep[2];
          }
          here.PrevLen = here.Length;
          here.PrevDist = here.Dist;
        }
      }
      const OptNode node = here;
      auto relax = [&nodes, i](int to, int cost, int length, int dist, int sym) {
        OptNode& n = nodes[size_t(to)];
        if (cost >= n.Cost) return;
        n.Cost = cost;
        n.From = i;
        n.Length = length;
        n.Dist = dist;
        n.Sym = sym;
      };
      const int maxLen = std::min(int(MF_MAX_MATCH), end - pos);
      relax(i + 1, node.Cost + MainPrice[data[pos]], 0, 0, data[pos]);
      if (SkipLeft > 0) {
        // A stretch without matches, as in the lazy parser: this position
        // is neither searched nor entered.
        SkipLeft--;
        searched = i + 1;
        continue;
      }
      const int n = Finder.FindMatches(pos, maxLen, cands);
      if (SegCheck) KeepCandidates(pos - segStart, cands, n);
      searched = i + 1;
      int longest = 0, longestDist = 0;
      if (node.PrevLen > 0 && node.PrevLen <= maxLen &&
          Finder.MatchLength(pos, node.PrevDist, node.PrevLen) == node.PrevLen)
        relax(i + node.PrevLen, node.Cost + MainPrice[LZ_SYM_REPEAT_LAST], node.PrevLen,
              node.PrevDist, LZ_SYM_REPEAT_LAST);
      for (int r = 0; r < 4; r++) {
        const int d = node.Rep[r];
        if (d == 0) continue;
        bool seen = false;
        for (int q = 0; q < r; q++) seen = seen || node.Rep[q] == d;
        if (seen) continue;
        // Most recent distances do not match here at all: two bytes tell,
        // without the call and its checks.
        const bool open = maxLen < 2 || (d <= MF_MAX_DIST && pos - d >= Finder.HistoryStart &&
                                         data[pos] == data[pos - d] &&
                                         data[pos + 1] == data[pos + 1 - d]);
        const int len = open ? Finder.MatchLength(pos, d, maxLen) : 0;
        if (len > longest) {
          longest = len;
          longestDist = d;
        }
        const int top = std::min(len, 257);
        const int base = node.Cost + MainPrice[LZ_SYM_REP + r];
        for (int l = 2; l <= top; l++) relax(i + l, base + repLenPrice[l], l, d, LZ_SYM_REP + r);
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
        if (from == 2 && top >= 2 && d <= MF_SHORT_MAX_DIST) {
          const int s = ShortSlot(d);
          relax(i + 2, node.Cost + MainPrice[LZ_SYM_SHORT + s] + LZ_SHORT_BITS[s] * 16, 2, d,
                LZ_SYM_SHORT + s);
        }
        const int base = node.Cost + distPart;
        const int* lenPrice = longLenPrice[bonus];
        const int* lenSym = longLenSym[bonus];
        for (int l = std::max(from, 3 + bonus); l <= top; l++)
          relax(i + l, base + lenPrice[l], l, d, lenSym[l]);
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
          relax(i + l, node.Cost + price, l, longestDist, sym);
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
    SegParsed += endNode;
    if (SegParsed >= OPT_SEGMENT) CloseSegment();
  }
  if (toEnd && SegOpen) CloseSegment();
}

void LzEncoder::KeepCandidates(int offset, const MatchCandidate* cands, int n) {
  // The vectors only grow; the counts say what the open stretch uses.
  const size_t at = size_t(offset);
  if (KeptAt.size() <= at + 1) KeptAt.resize(std::max(2 * KeptAt.size(), at + 2));
  while (KeptPositions <= at) KeptAt[KeptPositions++] = KeptCount;
  // The longest come last.
  const int first = std::max(0, n - OPT_KEPT);
  const size_t m = size_t(n - first);
  if (KeptCands.size() < KeptCount + m)
    KeptCands.resize(std::max(2 * KeptCands.size(), KeptCount + m));
  // One word each, the distance (below 2^22) above the length (below 2^9):
  // the stretch's candidates then take half the cache they would.
  uint32_t* out = KeptCands.data() + KeptCount;
  for (int k = first; k < n; k++) *out++ = uint32_t(cands[k].Dist) << 9 | uint32_t(cands[k].Length);
  KeptCount += uint32_t(m);
}

LzEncoder::Choice LzEncoder::EvaluateKept(int pos, int from, int end) const {
  const int maxLen = std::min(int(MF_MAX_MATCH), end - pos);
  MatchCandidate cands[OPT_KEPT + 4];
  int n = RecentCandidates(pos, maxLen, cands);
  const size_t offset = size_t(pos - from);
  const size_t first = offset < KeptPositions ? KeptAt[offset] : KeptCount;
  const size_t last = offset + 1 < KeptPositions ? KeptAt[offset + 1] : KeptCount;
  for (size_t k = first; k < last; k++) {
    // A match may not run past the stretch checked.
    const int len = std::min(int(KeptCands[k] & 511), maxLen);
    if (len >= 2) cands[n++] = {len, int(KeptCands[k] >> 9)};
  }
  return Choose(cands, n, SegLiterals.data() + offset);
}

void LzEncoder::ParseLazyKept(int from, int end) {
  const uint8_t* data = Finder.Data();
  // The literal prices by prefix, for the whole stretch at once.
  SegLiterals.resize(size_t(end - from) + 1);
  int* lit = SegLiterals.data();
  lit[0] = 0;
  for (int p = from; p < end; p++, lit++) lit[1] = lit[0] + MainPrice[data[p]];
  int pos = from;
  while (pos < end) {
    Choice cur = EvaluateKept(pos, from, end);
    if (cur.Length == 0) {
      EmitLiteral(data[pos]);
      pos++;
      continue;
    }
    if (cur.Length < CHECK_LAZY_LIMIT && pos + 1 < end) {
      const Choice next = EvaluateKept(pos + 1, from, end);
      if (next.Gain > cur.Gain + CHECK_LAZY_MARGIN) {
        EmitLiteral(data[pos]);
        pos++;
        cur = next;
      }
    }
    EmitMatch(cur.Length, cur.Dist, cur.Sym);
    pos += cur.Length;
  }
}

// The shortest path prices each symbol alone, and so misses what a run of
// numbers gains from copying each line from far back (10^k lines, where
// lines differ in one digit that stays the same for 10^k lines): the literal
// in front of each copy is then nearly always the same and costs next to
// nothing in the block's tables, but the path, priced by symbol, sees no
// gain in the far copy, and the finder offers the nearer lines first. The
// lazy way takes the longest match and so climbs to the far lines at each
// carry. Both ways are taken over the same stretch and candidates, each
// from the decoder state at the stretch's start, and the one that codes
// smaller with tables of its own is kept; the decoder state after it is
// the kept way's.
void LzEncoder::CloseSegment() {
  SegOpen = false;
  Pending = nullptr;
  memset(PendingMain, 0, sizeof PendingMain);
  const int end = Finder.Pos;
  const int from = end - SegParsed;
  const std::vector<LzToken>* kept = &SegTokens;
  if (SegCheck && !SegTokens.empty()) {
    int optRep[4];
    memcpy(optRep, Rep, sizeof optRep);
    const int optPrevLen = PrevLen, optPrevDist = PrevDist, optLongest = LongestMatch;
    memcpy(Rep, SegRep, sizeof Rep);
    PrevLen = SegPrevLen;
    PrevDist = SegPrevDist;
    LazyTokens.clear();
    Pending = &LazyTokens;
    ParseLazyKept(from, end);
    Pending = nullptr;
    if (SegmentBits(LazyTokens) < SegmentBits(SegTokens)) {
      kept = &LazyTokens;
    } else {
      memcpy(Rep, optRep, sizeof Rep);
      PrevLen = optPrevLen;
      PrevDist = optPrevDist;
      LongestMatch = optLongest;
    }
  }
  // The next stretch is checked where this one shows what the lazy way
  // wins on: matches repeated at the last or a recent distance (a number
  // run, coded either way), or the lazy way kept. Elsewhere (most of a
  // text) the lazy way is seldom kept, and the check's candidates only take
  // the time and the cache the search needs.
  size_t repeats = 0;
  for (const LzToken& t : *kept) {
    repeats += t.Sym >= LZ_SYM_REPEAT_LAST && t.Sym < LZ_SYM_SHORT;
    PushToken(t);
  }
  SegCheck = kept == &LazyTokens || repeats * CHECK_REPEATS_OF > kept->size() * CHECK_REPEATS;
  SegTokens.clear();
  LazyTokens.clear();
  SegParsed = 0;
}

// The shortest path takes whatever the prices favour, and prices from the
// last block's tables alone feed that choice back: a symbol the block used
// little gets a long code, so the next block uses it less still, and the
// parse settles on one way of coding the data (one recent-distance slot for
// the lines of a number run, say) even where another is far cheaper, or
// swings between two from block to block. Half of each main symbol's price
// comes from the counts of the block being parsed instead, which the tables
// written for it will follow.
void LzEncoder::BlendBlockPrices() {
  uint32_t total = 0;
  for (int i = 0; i < LZ_MAIN_SYMBOLS; i++) total += BlockMain[i] + ChunkMain[i] + PendingMain[i];
  if (total < OPT_BLEND_MIN) {
    memcpy(MainPrice, TableMainPrice, sizeof MainPrice);
    return;
  }
  // Every symbol counts half an occurrence more, so that an unused one gets
  // a finite price (at most the longest code, 15 bits).
  const double all = double(total) + 0.5 * double(LZ_MAIN_SYMBOLS);
  for (int i = 0; i < LZ_MAIN_SYMBOLS; i++) {
    const double count = double(BlockMain[i] + ChunkMain[i] + PendingMain[i]) + 0.5;
    const int counted = int(std::min(log2(all / count), 15.0) * 16);
    MainPrice[i] = (counted + TableMainPrice[i]) / 2;
  }
}

// The parsers' output: tokens for the block writer. Here, beside the parsers,
// so that the compiler inlines them into the parsing loops.
void LzEncoder::EmitLiteral(uint8_t byte) {
  Put({byte, 0, 0});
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
  Put({uint16_t(sym), uint16_t(length), uint32_t(dist)});
}

void LzEncoder::Put(const LzToken& token) {
  if (Pending == nullptr) {
    PushToken(token);
    return;
  }
  Pending->push_back(token);
  if (Pending == &SegTokens) PendingMain[token.Sym]++;
}

void LzEncoder::PushToken(const LzToken& token) {
  Tokens.push_back(token);
  if (Sink != nullptr) SinkToken(token);
  ChunkMain[token.Sym]++;
  if (token.Sym >= LZ_SYM_LONG && token.Sym < LZ_MAIN_SYMBOLS)
    ChunkDist[DistSlot(token.Dist - 1)]++;
  if (Tokens.size() - ChunkStart >= LZ_SPLIT_CHUNK) MaybeSplit();
}
