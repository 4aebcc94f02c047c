// The LZ decoder: code tables, the symbol loop, match copies and write-out.
//
// Symbol loop. DecodeLoop keeps the hot state in locals - the bit buffer and
// its load position, the decode and flush positions, the refill threshold -
// because every byte stored into the window may alias any member, which would
// force the compiler to reload and store members around each store. The state
// goes back into the members (store) before anything that reads them is
// called: the refill, the flush, the block end, filter records and the PPM
// branch.
//
// Bits. The loop holds the coming bits in a 64-bit buffer, most significant
// first, topped up before each symbol with one unaligned big-endian load
// (branch-free: it adds as many whole bytes as fit, leaving 56-63 valid bits),
// so that decoding a symbol is a table load and a shift and does not wait for
// a load from the input. A literal takes at most 15 bits; a match takes the
// main symbol and its extra bits (at most 21) before a second top-up, then the
// distance slot, its extra bits and the low-distance symbol (at most
// 15 + 14 + 15), or the repeat length's code and bits (at most 20). So every
// symbol starts with at least 12 valid bits, enough for the main table's
// lookup, which is therefore read before that symbol's top-up completes: the
// top-up only adds bits below the valid ones. The distance slot's lookup
// works the same way beside the second top-up.
//
// Extra bits. The tables count a symbol's extra bits into its entry's length
// (HuffmanTable), so one shift consumes the code and its bits, and their
// value comes from the bits as they stood before, beside the chain of shifts
// and lookups that bounds the loop: a long match is three lookups and three
// shifts, a repeat two.
//
// Refills. The input is refilled exactly at the format's refill points: when
// the byte position has come within LZ_REFILL_MARGIN bytes of the end of
// the data, tested on the bit position the buffer stands for. So the reads from
// the stream keep their sizes and their order, and a symbol starts at most at
// the end of the data; its loads then end inside the reader's spare bytes
// (BR_SPARE_BYTES).
//
// Flushes. At the top of each iteration the window is written out when at most
// LZ_FLUSH_FREE bytes are free, exactly as the format defines it: filter
// records are scheduled relative to the flushed position, so moving a flush
// would move a filter. (A match of 260 bytes, possible with both distance
// bonuses, or a long PPM match can still overrun the free part; encoders keep
// matches at or below 259 bytes.)
//
// Builds. The loop's body (DecodeLoopBody) is compiled twice on x86: as it
// stands, and for processors with BMI1/BMI2, whose shifts by a register
// count take any register and leave the flags alone; DecodeLoop runs the one
// `Loop` names, the best the processor has unless a test asks for another.
//
// Fast and careful path. The checks before a symbol (refill, flush, PPM
// mode, the window's end) run in a careful path that also computes how far
// output and input may go with none of them due; the symbols up to there
// check only those two bounds. Every call out of the loop resets the bounds,
// so the next symbol goes the careful way again.
//
// Match copies. The window is a ring holding 4 MiB of live history: a match
// may reach back up to the full window, so the bytes past a match's end must
// keep their value. The symbol loop's copy (CopyInLoop) runs 8- or 16-byte
// pieces past the end and puts the 32 bytes there back afterwards; the others
// never write past the end. A copy that wraps neither its source nor
// its destination runs on words: eight bytes at a time when the source lies at
// least eight bytes behind the destination (every word then reads only bytes
// already final; up to 16 bytes go as four overlapping 4-byte pieces, which
// needs one branch on the length where size classes would need three), a
// broadcast byte for distance 1, a short head copied byte by
// byte for distances 2-7 after which the pattern repeats at a multiple of the
// distance of at least eight, and memmove when the source lies ahead (a
// distance close to the full window: a forward byte copy then reads only old
// bytes). The last word of a copy is placed to end exactly at the match end,
// overlapping the word before it, so no byte past the end is touched and no
// slack is needed after the window. Copies that wrap go byte by byte with both
// positions masked.
#include "decode/lz_decoder.h"

#include <stdlib.h>
#include <string.h>

#include "base/error_state.h"
#include "crypto/cpu_features.h"
#include "decode/decode_stop.h"
#include "platform/byte_order.h"

// The loop's helpers are lambdas over its locals; inlined always, so that the
// locals stay in registers instead of escaping to memory that every window
// store might alias.
#if defined(__GNUC__)
#define VOK_INLINE __attribute__((always_inline))
#else
#define VOK_INLINE
#endif

