// PpmModel: block start, set-up and the update rules shared by both coding
// directions (Halve, Learn, BuildChain). The coding steps are in
// ppm_model.inl.
#include "decode/ppm_model.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "decode/decode_stop.h"
#include "decode/ppm_model.inl"

namespace {

const uint16_t INITIAL_BINARY_ESCAPE[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                           0x64A1, 0x5ABC, 0x6632, 0x6051};

// Block start flags.
const int PPM_FLAG_NEW_MODEL = 0x20;
const int PPM_FLAG_NEW_ESCAPE = 0x40;

#if defined(__SSE2__)
// Bit i set where byte i of the 16 at p equals the byte of `want`.
inline uint64_t EqualBytes(const uint8_t* p, __m128i want) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, want))));
}
#endif

}  // namespace

template int PpmModel::CodeSymbol<RangeDecoder>(RangeDecoder& coder);

// The decoder's inner loop: CodeSymbol inlined, the window written directly.
int PpmModel::DecodeRun(uint8_t* window, uint32_t mask, int& pos, int count, int escape,
                        int stopBit) {
  PpmInput& source = *Decoder.Source;
  const BitReader& in = *source.Reader;
  source.Refilled = false;
  uint32_t at = uint32_t(pos);
  // A local copy: unlike a member, it is not taken for a possible target of
  // the model's byte stores, so its fields stay in registers across them.
  RangeDecoder coder = Decoder;
  int c;
  for (;;) {
    c = CodeSymbolInline(coder);
    if (c < 0 || c == escape) break;
    window[at] = uint8_t(c);
    at = (at + 1) & mask;
    if (--count <= 0 || in.BytePos * 8 + in.BitPos >= stopBit || source.Refilled) {
      c = PPM_RUN_PAUSED;
      break;
    }
  }
  pos = int(at);
  Decoder = coder;
  return c;
}

PpmModel::PpmModel() {
  memset(See, 0, sizeof(See));
  SeeDummy = SeeCell{0, 0, 0};
  memset(Open, 0xFF, sizeof(Open));
  memset(BinProb, 0, sizeof(BinProb));
  // SeeRowOf: 0, 1, 2, then 3 once, 4 twice, 5 three times, ...
  int i = 0;
  for (; i < 3; i++) SeeRowOf[i] = uint8_t(i);
  for (int row = 3, run = 1; i < 256; row++, run++) {
    for (int k = 0; k < run && i < 256; k++) SeeRowOf[i++] = uint8_t(row);
  }
  BinColOf[0] = 0;
  BinColOf[1] = 2;
  for (i = 2; i <= 10; i++) BinColOf[i] = 4;
  for (i = 11; i < 256; i++) BinColOf[i] = 6;
  for (i = 0; i < 256; i++) HighFlag[i] = i < 0x40 ? 0 : 8;
}

bool PpmModel::BeginBlock(PpmInput& source, int& escapeCode) {
  const int flags = source.NextByte();
  int memoryByte = 0;
  if (flags & PPM_FLAG_NEW_MODEL) {
    memoryByte = source.NextByte();
  } else if (Arena.Size() == 0) {
    return STOP_CORRUPT;  // no model to continue
  }
  if (flags & PPM_FLAG_NEW_ESCAPE) escapeCode = source.NextByte();
  Decoder.Begin(&source);
  if (flags & PPM_FLAG_NEW_MODEL) {
    const int order = OrderOfField(flags);
    if (order == 1) {
      Release();
      return STOP_CORRUPT;
    }
    Start(memoryByte + 1, order);
  }
  return Current != 0;
}

void PpmModel::Start(int megabytes, int order) {
  Arena.Open(megabytes);
  Setup(order);
}

void PpmModel::Setup(int order) {
  OrderLimit = order;
  Restart();
  SeeDummy.Shift = 7;
}

