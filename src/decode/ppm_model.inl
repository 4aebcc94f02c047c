// PpmModel::CodeSymbol and its three coding steps, for any coder.
//
// Included by ppm_model.cpp (the range decoder) and by the packer's PPM
// encoder (the range encoder); nothing else includes it. The coder supplies:
//   SetTotal(t) / SetShift(s)  scale its range to the symbol's total
//   Measure()                  the decoder finds its count
//   Beyond(t)                  the decoder's count lies outside the total
//   EscapesAt(h)               the decoder's count lies at or beyond h (the
//                              encoder cannot tell before it has walked)
//   Picks(cumHigh, ch)         this is the symbol (decoder: the count lies
//                              below cumHigh; encoder: ch is the character)
//   PicksFirst(cumHigh, ch)    the same for the first interval, [0, cumHigh),
//                              before Measure (cumHigh at most the total)
//   CumLow, CumHigh, Narrow()  the chosen interval and narrowing to it
//   Normalize(), Broken()
// Walks visit the states in list order with cumulative weights, so "the
// first state whose cumulative weight exceeds the count" and "the state of
// this character" are the same question asked from the two sides.
#pragma once

#include "decode/decode_stop.h"
#include "decode/ppm_model.h"

namespace ppm_detail {

// Escape weight of a one-state context that grows to two, by the binary
// probability's top bits.
const uint8_t ESCAPE_TO_WEIGHT[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

inline void SwapStates(uint8_t* a, uint8_t* b) {
  uint8_t t[STATE_SIZE];
  memcpy(t, a, STATE_SIZE);
  memcpy(a, b, STATE_SIZE);
  memcpy(b, t, STATE_SIZE);
}

}  // namespace ppm_detail

template <class Coder>
int PpmModel::CodeSymbol(Coder& coder) {
  return CodeSymbolInline(coder);
}

template <class Coder>
inline __attribute__((always_inline)) int PpmModel::CodeSymbolInline(Coder& coder) {
  if (!IsContext(Current) || coder.Broken()) return -1;
  uint8_t* const m = Mem();
  uint8_t* ctx = m + Current;
  if (PpmLoad16(ctx + CTX_CHAR_COUNT) == 1) {
    BinaryStep(coder, ctx);
  } else if (!FirstChoiceStep(coder, ctx)) {
    return -1;
  }
  // The next symbol most likely starts from the successor of this one: ask
  // for its context now, while the coder and the updates run.
  if (Found) __builtin_prefetch(m + PpmLoad32(m + Found + STATE_LINK));
  coder.Narrow();
  while (Found == 0) {
    coder.Normalize();
    do {
      OrderDrop++;
      Current = PpmLoad32(m + Current + CTX_PARENT);
      if (!IsContext(Current)) return -1;
    } while (int(PpmLoad16(m + Current + CTX_CHAR_COUNT)) == MaskedCount);
    if (!MaskedStep(coder, m + Current)) return -1;
    coder.Narrow();
  }
  const int c = m[Found + STATE_CHAR];
  const uint32_t link = PpmLoad32(m + Found + STATE_LINK);
  if (OrderDrop == 0 && link > Arena.TextPos) {
    Current = Deepest = link;
  } else {
    // Learn mostly ends in this successor: ask for its states now, and
    // their fetch overlaps Learn's work.
    if (IsContext(link)) __builtin_prefetch(m + PpmLoad32(m + link + CTX_STATE_LIST));
    Learn();
  }
  // And for the next context's states (with one state, the same bytes are
  // its successor), which the next symbol reads first.
  if (IsContext(Current)) {
    __builtin_prefetch(m + PpmLoad32(m + Current + CTX_STATE_LIST));
    __builtin_prefetch(m + PpmLoad32(m + Current + CTX_PARENT));
  }
  coder.Normalize();
  return c;
}

// A context with one state: an adaptive binary decision, hit or escape.
template <class Coder>
inline __attribute__((always_inline)) void PpmModel::BinaryStep(Coder& coder, uint8_t* ctx) {
  uint8_t* const m = Mem();
  uint8_t* const s = ctx + CTX_LONE_STATE;
  // Most one-state contexts hit: fetch the successor while the model works.
  __builtin_prefetch(m + PpmLoad32(s + STATE_LINK));
  LastHigh = HighFlag[m[Found + STATE_CHAR]];
  const uint32_t parentCount = PpmLoad16(m + PpmLoad32(ctx + CTX_PARENT) + CTX_CHAR_COUNT);
  // The format's context for the binary decision: the row is the lone
  // state's weight less one (weights stay within 1..128), the column adds
  // LastHit (1 after a hit), BinColOf of the parent's character count (0, 2,
  // 4 or 6 for 1, 2, 3-11 or more characters), LastHigh (8 when the
  // previous character is 0x40 or above), 16 when this one is, and 32 while
  // the run score is negative. The masks only keep a corrupt model inside
  // the table.
  uint16_t& b =
      BinProb[(s[STATE_WEIGHT] - 1) & 127][LastHit + BinColOf[(parentCount - 1) & 255] + LastHigh +
                                           2 * HighFlag[s[STATE_CHAR]] + ((RunScore >> 26) & 0x20)];
  coder.SetShift(14);
  if (coder.PicksFirst(b, s[STATE_CHAR])) {
    Found = uint32_t(s - m);
    if (s[STATE_WEIGHT] < 128) s[STATE_WEIGHT]++;
    coder.CumLow = 0;
    coder.CumHigh = b;
    b = uint16_t(b + 128 - ((b + 32) >> 7));
    LastHit = 1;
    RunScore++;
  } else {
    coder.CumLow = b;
    b = uint16_t(b - ((b + 32) >> 7));
    coder.CumHigh = PPM_BIN_SCALE;
    TwoStateEscape = ppm_detail::ESCAPE_TO_WEIGHT[b >> 10];
    MaskedCount = 1;
    Open[s[STATE_CHAR]] = 0;
    LastHit = 0;
    Found = 0;
  }
}

// A context with several states, nothing masked yet.
template <class Coder>
inline __attribute__((always_inline)) bool PpmModel::FirstChoiceStep(Coder& coder, uint8_t* ctx) {
  uint8_t* const m = Mem();
  const int n = int(PpmLoad16(ctx + CTX_CHAR_COUNT));
  const uint32_t list = PpmLoad32(ctx + CTX_STATE_LIST);
  const uint32_t total = PpmLoad16(ctx + CTX_WEIGHT_SUM);
  if (n > 256 || list + uint32_t(n) * STATE_SIZE > Arena.HeapLast + ARENA_UNIT || total == 0) {
    return STOP_CORRUPT;
  }
  uint8_t* const p = m + list;
  // The first state is the likeliest: fetch its successor while the coder
  // divides.
  __builtin_prefetch(m + PpmLoad32(p + STATE_LINK));
  // And the second's, the next likeliest, from the same cache line mostly.
  if (n > 1) __builtin_prefetch(m + PpmLoad32(p + STATE_SIZE + STATE_LINK));
  // An escape continues in the parent's states, and Learn updates the
  // character there: ask for them while this context is decoded.
  const uint8_t* const parent = m + PpmLoad32(ctx + CTX_PARENT);
  __builtin_prefetch(m + PpmLoad32(parent + CTX_STATE_LIST));
  // The parent's masked step reads its own parent's record.
  __builtin_prefetch(m + PpmLoad32(parent + CTX_PARENT));
  coder.SetTotal(total);
  uint32_t h = p[STATE_WEIGHT];
  // A count below min(h, total) is the first state and not beyond the total.
  if (coder.PicksFirst(h < total ? h : total, p[STATE_CHAR])) {
    coder.CumHigh = h;
    LastHit = 2 * h > total;
    RunScore += LastHit;
    Found = list;
    p[STATE_WEIGHT] = uint8_t(h + 4);
    PpmStore16(ctx + CTX_WEIGHT_SUM, total + 4);
    if (h + 4 > PPM_MAX_WEIGHT) Halve();
    coder.CumLow = 0;
    return true;
  }
  coder.Measure();
  if (coder.Beyond(total) || Found == 0) return STOP_CORRUPT;
  LastHit = 0;
  for (int k = 1; k < n; k++) {
    uint8_t* const q = p + k * STATE_SIZE;
    h += q[STATE_WEIGHT];
    if (coder.Picks(h, q[STATE_CHAR])) {
      coder.CumLow = h - q[STATE_WEIGHT];
      coder.CumHigh = h;
      Found = list + uint32_t(k) * STATE_SIZE;
      q[STATE_WEIGHT] = uint8_t(q[STATE_WEIGHT] + 4);
      PpmStore16(ctx + CTX_WEIGHT_SUM, total + 4);
      if (q[STATE_WEIGHT] > q[STATE_WEIGHT - STATE_SIZE]) {
        ppm_detail::SwapStates(q, q - STATE_SIZE);
        Found -= STATE_SIZE;
        if (q[STATE_WEIGHT - STATE_SIZE] > PPM_MAX_WEIGHT) Halve();
      }
      return true;
    }
  }
  // Escape: every character of the context is ruled out below.
  if (h >= total) return STOP_CORRUPT;  // no room for the escape: a corrupt model
  LastHigh = HighFlag[m[Found + STATE_CHAR]];
  coder.CumLow = h;
  coder.CumHigh = total;
  for (int k = 0; k < n; k++) Open[p[k * STATE_SIZE + STATE_CHAR]] = 0;
  MaskedCount = n;
  Found = 0;
  return true;
}

// A context reached by escaping, with MaskedCount of its characters ruled out.
template <class Coder>
bool PpmModel::MaskedStep(Coder& coder, uint8_t* ctx) {
  uint8_t* const m = Mem();
  const int n = int(PpmLoad16(ctx + CTX_CHAR_COUNT));
  const int masked = MaskedCount;
  const int d = n - masked;
  const uint32_t list = PpmLoad32(ctx + CTX_STATE_LIST);
  if (d <= 0 || n > 256 || list + uint32_t(n) * STATE_SIZE > Arena.HeapLast + ARENA_UNIT) {
    return STOP_CORRUPT;
  }
  SeeCell* see;
  uint32_t total;
  if (n == 256) {
    see = &SeeDummy;
    total = 1;
  } else {
    const uint8_t* const parent = m + PpmLoad32(ctx + CTX_PARENT);
    // Most masked steps escape again, into the parent: ask for its states
    // now, behind the scan of these.
    __builtin_prefetch(m + PpmLoad32(parent + CTX_STATE_LIST));
    __builtin_prefetch(m + PpmLoad32(parent + CTX_PARENT));
    const int parentCount = int(PpmLoad16(parent + CTX_CHAR_COUNT));
    const int x = (d < parentCount - n) + 2 * (PpmLoad16(ctx + CTX_WEIGHT_SUM) < 11u * n) +
                  4 * (masked > d) + LastHigh;
    see = &See[SeeRowOf[d - 1]][x];
    total = see->Mean();
  }
  uint8_t* const p = m + list;
  uint8_t* const end = p + n * STATE_SIZE;
  const uint8_t* const open = Open;
  // The unmasked weight first, branch-free: whether a state is masked is
  // close to random, and low orders scan long lists here. Most of these
  // steps escape again, so nothing is collected for a second pass; only the
  // sum so far at the end of every eight states is kept, from which the
  // decoder's walk below starts near the state it picks.
  uint32_t h = 0;
  uint32_t marks[32];
  const int blocks = n >> 3;
  uint8_t* scan = p;
  for (int b = 0; b < blocks; b++) {
    for (uint8_t* const stop = scan + 8 * STATE_SIZE; scan != stop; scan += 2 * STATE_SIZE) {
      h += uint32_t(scan[STATE_WEIGHT] & open[scan[STATE_CHAR]]) +
           uint32_t(scan[STATE_SIZE + STATE_WEIGHT] & open[scan[STATE_SIZE + STATE_CHAR]]);
    }
    marks[b] = h;
  }
  for (; scan != end; scan += STATE_SIZE) {
    h += uint32_t(scan[STATE_WEIGHT] & open[scan[STATE_CHAR]]);
  }
  total += h;
  coder.SetTotal(total);
  coder.Measure();
  if (coder.Beyond(total)) return STOP_CORRUPT;
  // The decoder sees an escape from the count and skips the walk; the
  // encoder finds out by walking.
  if (!coder.EscapesAt(h)) {
    // Whole blocks of eight whose weight ends at or below the decoder's
    // count hold none of its symbol (the encoder skips none).
    uint32_t sum = 0;
    uint8_t* from = p;
    for (int b = 0; b < blocks && coder.EscapesAt(marks[b]); b++) {
      sum = marks[b];
      from += 8 * STATE_SIZE;
    }
    // A masked state adds no weight, so it cannot end the walk: the
    // decoder's sum stays where it did not pick, and the encoder's
    // character is never a masked one.
    for (uint8_t* q = from; q != end; q += STATE_SIZE) {
      const uint8_t keep = open[q[STATE_CHAR]];
      sum += uint32_t(q[STATE_WEIGHT] & keep);
      if (coder.Picks(sum, keep ? q[STATE_CHAR] : -1)) {
        // Learn runs next and ends in this state's successor: ask for it now.
        __builtin_prefetch(m + PpmLoad32(q + STATE_LINK));
        coder.CumLow = sum - q[STATE_WEIGHT];
        coder.CumHigh = sum;
        see->Hit();
        Found = uint32_t(q - m);
        q[STATE_WEIGHT] = uint8_t(q[STATE_WEIGHT] + 4);
        PpmStore16(ctx + CTX_WEIGHT_SUM, PpmLoad16(ctx + CTX_WEIGHT_SUM) + 4);
        if (q[STATE_WEIGHT] > PPM_MAX_WEIGHT) Halve();
        memset(Open, 0xFF, sizeof(Open));
        RunScore = RunStart;
        return true;
      }
    }
  }
  coder.CumLow = h;
  coder.CumHigh = total;
  for (const uint8_t* q = p; q != end; q += STATE_SIZE) Open[q[STATE_CHAR]] = 0;
  see->Sum = uint16_t(see->Sum + total);
  MaskedCount = n;
  return true;
}