namespace {

// The most a symbol of the LZ loop writes: a match of the longest slot (224 +
// 3 + 31) with both distance bonuses; repeats and the last match are shorter
// or equal.
constexpr int LZ_MAX_SYMBOL_OUTPUT =
    LZ_LENGTH_BASE[LZ_LENGTH_SLOTS - 1] + LZ_LONG_LENGTH_MIN + 31 + 2;

// The info of the tables' entries (HuffmanTable): for match symbols and
// repeat lengths the slot's length base with the minimum added, << 5, and its
// extra bit count; for distance slots the count of bits read directly (all of
// them for slots 0-9, all but the 4 low ones otherwise) and DIST_INFO_LOW when
// the low 4 bits come from the low-distance table.
enum : uint32_t {
  DIST_INFO_LOW = 32,
};
struct InfoTables {
  uint16_t Main[LZ_MAIN_SYMBOLS];
  uint16_t RepLen[LZ_REP_LEN_SYMBOLS];
  uint16_t Dist[LZ_DIST_SYMBOLS];
};

constexpr InfoTables MakeInfoTables() {
  InfoTables t{};
  // A short match's distance comes the same way: base (plus 1) and bits.
  for (int slot = 0; slot < LZ_SHORT_SLOTS; slot++)
    t.Main[LZ_SYM_SHORT + slot] = uint16_t(((LZ_SHORT_BASE[slot] + 1) << 5) | LZ_SHORT_BITS[slot]);
  for (int slot = 0; slot < LZ_LENGTH_SLOTS; slot++) {
    t.Main[LZ_SYM_LONG + slot] =
        uint16_t(((LZ_LENGTH_BASE[slot] + LZ_LONG_LENGTH_MIN) << 5) | LZ_LENGTH_BITS[slot]);
    t.RepLen[slot] =
        uint16_t(((LZ_LENGTH_BASE[slot] + LZ_REP_LENGTH_MIN) << 5) | LZ_LENGTH_BITS[slot]);
  }
  for (int slot = 0; slot < LZ_DIST_SYMBOLS; slot++) {
    const int bits = LZ_DIST_SLOTS.Bits[slot];
    t.Dist[slot] =
        uint16_t(slot < LZ_LOW_DIST_FIRST_SLOT ? bits : (bits - LZ_LOW_DIST_BITS) | DIST_INFO_LOW);
  }
  return t;
}

constexpr InfoTables INFO = MakeInfoTables();
// Literals carry no info, so that their entries alone lie below this.
constexpr uint32_t LITERAL_ENTRY_END = uint32_t(LZ_SYM_LITERALS) << HUFF_SYMBOL_SHIFT;
static_assert(INFO.Main[LZ_SYM_LITERALS - 1] == 0 && INFO.Main[LZ_SYM_SHORT - 1] == 0,
              "only long and short matches carry info");
static_assert(LZ_MAX_SYMBOL_OUTPUT == 260, "longest match");

// A top-up leaves at least 56 valid bits; each part of a symbol fits them.
static_assert(56 >= HUFF_MAX_LENGTH + 6, "main symbol and its field after one top-up");
// A repeat reads its length code and bits after the main symbol.
static_assert(56 - (HUFF_MAX_LENGTH + HUFF_MAX_LENGTH + 5) >= HUFF_LOOKUP_BITS,
              "lookup bits left after a repeat");
static_assert(56 >= HUFF_MAX_LENGTH + 14 + HUFF_MAX_LENGTH, "distance bits after one top-up");
// What a symbol leaves at least is enough for the next symbol's lookup.
static_assert(56 - (HUFF_MAX_LENGTH + 14 + HUFF_MAX_LENGTH) >= HUFF_LOOKUP_BITS,
              "lookup bits left after a match");
// A symbol starts with its byte position at most at the end of the data; the
// load position runs at most 7 bytes ahead after a top-up, and a symbol tops
// up twice: its last load ends at most 7 + 7 + 8 bytes past the end.
static_assert(BR_SPARE_BYTES >= 7 + 7 + 8, "loads stay in the spare bytes");

inline void Copy8(uint8_t* d, const uint8_t* s) {
  uint64_t v;
  memcpy(&v, s, 8);
  memcpy(d, &v, 8);
}

inline void Copy4(uint8_t* d, const uint8_t* s) {
  uint32_t v;
  memcpy(&v, s, 4);
  memcpy(d, &v, 4);
}

inline void Copy2(uint8_t* d, const uint8_t* s) {
  uint16_t v;
  memcpy(&v, s, 2);
  memcpy(d, &v, 2);
}

// Copies len >= 1 bytes by words. Each word is loaded whole before it is
// stored, so the source must be final where a word reads it: the source lies
// at least 8 bytes behind the destination, or does not overlap it at all.
inline void CopyWords(uint8_t* d, const uint8_t* s, int len) {
  if (len >= 8) {
    int k = 0;
    do {
      Copy8(d + k, s + k);
      k += 8;
    } while (k + 8 < len);
    Copy8(d + len - 8, s + len - 8);
  } else if (len >= 4) {
    Copy4(d, s);
    Copy4(d + len - 4, s + len - 4);
  } else if (len >= 2) {
    Copy2(d, s);
    Copy2(d + len - 2, s + len - 2);
  } else {
    d[0] = s[0];
  }
}

// Copies 1 <= len <= 16 bytes from a source at least 4 bytes behind the
// destination, with one branch on the length instead of one per size class:
// four 4-byte pieces at offsets 0, min(4, len - 4), min(8, len - 4) and
// len - 4 cover any length from 4 to 16 exactly. The pieces go in order and
// each starts at most 4 bytes after the one before, so every piece reads only
// bytes that are final by then.
inline void CopyUpTo16(uint8_t* d, const uint8_t* s, int len) {
  if (len >= 4) {
    const int last = len - 4;
    const int second = last < 4 ? last : 4;
    const int third = last < 8 ? last : 8;
    Copy4(d, s);
    Copy4(d + second, s + second);
    Copy4(d + third, s + third);
    Copy4(d + last, s + last);
  } else if (len >= 2) {
    Copy2(d, s);
    Copy2(d + len - 2, s + len - 2);
  } else {
    d[0] = s[0];
  }
}

// A copy that wraps neither range; src != out is not required.
inline void CopyLinear(uint8_t* win, int out, int src, int len) {
  uint8_t* const d = win + out;
  const uint8_t* const s = win + src;
  if (src < out) {
    const int dist = out - src;
    if (dist >= 8) {
      // Most matches are short; their lengths mix freely.
      if (len <= 16)
        CopyUpTo16(d, s, len);
      else
        CopyWords(d, s, len);
    } else if (dist == 1) {
      const uint8_t byte = s[0];
      if (len >= 8) {
        const uint64_t word = byte * 0x0101010101010101ull;
        int k = 0;
        do {
          memcpy(d + k, &word, 8);
          k += 8;
        } while (k + 8 < len);
        memcpy(d + len - 8, &word, 8);
      } else {
        for (int i = 0; i < len; i++) d[i] = byte;
      }
    } else {
      // The output repeats with period dist; from `period` bytes on (a
      // multiple of dist, at least 8) it equals itself `period` bytes back.
      const int period = dist * ((8 + dist - 1) / dist);
      const int head = len < period ? len : period;
      for (int i = 0; i < head; i++) d[i] = s[i];
      if (len > period) CopyWords(d + period, d, len - period);
    }
  } else if (src >= out + len) {
    CopyWords(d, s, len);
  } else {
    memmove(d, s, size_t(len));
  }
}

// CopyMatch on the window; returns the position after the copy (up to
// LZ_WINDOW_SIZE, which the loop masks).
inline int CopyInWindow(uint8_t* win, int out, int length, int dist) {
  if (length <= 0) return out;
  int src = int((uint32_t(out) - uint32_t(dist)) & LZ_WINDOW_MASK);
  if (out + length <= LZ_WINDOW_SIZE && src + length <= LZ_WINDOW_SIZE) {
    CopyLinear(win, out, src, length);
    return out + length;
  }
  for (int i = 0; i < length; i++) {
    win[out] = win[src];
    out = (out + 1) & LZ_WINDOW_MASK;
    src = (src + 1) & LZ_WINDOW_MASK;
  }
  return out;
}

// The symbol loop's copy. A match that wraps neither its source nor its
// destination and whose source lies at least 8 bytes behind goes in pieces
// that run past the match end: 16 bytes each from 16 bytes behind on, the
// first two always from 32 behind on (most matches of binaries are at most 32
// long and far, so the count of pieces needs no branch for them), 8 bytes
// each from 8 to 15 behind. The 32 bytes behind the end are live history (a
// match may reach back the whole window), so they are saved before and put
// back after. The pieces read only final bytes, as each source piece ends at
// or before the destination piece it feeds. Other matches go the careful way.
// LZ_FAST_COPY_LAST keeps the pieces past the end inside the window.
constexpr int LZ_FAST_COPY_LAST = LZ_WINDOW_SIZE - 260 - 32;

inline void Copy16(uint8_t* d, const uint8_t* s) {
  uint8_t piece[16];
  memcpy(piece, s, 16);
  memcpy(d, piece, 16);
}

VOK_INLINE inline int CopyInLoop(uint8_t* win, int out, int length, int dist) {
  if (dist >= 8 && dist <= out && out <= LZ_FAST_COPY_LAST && length <= 260) {
    uint8_t* const d = win + out;
    const uint8_t* const s = d - dist;
    uint8_t saved[32];
    memcpy(saved, d + length, 32);
    if (dist >= 32) {
      Copy16(d, s);
      Copy16(d + 16, s + 16);
      for (int k = 32; k < length; k += 16) Copy16(d + k, s + k);
    } else if (dist >= 16) {
      int k = 0;
      do {
        Copy16(d + k, s + k);
        k += 16;
      } while (k < length);
    } else {
      int k = 0;
      do {
        Copy8(d + k, s + k);
        k += 8;
      } while (k < length);
    }
    memcpy(d + length, saved, 32);
    return out + length;
  }
  return CopyInWindow(win, out, length, dist);
}

}  // namespace