// A fresh model: at the start, and whenever memory runs out.
void PpmModel::Restart() {
  RestartCount++;
  memset(Open, 0xFF, sizeof(Open));
  Arena.Clear();
  RunStart = -(OrderLimit < 12 ? OrderLimit : 12) - 1;
  uint8_t* const m = Mem();
  // A fresh arena always has room for these two requests.
  Current = Deepest = Arena.TakeContext();
  uint8_t* const ctx = m + Current;
  PpmStore32(ctx + CTX_PARENT, 0);
  PpmStore16(ctx + CTX_CHAR_COUNT, 256);
  PpmStore16(ctx + CTX_WEIGHT_SUM, 257);
  OrderDrop = OrderLimit;
  const uint32_t list = Arena.TakeUnits(128);
  PpmStore32(ctx + CTX_STATE_LIST, list);
  for (int i = 0; i < 256; i++) {
    uint8_t* const s = m + list + i * STATE_SIZE;
    s[STATE_CHAR] = uint8_t(i);
    s[STATE_WEIGHT] = 1;
    PpmStore32(s + STATE_LINK, 0);
  }
  Found = list;
  RunScore = RunStart;
  LastHit = 0;
  for (int i = 0; i < 128; i++) {
    for (int k = 0; k < 8; k++) {
      const uint16_t b = uint16_t(PPM_BIN_SCALE - INITIAL_BINARY_ESCAPE[k] / (i + 2));
      for (int col = k; col < 64; col += 8) BinProb[i][col] = b;
    }
  }
  for (int i = 0; i < PPM_SEE_ROWS; i++) {
    for (int k = 0; k < PPM_SEE_COLS; k++) See[i][k] = SeeCell{uint16_t((5 * i + 10) * 8), 3, 4};
  }
}

uint32_t PpmModel::FindState(uint32_t ctx, int ch) const {
  if (!IsContext(ctx)) return 0;
  const uint8_t* const m = Mem();
  const int n = int(PpmLoad16(m + ctx + CTX_CHAR_COUNT));
  if (n == 1) return ctx + CTX_LONE_STATE;
  const uint32_t list = PpmLoad32(m + ctx + CTX_STATE_LIST);
  if (n > 256 || list + uint32_t(n) * STATE_SIZE > Arena.HeapLast + ARENA_UNIT) return 0;
  const uint8_t* const p = m + list;
  const uint8_t c = uint8_t(ch);
#if defined(__SSE2__)
  // Eight states (48 bytes) per step, the characters compared at once: the
  // lists searched here are the parents', long at low orders, and a scan
  // state by state spends its time on the loop's branch. Blocks stay inside
  // the n states; the last one overlaps the one before it, which held no
  // match.
  static_assert(STATE_CHAR == 0 && STATE_SIZE == 6, "the block masks assume this layout");
  if (n >= 8) {
    const __m128i want = _mm_set1_epi8(char(c));
    const int last = n - 8;
    for (int k = 0;; k += 8) {
      if (k > last) k = last;
      const uint8_t* const b = p + k * STATE_SIZE;
      const uint64_t hits =
          EqualBytes(b, want) | EqualBytes(b + 16, want) << 16 | EqualBytes(b + 32, want) << 32;
      // Bits 0, 6, .., 42: the Char bytes of the eight states (STATE_CHAR is
      // 0, so a bit's number is its state's offset in the block).
      const uint64_t chars = hits & 0x041041041041ull;
      if (chars) return list + uint32_t(k * STATE_SIZE) + uint32_t(__builtin_ctzll(chars));
      if (k == last) return 0;
    }
  }
#endif
  // The character is usually among the first few states (lists are kept
  // roughly sorted by weight).
  const uint8_t* q = p;
  const uint8_t* const end = p + n * STATE_SIZE;
  for (; q != end; q += STATE_SIZE) {
    if (q[STATE_CHAR] == c) return list + uint32_t(q - p);
  }
  return 0;
}