LzDecoder::LzDecoder(PackedStream* stream) : Stream(stream) {
  PpmSource.Reader = &Input;
  PpmSource.Refill = [](void* owner) { return static_cast<LzDecoder*>(owner)->FillInput(); };
  PpmSource.Owner = this;
}

LzDecoder::~LzDecoder() {
  ResetFilters();
}

void LzDecoder::Init() {
  if (Window == nullptr) {
    // Zeroed, so that a corrupt stream reaching back before the first byte
    // decodes the same way every time; on huge pages where the system offers
    // them, as far matches read it all over.
    if (!WindowPages.Allocate(LZ_WINDOW_SIZE)) ErrState.OutOfMemory();
    Window = WindowPages.Data;
  }
  StartEntry(false);
}

void LzDecoder::DecodeEntry(int version, bool solid) {
  if (version != 29) return;
  if (Window == nullptr) Init();
  DecodeBlocks(solid);
}

void LzDecoder::StartEntry(bool solid) {
  if (!solid) {
    HaveTables = false;
    memset(RecentDist, 0, sizeof RecentDist);
    PrevMatchDist = 0;
    PrevMatchLen = 0;
    memset(OldLengths, 0, sizeof OldLengths);
    DecodePos = 0;
    FlushedPos = 0;
    EscapeCode = 2;
    ResetFilters();
  }
  Input.BytePos = 0;
  Input.BitPos = 0;
  DataEnd = 0;
  Written = 0;
  // Interpreted filter programs get a budget per entry, solid or not.
  Machine.StartEntryBudget();
}

bool LzDecoder::FillInput() {
  const int left = DataEnd - Input.BytePos;
  if (left < 0) return STOP_CORRUPT;
  if (Input.BytePos > LZ_REFILL_MOVE_AFTER) {
    if (left > 0) memmove(Input.Buffer, Input.Buffer + Input.BytePos, size_t(left));
    Input.BytePos = 0;
    DataEnd = left;
  }
  const int got = Stream->ReadPacked(Input.Buffer + DataEnd, (BR_BUFFER_SIZE - DataEnd) & ~15);
  if (got > 0) DataEnd += got;
  return got != -1;
}

void LzDecoder::DecodeBlocks(bool solid) {
  StartEntry(solid);
  if (!FillInput()) return;
  if (!(solid && HaveTables) && !ReadCodeTables()) return;
  if (DecodeLoop()) FlushWindow();
}

LzLoop BestLzLoop() {
  return DetectCpuFeatures().Bmi2 ? LZ_LOOP_BMI2 : LZ_LOOP_PORTABLE;
}

bool LzDecoder::DecodeLoop() {
#if VOK_X86
  if (Loop == LZ_LOOP_BMI2 && DetectCpuFeatures().Bmi2) return DecodeLoopBmi2();
#endif
  return DecodeLoopPortable();
}

bool LzDecoder::DecodeLoopPortable() {
  return DecodeLoopBody();
}

#if VOK_X86
__attribute__((target("bmi,bmi2"))) bool LzDecoder::DecodeLoopBmi2() {
  return DecodeLoopBody();
}
#else
bool LzDecoder::DecodeLoopBmi2() {
  return DecodeLoopBody();
}
#endif