// Current's weights are halved (kept at least 1 unless this is a context of
// the highest order), Found moves to the front, the list stays sorted by
// weight, and states that fell to 0 are dropped.
void PpmModel::Halve() {
  HalveCount++;
  uint8_t* const m = Mem();
  uint8_t* const ctx = m + Current;
  const int oldCount = int(PpmLoad16(ctx + CTX_CHAR_COUNT));
  uint32_t list = PpmLoad32(ctx + CTX_STATE_LIST);
  uint8_t* const p = m + list;
  if (Found < list || (Found - list) % STATE_SIZE != 0 ||
      (Found - list) / STATE_SIZE >= uint32_t(oldCount)) {
    return;  // Found is always in Current's list; only a corrupt model gets here
  }
  for (uint8_t* f = m + Found; f != p; f -= STATE_SIZE) ppm_detail::SwapStates(f, f - STATE_SIZE);
  p[STATE_WEIGHT] = uint8_t(p[STATE_WEIGHT] + 4);
  const int weightSum = int(uint16_t(PpmLoad16(ctx + CTX_WEIGHT_SUM) + 4));
  int esc = weightSum - p[STATE_WEIGHT];
  const int round = OrderDrop != 0;
  p[STATE_WEIGHT] = uint8_t((p[STATE_WEIGHT] + round) >> 1);
  int sum = p[STATE_WEIGHT];
  for (int i = 1; i < oldCount; i++) {
    uint8_t* const q = p + i * STATE_SIZE;
    esc -= q[STATE_WEIGHT];
    q[STATE_WEIGHT] = uint8_t((q[STATE_WEIGHT] + round) >> 1);
    sum += q[STATE_WEIGHT];
    if (q[STATE_WEIGHT] > q[STATE_WEIGHT - STATE_SIZE]) {
      uint8_t moving[STATE_SIZE];
      memcpy(moving, q, STATE_SIZE);
      uint8_t* r = q;
      do {
        memcpy(r, r - STATE_SIZE, STATE_SIZE);
        r -= STATE_SIZE;
      } while (r != p && moving[STATE_WEIGHT] > r[STATE_WEIGHT - STATE_SIZE]);
      memcpy(r, moving, STATE_SIZE);
    }
  }
  int n = oldCount;
  if (p[(n - 1) * STATE_SIZE + STATE_WEIGHT] == 0) {
    int zeros = 0;
    while (n > 1 && p[(n - 1) * STATE_SIZE + STATE_WEIGHT] == 0) {
      zeros++;
      n--;
    }
    esc += zeros;
    PpmStore16(ctx + CTX_CHAR_COUNT, uint32_t(n));
    if (n == 1) {
      uint8_t lone[STATE_SIZE];
      memcpy(lone, p, STATE_SIZE);
      do {
        lone[STATE_WEIGHT] = uint8_t(lone[STATE_WEIGHT] - (lone[STATE_WEIGHT] >> 1));
        esc >>= 1;
      } while (esc > 1);
      Arena.GiveUnits(list, (oldCount + 1) >> 1);
      memcpy(ctx + CTX_LONE_STATE, lone, STATE_SIZE);
      Found = Current + CTX_LONE_STATE;
      return;
    }
  }
  esc -= esc >> 1;
  sum += esc;
  PpmStore16(ctx + CTX_WEIGHT_SUM, uint32_t(sum));
  const int oldUnits = (oldCount + 1) >> 1, newUnits = (n + 1) >> 1;
  if (oldUnits != newUnits) {
    list = Arena.CutUnits(list, oldUnits, newUnits);
    PpmStore32(ctx + CTX_STATE_LIST, list);
  }
  Found = list;
}

// Gives the contexts between Deepest and Current (exclusive) the character of
// Found, updates its weight in the parent, appends it to the text and moves
// to the next position's contexts.
//
// The weights below are the format's: an archive's model must evolve in the
// packer exactly as in the module, which is why both run this code; the
// constants are not tuning and cannot change without breaking archives. A
// context that learns the character gives it a weight from 1 to 7, estimated
// from the character's share of Current (its weight against the rest of
// Current's weights) scaled to the learning context's own weight sum.
void PpmModel::Learn() {
  uint8_t* const m = Mem();
  const uint8_t fChar = m[Found + STATE_CHAR];
  const uint8_t fWeight = m[Found + STATE_WEIGHT];
  uint32_t fLink = PpmLoad32(m + Found + STATE_LINK);

  uint32_t p = 0;
  const uint32_t parent = PpmLoad32(m + Current + CTX_PARENT);
  if (fWeight < PPM_MAX_WEIGHT / 4 && parent != 0) {
    uint8_t* const pc = m + parent;
    if (PpmLoad16(pc + CTX_CHAR_COUNT) != 1) {
      p = FindState(parent, fChar);
      if (p) {
        const uint32_t list = PpmLoad32(pc + CTX_STATE_LIST);
        uint8_t* q = m + p;
        if (p != list && q[STATE_WEIGHT] >= q[STATE_WEIGHT - STATE_SIZE]) {
          ppm_detail::SwapStates(q, q - STATE_SIZE);
          q -= STATE_SIZE;
          p -= STATE_SIZE;
        }
        if (q[STATE_WEIGHT] < PPM_MAX_WEIGHT - 9) {
          q[STATE_WEIGHT] = uint8_t(q[STATE_WEIGHT] + 2);
          PpmStore16(pc + CTX_WEIGHT_SUM, PpmLoad16(pc + CTX_WEIGHT_SUM) + 2);
        }
      }
    } else {
      p = parent + CTX_LONE_STATE;
      if (m[p + STATE_WEIGHT] < 32) m[p + STATE_WEIGHT]++;
    }
  }

  if (OrderDrop == 0) {
    const uint32_t chain = BuildChain(true, p);
    PpmStore32(m + Found + STATE_LINK, chain);
    Current = Deepest = chain;
    if (!chain) Restart();
    return;
  }

  m[Arena.TextPos++] = fChar;
  uint32_t s = Arena.TextPos;
  if (Arena.TextPos >= Arena.TextLimit) {
    Restart();
    return;
  }
  if (fLink) {
    if (fLink <= Arena.TextPos) {
      fLink = BuildChain(false, p);
      if (!fLink) {
        Restart();
        return;
      }
    }
    if (--OrderDrop == 0) {
      s = fLink;
      if (Deepest != Current) Arena.TextPos--;
    }
  } else {
    PpmStore32(m + Found + STATE_LINK, s);
    fLink = Current;
  }

  const uint32_t ns = PpmLoad16(m + Current + CTX_CHAR_COUNT);
  // With one state, bytes 2-3 of Current are its LoneState's Char and Weight,
  // not a WeightSum. rest is only used by the loop below, which runs only when
  // Current lies below Deepest, that is after an escape; and an escape never
  // ends in a one-state context (it ends where a character beyond the masked
  // ones was found). No valid stream can tell the readings apart, so the
  // bytes that are there are taken.
  // Current's weights without the found character's and without the one
  // every character holds at least.
  const uint32_t rest = PpmLoad16(m + Current + CTX_WEIGHT_SUM) - ns - (fWeight - 1u);
  for (uint32_t pc = Deepest; pc != Current; pc = PpmLoad32(m + pc + CTX_PARENT)) {
    if (!IsContext(pc)) {  // the chain always meets Current unless corrupt
      Restart();
      return;
    }
    uint8_t* const c = m + pc;
    const uint32_t k = PpmLoad16(c + CTX_CHAR_COUNT);
    uint32_t weightSum;
    if (k != 1) {
      if ((k & 1) == 0) {
        const uint32_t grown = Arena.GrowUnits(PpmLoad32(c + CTX_STATE_LIST), int(k >> 1));
        if (!grown) {
          Restart();
          return;
        }
        PpmStore32(c + CTX_STATE_LIST, grown);
      }
      weightSum = PpmLoad16(c + CTX_WEIGHT_SUM);
      weightSum = uint16_t(weightSum + (2 * k < ns) + 2 * ((4 * k <= ns) & (weightSum <= 8 * k)));
    } else {
      const uint32_t array = Arena.TakeUnits(1);
      if (!array) {
        Restart();
        return;
      }
      uint8_t* const a = m + array;
      memcpy(a, c + CTX_LONE_STATE, STATE_SIZE);
      PpmStore32(c + CTX_STATE_LIST, array);
      a[STATE_WEIGHT] = a[STATE_WEIGHT] < PPM_MAX_WEIGHT / 4 - 1 ? uint8_t(a[STATE_WEIGHT] * 2)
                                                                 : uint8_t(PPM_MAX_WEIGHT - 4);
      weightSum = uint16_t(a[STATE_WEIGHT] + TwoStateEscape + (ns > 3));
    }
    // The found character's share of Current, on the learning context's
    // scale, picks the new state's weight: 1-3 for a small share (the sum
    // grows by 3), 4-7 for a large one (the sum grows by the weight).
    uint32_t charWeight = 2u * fWeight * (weightSum + 6);
    const uint32_t scale = rest + weightSum;
    if (charWeight < 6 * scale) {
      charWeight = 1 + (charWeight > scale) + (charWeight >= 4 * scale);
      weightSum += 3;
    } else {
      charWeight = 4 + (charWeight >= 9 * scale) + (charWeight >= 12 * scale) + (charWeight >= 15 * scale);
      weightSum += charWeight;
    }
    PpmStore16(c + CTX_WEIGHT_SUM, weightSum);
    uint8_t* const st = m + PpmLoad32(c + CTX_STATE_LIST) + k * STATE_SIZE;
    st[STATE_CHAR] = fChar;
    st[STATE_WEIGHT] = uint8_t(charWeight);
    PpmStore32(st + STATE_LINK, s);
    PpmStore16(c + CTX_CHAR_COUNT, k + 1);
  }
  Current = Deepest = fLink;
}