VOK_INLINE inline bool LzDecoder::DecodeLoopBody() {
  uint8_t* const win = Window;
  const uint8_t* const buf = Input.Buffer;
  int mainShift;    // 64 - MainTable.LookupBits
  int inPos;        // next byte of the buffer to enter bitBuf
  uint64_t bitBuf;  // the coming bits, most significant first
  int bitsLeft;     // valid bits at the top of bitBuf, 0..63
  int refillBitAt;  // refill the input once the bit position reaches this
  int out;          // DecodePos
  int flushed;      // FlushedPos
  // The fast bounds: while out < outFastEnd and inPos < inFastEnd, no refill
  // and no flush is due and no copy reaches the end of the window, so a
  // symbol needs none of the checks of the careful path (see checks below).
  int outFastEnd;
  int inFastEnd;
  // The match state, in locals for the same reason as the bit buffer.
  // RecentDist, in a local array: its address never escapes, so window
  // stores cannot alias it, and indexed by the symbol it needs no branch to
  // pick a distance; it also leaves the registers to the bit state.
  int recent[LZ_RECENT_DISTANCES];
  int prevDist, prevLen, lastLow, lowRepeat;

  // Tops bitBuf up to 56..63 valid bits with one load. Bits below the valid
  // ones are zero or already the right stream bits, so the OR is exact.
  const auto refillBits = [&]() VOK_INLINE {
    bitBuf |= LoadBE64(buf + inPos) >> bitsLeft;
    inPos += (63 - bitsLeft) >> 3;
    bitsLeft |= 56;
  };
  const auto consume = [&](int n) VOK_INLINE {
    bitBuf <<= n;
    bitsLeft -= n;
  };
  // Consumes a table entry's code. The shift masks the entry to its low six
  // bits, which the shift instruction does by itself; the count of bits left
  // takes the length apart, off the chain from one lookup to the next.
  //
  // The count goes to the shift through an empty asm statement: without it
  // the compiler computes entry & 63 once, for the shift and for the test
  // for a long code, and so puts that AND on the chain as well.
  const auto consumeEntry = [&](uint32_t entry) VOK_INLINE {
    uint32_t count = entry;
#if defined(__GNUC__)
    __asm__("" : "+r"(count));
#endif
    bitBuf <<= (count & HUFF_SHIFT_MASK);
    bitsLeft -= int(entry & HUFF_SHIFT_MASK);
  };
  const auto load = [&]() VOK_INLINE {
    inPos = Input.BytePos;
    bitBuf = 0;
    bitsLeft = 0;
    refillBits();
    consume(Input.BitPos);
    out = DecodePos;
    flushed = FlushedPos;
    refillBitAt = (DataEnd - LZ_REFILL_MARGIN + 1) * 8;
    mainShift = 64 - MainTable.LookupBits;
    // Whatever was called may have changed the mode or the positions: the
    // next symbol goes through the careful path, which sets the bounds anew.
    outFastEnd = -1;
    inFastEnd = -1;
    memcpy(recent, RecentDist, sizeof recent);
    prevDist = PrevMatchDist;
    prevLen = PrevMatchLen;
    lastLow = LastLowBits;
    lowRepeat = LowBitsRepeat;
  };
  const auto store = [&]() VOK_INLINE {
    const int pos = inPos * 8 - bitsLeft;
    Input.BytePos = pos >> 3;
    Input.BitPos = pos & 7;
    DecodePos = out;
    memcpy(RecentDist, recent, sizeof recent);
    PrevMatchDist = prevDist;
    PrevMatchLen = prevLen;
    LastLowBits = lastLow;
    LowBitsRepeat = lowRepeat;
  };
  const auto pushRecent = [&](int dist) VOK_INLINE {
    recent[3] = recent[2];
    recent[2] = recent[1];
    recent[1] = recent[0];
    recent[0] = dist;
  };
  // An entry's symbol.
  const auto symbolOf = [](uint32_t entry) VOK_INLINE {
    return int((entry >> HUFF_SYMBOL_SHIFT) & HUFF_SYMBOL_MASK);
  };

  load();
  for (;;) {
    if (out >= outFastEnd || inPos >= inFastEnd) {
      // The careful path: the format's checks before a symbol, in its order.
      out &= LZ_WINDOW_MASK;
      // BytePos > DataEnd - LZ_REFILL_MARGIN, tested on the bit position, so
      // that the refills, and with them the reads from the stream, come
      // exactly at the format's refill points.
      if (inPos * 8 - bitsLeft >= refillBitAt) {
        store();
        const bool filled = FillInput();
        load();
        if (!filled) break;
        out &= LZ_WINDOW_MASK;
      }
      // (FlushedPos - DecodePos) mod 4 MiB in 1..LZ_FLUSH_FREE, in one compare.
      int free = (flushed - out - 1) & LZ_WINDOW_MASK;
      if (free < LZ_FLUSH_FREE) {
        store();
        FlushWindow();
        if (Written > DestSize) return STOP_AT_ENTRY_END;
        load();
        out &= LZ_WINDOW_MASK;
        free = (flushed - out - 1) & LZ_WINDOW_MASK;
      }
      if (PpmMode) {
        store();
        const bool more = DecodePpmSymbol();
        load();
        if (!more) break;
        continue;
      }
      // From here on out grows without wrapping (each symbol writes at most
      // LZ_MAX_SYMBOL_OUTPUT bytes, and the bound keeps that much before the
      // window's end), so free shrinks by what out grows: the flush test
      // fails for as long as out stays below out + free - (LZ_FLUSH_FREE - 1).
      // The bit position stays below refillBitAt while inPos, which runs
      // ahead of it, stays below the byte that holds refillBitAt.
      const int flushBound = out + free - (LZ_FLUSH_FREE - 1);
      const int windowBound = LZ_WINDOW_SIZE - LZ_MAX_SYMBOL_OUTPUT;
      outFastEnd = flushBound < windowBound ? flushBound : windowBound;
      // Within the last LZ_MAX_SYMBOL_OUTPUT bytes of the window the symbol
      // may wrap out back to the start, below any bound set here, and the
      // flush it then comes to would be skipped: the next symbol must come
      // back this way.
      if (out >= outFastEnd) outFastEnd = -1;
      inFastEnd = (refillBitAt + 7) >> 3;
    }

    // Every path to here leaves at least HUFF_LOOKUP_BITS valid bits, so the
    // table entry is read from the bits at hand while the top-up, which only
    // adds bits below them, runs beside it; a longer code is decoded after it.
    uint32_t entry = MainTable.Lookup[bitBuf >> mainShift];
    refillBits();
    if ((entry & HUFF_SHIFT_MASK) == 0) entry = MainTable.DecodeLong(unsigned(bitBuf >> 48));
    // The bits the entry stands for, which hold its extra bits.
    const uint64_t entryBits = bitBuf;
    consumeEntry(entry);
    if (entry < LITERAL_ENTRY_END) {
      win[out++] = uint8_t(entry >> HUFF_SYMBOL_SHIFT);
      continue;
    }

    const int sym = symbolOf(entry);
    // A match's own field, by the base and extra bits of its entry: the
    // length of a long match, the distance of a short one, 0 otherwise.
    const int field = int(entry >> 21) + int(HuffmanTable::ExtraOf(entryBits, entry));
    if (sym >= LZ_SYM_LONG) {
      int length = field;
      // The distance slot's entry from the bits at hand (at least 35 valid)
      // while the top-up runs beside it, as at the loop's top.
      uint32_t distEntry = DistTable.Lookup[bitBuf >> DistTable.LookupShift];
      refillBits();
      if ((distEntry & HUFF_SHIFT_MASK) == 0)
        distEntry = DistTable.DecodeLong(unsigned(bitBuf >> 48));
      const uint64_t distBits = bitBuf;
      consumeEntry(distEntry);
      // The low four bits, for slots from LZ_LOW_DIST_FIRST_SLOT on: the
      // last low value while a repeat runs, else the low-distance symbol,
      // whose repeat symbol starts a run. By selects, and the symbol's
      // entry consumed only where it is read, instead of branches on the
      // slot and the run: both are hard to predict in binaries.
      const bool hasLow = (distEntry & (DIST_INFO_LOW << 16)) != 0;
      const int direct = int(HuffmanTable::ExtraOf(distBits, distEntry));
      int dist =
          LZ_DIST_SLOTS.Base[symbolOf(distEntry)] + 1 + (direct << (hasLow ? LZ_LOW_DIST_BITS : 0));
      const uint32_t lowEntry = LowDistTable.EntryFor64(bitBuf);
      const bool repeating = lowRepeat > 0;
      const bool readLow = hasLow && !repeating;
      consumeEntry(lowEntry & -uint32_t(readLow));
      const int lowSymbol = symbolOf(lowEntry);
      const bool startsRepeat = readLow && lowSymbol == LZ_LOW_REPEAT;
      const int low = readLow && !startsRepeat ? lowSymbol : lastLow;
      dist += hasLow ? low : 0;
      lastLow = low;
      lowRepeat = hasLow && repeating ? lowRepeat - 1
                  : startsRepeat      ? LZ_LOW_REPEAT_COUNT
                                      : lowRepeat;
      // Far matches are longer by one from 8 KiB and by two from 256 KiB on;
      // added without a branch, as the distances of a block mix freely.
      length += int(dist >= LZ_BONUS_DISTANCE_1) + int(dist >= LZ_BONUS_DISTANCE_2);
      pushRecent(dist);
      prevDist = dist;
      prevLen = length;
      out = CopyInLoop(win, out, length, dist);
      continue;
    }

    if (sym >= LZ_SYM_REPEAT_LAST) {
      // The last match, a repeat of recent distance 0-3 and a short match in
      // one path without a branch on which, since they mix unpredictably.
      // Each moves one recent distance to the front, the ones before it back
      // by one (slot k takes slot k - 1 where k <= i): a repeat its own, a
      // short match the last one (which drops it) with its new distance in
      // front; the last match slot 0 in place, so nothing changes.
      const bool isLast = sym == LZ_SYM_REPEAT_LAST;
      const bool isRep = unsigned(sym - LZ_SYM_REP) < unsigned(LZ_RECENT_DISTANCES);
      const bool isShort = sym >= LZ_SYM_SHORT;
      const int i = isRep ? sym - LZ_SYM_REP : isShort ? LZ_RECENT_DISTANCES - 1 : 0;
      // Only a repeat reads its length from the stream: the others consume
      // nothing of the entry they peek at.
      const uint32_t lenEntry = RepLenTable.EntryFor64(bitBuf);
      const int repLength = int(lenEntry >> 21) + int(HuffmanTable::ExtraOf(bitBuf, lenEntry));
      consumeEntry(lenEntry & -uint32_t(isRep));
      const int length = isRep ? repLength : isShort ? LZ_SHORT_LENGTH : prevLen;
      const int dist = isShort ? field : isLast ? prevDist : recent[i];
      // Slots go from the back, so each reads a value not yet moved.
      recent[3] = recent[3 - int(i >= 3)];
      recent[2] = recent[2 - int(i >= 2)];
      recent[1] = recent[1 - int(i >= 1)];
      recent[0] = isLast ? recent[0] : dist;
      prevDist = dist;
      prevLen = length;
      out = CopyInLoop(win, out, length, dist);
      continue;
    }
    if (sym == LZ_SYM_BLOCK_END) {
      store();
      const bool more = HandleBlockEnd();
      load();
      if (!more) break;
      continue;
    }
    // LZ_SYM_FILTER, the only symbol left.
    store();
    const bool more = ReadFilterLz();
    load();
    if (!more) break;
  }
  store();
  return true;
}

bool LzDecoder::ReadCodeTables() {
  if (Input.BytePos > DataEnd - LZ_TABLE_REFILL_MARGIN && !FillInput()) return STOP_INPUT_ENDED;
  Input.AlignToByte();
  const unsigned v = Input.Peek16();
  if ((v & 0x8000) != 0) {
    // A PPM block; its start bytes, this one included, belong to the PPM model.
    PpmMode = true;
    return Ppm.BeginBlock(PpmSource, EscapeCode);
  }
  PpmMode = false;
  LastLowBits = 0;
  LowBitsRepeat = 0;
  if ((v & 0x4000) == 0) memset(OldLengths, 0, sizeof OldLengths);
  Input.Skip(2);

  uint8_t bitLengths[LZ_BIT_LEN_SYMBOLS];
  for (int i = 0; i < LZ_BIT_LEN_SYMBOLS;) {
    const int n = int(Input.ReadBits(4));
    if (n < 15) {
      bitLengths[i++] = uint8_t(n);
      continue;
    }
    const int zeros = int(Input.ReadBits(4));
    if (zeros == 0) {
      bitLengths[i++] = 15;
    } else {
      for (int k = zeros + 2; k > 0 && i < LZ_BIT_LEN_SYMBOLS; k--) bitLengths[i++] = 0;
    }
  }
  BitLenTable.Build(bitLengths, LZ_BIT_LEN_SYMBOLS);

  // The lengths by a local bit position and 64-bit loads: at most 22 bits
  // per length, and the refill test before each keeps the position at most at
  // the end of the data, so a load ends inside the spare bytes.
  uint8_t lengths[LZ_TABLE_LENGTHS];
  const uint8_t* const buf = Input.Buffer;
  int pos = Input.BytePos * 8 + Input.BitPos;
  for (int i = 0; i < LZ_TABLE_LENGTHS;) {
    if ((pos >> 3) > DataEnd - LZ_LENGTH_REFILL_MARGIN) {
      Input.BytePos = pos >> 3;
      Input.BitPos = pos & 7;
      if (!FillInput()) return STOP_INPUT_ENDED;
      pos = Input.BytePos * 8 + Input.BitPos;
    }
    const uint64_t bits = LoadBE64(buf + (pos >> 3)) << (pos & 7);
    const uint32_t entry = BitLenTable.EntryFor(unsigned(bits >> 48));
    const int codeBits = int(entry & HUFF_SHIFT_MASK);
    const int code = int((entry >> HUFF_SYMBOL_SHIFT) & HUFF_SYMBOL_MASK);
    if (code < 16) {
      lengths[i] = uint8_t((code + OldLengths[i]) & 15);
      i++;
      pos += codeBits;
      continue;
    }
    const int runBits = code == 16 || code == 18 ? 3 : 7;
    const int field = int((bits << codeBits) >> (64 - runBits));
    pos += codeBits + runBits;
    const int run = (runBits == 3 ? 3 : 11) + field;
    // A repeat at index 0 has no previous length; it repeats a length of 0.
    const uint8_t value = code < 18 && i > 0 ? lengths[i - 1] : 0;
    for (int k = run; k > 0 && i < LZ_TABLE_LENGTHS; k--) lengths[i++] = value;
  }
  Input.BytePos = pos >> 3;
  Input.BitPos = pos & 7;
  HaveTables = true;
  if (Input.BytePos > DataEnd) return STOP_INPUT_ENDED;

  MainTable.Build(lengths, LZ_MAIN_SYMBOLS, INFO.Main);
  DistTable.Build(lengths + LZ_MAIN_SYMBOLS, LZ_DIST_SYMBOLS, INFO.Dist);
  LowDistTable.Build(lengths + LZ_MAIN_SYMBOLS + LZ_DIST_SYMBOLS, LZ_LOW_DIST_SYMBOLS);
  RepLenTable.Build(lengths + LZ_MAIN_SYMBOLS + LZ_DIST_SYMBOLS + LZ_LOW_DIST_SYMBOLS,
                    LZ_REP_LEN_SYMBOLS, INFO.RepLen);
  memcpy(OldLengths, lengths, sizeof OldLengths);
  return true;
}