// Creates the missing successors of Found's character along the parents of
// Current: the contexts whose state still points into the text at `up`
// get one-state contexts of the next order, each the parent of the next.
// `parentState` is Found's character's state in Current's parent when the
// caller has it, 0 to look it up. The new contexts' one state takes the
// weight the format derives from the character's share in the context the
// chain grows from (as in Learn, the format's rule, shared with the packer).
uint32_t PpmModel::BuildChain(bool skip, uint32_t parentState) {
  uint8_t* const m = Mem();
  uint32_t pc = Current;
  const uint8_t fChar = m[Found + STATE_CHAR];
  const uint32_t up = PpmLoad32(m + Found + STATE_LINK);
  uint32_t stack[PPM_MAX_ORDER];
  int depth = 0;
  bool climb = true;
  if (!skip) {
    stack[depth++] = Found;
    climb = PpmLoad32(m + pc + CTX_PARENT) != 0;
  }
  if (climb) {
    uint32_t p = parentState;
    for (;;) {
      pc = PpmLoad32(m + pc + CTX_PARENT);
      if (!p) {
        p = FindState(pc, fChar);
        if (!p) return 0;  // a parent always holds the character unless corrupt
      }
      const uint32_t link = PpmLoad32(m + p + STATE_LINK);
      if (link != up) {
        pc = link;
        break;
      }
      if (depth == PPM_MAX_ORDER) return 0;  // deeper than any order: corrupt
      stack[depth++] = p;
      p = 0;
      if (!IsContext(pc) || PpmLoad32(m + pc + CTX_PARENT) == 0) break;
    }
  }
  if (depth == 0) return pc;
  if (!IsContext(pc)) return 0;

  const uint8_t upChar = m[up];
  const uint32_t upLink = up + 1;
  uint8_t upWeight;
  const uint8_t* const c = m + pc;
  if (PpmLoad16(c + CTX_CHAR_COUNT) == 1) {
    upWeight = c[CTX_LONE_STATE + STATE_WEIGHT];
  } else {
    const uint32_t q = FindState(pc, upChar);
    if (!q) return 0;
    const uint32_t charWeight = m[q + STATE_WEIGHT] - 1u;
    const uint32_t rest = PpmLoad16(c + CTX_WEIGHT_SUM) - PpmLoad16(c + CTX_CHAR_COUNT) - charWeight;
    uint32_t w;
    if (2 * charWeight <= rest) {
      w = 5 * charWeight > rest;
    } else {
      // rest is positive here in every valid model; 0 leaves the weight at 1.
      w = rest ? (2 * charWeight + 3 * rest - 1) / (2 * rest) : 0;
    }
    upWeight = uint8_t(1 + w);
  }

  do {
    const uint32_t ctx = Arena.TakeContext();
    if (!ctx) return 0;
    uint8_t* const n = m + ctx;
    PpmStore16(n + CTX_CHAR_COUNT, 1);
    n[CTX_LONE_STATE + STATE_CHAR] = upChar;
    n[CTX_LONE_STATE + STATE_WEIGHT] = upWeight;
    PpmStore32(n + CTX_LONE_STATE + STATE_LINK, upLink);
    PpmStore32(n + CTX_PARENT, pc);
    PpmStore32(m + stack[--depth] + STATE_LINK, ctx);
    pc = ctx;
  } while (depth > 0);
  return pc;
}