bool LzDecoder::HandleBlockEnd() {
  const unsigned v = Input.Peek16();
  if ((v & 0x8000) != 0) {
    Input.Skip(1);
    HaveTables = false;
    return ReadCodeTables();
  }
  Input.Skip(2);
  HaveTables = (v & 0x4000) == 0;
  return STOP_AT_ENTRY_END;
}

void LzDecoder::CopyMatch(int length, int dist) {
  DecodePos = CopyInWindow(Window, DecodePos & LZ_WINDOW_MASK, length, dist) & LZ_WINDOW_MASK;
}

void LzDecoder::EmitRange(int start, int end) {
  start &= LZ_WINDOW_MASK;
  end &= LZ_WINDOW_MASK;
  if (end < start) {
    EmitBytes(Window + start, LZ_WINDOW_SIZE - start);
    EmitBytes(Window, end);
  } else {
    EmitBytes(Window + start, end - start);
  }
}

void LzDecoder::EmitBytes(const uint8_t* bytes, int n) {
  if (n <= 0 || Written >= DestSize) return;
  const int64_t room = DestSize - Written;
  Stream->WriteUnpacked(bytes, room < n ? int(room) : n);
  Written += n;
}

// ---------------------------------------------------------------------------
// The PPM branch.

// A PPM byte, or the escape byte and the sequence behind it: 0 new tables,
// 2 the end, 3 a filter record, 4 a match (three distance bytes and a length
// byte), 5 a run of the last byte; any other code stands for the escape byte
// itself. PPM matches leave the recent distances and the last match alone.
//
// Plain bytes come in runs, for as long as the symbol loop would come
// straight back here: more than LZ_FLUSH_FREE bytes free in the window
// before each byte, and no refill due (the loop's bit-position test).
bool LzDecoder::DecodePpmSymbol() {
  const int free = (FlushedPos - DecodePos - 1) & LZ_WINDOW_MASK;
  const int c = Ppm.DecodeRun(Window, LZ_WINDOW_MASK, DecodePos, free - LZ_FLUSH_FREE + 1,
                              EscapeCode, (DataEnd - LZ_REFILL_MARGIN + 1) * 8);
  if (c < 0) return STOP_CORRUPT;
  if (c != EscapeCode) return true;
  switch (Ppm.DecodeByte()) {
    // Two stops share one return: split, they change the code of this
    // switch, which every PPM escape runs.
    case -1:  // the model failed: STOP_CORRUPT
    case 2:   // the entry ends: STOP_AT_ENTRY_END
      return false;
    case 0:
      return ReadCodeTables();
    case 3:
      return ReadFilterPpm();
    case 4: {
      int dist = 0;
      for (int i = 0; i < 3; i++) {
        const int b = Ppm.DecodeByte();
        if (b < 0) return STOP_CORRUPT;
        dist = (dist << 8) | b;
      }
      const int length = Ppm.DecodeByte();
      if (length < 0) return STOP_CORRUPT;
      CopyMatch(length + 32, dist + 2);
      return true;
    }
    case 5: {
      const int length = Ppm.DecodeByte();
      if (length < 0) return STOP_CORRUPT;
      CopyMatch(length + 4, 1);
      return true;
    }
    default:
      Window[DecodePos++] = uint8_t(EscapeCode);
      return true;
  }
}
