// PpmModel: the context model of PPM blocks.
//
// The model predicts each byte from the longest context seen before, up to
// OrderLimit bytes: a context lists the characters that followed it, with
// 8-bit weights and a share for the escape. A character not in the list is
// coded as an escape and the next shorter (parent) context is tried with the
// characters already ruled out masked; a context with a single character has
// its own adaptive binary model (BinProb) and contexts reached after masking
// take their escape estimate from SEE cells. After each byte the contexts that
// missed it learn it (Learn), and the successors of the longest context are
// built lazily from the text kept in the arena (BuildChain).
//
// Records live in the PpmArena as packed little-endian bytes:
//   PpmState   6 bytes: Char, Weight, Link (32-bit: a context, or a text
//              position when it does not lie above TextPos, or 0)
//   PpmContext 12 bytes: CharCount (16), WeightSum (16) and StateList (32) -
//              or, with one character, the LoneState in those 6 bytes -
//              then Parent (32)
// Record sizes, field positions and the arena's accounting are part of the
// format: the model restarts when memory runs out, and must do so on the very
// character on which the encoder did.
//
// One implementation serves both directions. CodeSymbol (ppm_model.inl) is a
// template over the coder: the range decoder picks symbols by the coded
// count, the range encoder (pack/) by the character it is asked to code;
// every update rule is shared. DecodeByte is CodeSymbol with the decoder.
//
// Corrupt input cannot make the model read outside its arena: the current
// context is checked before every symbol and on every escape, searches are
// bounded by the context's size, and the rare paths that depend on the model
// being consistent (which only a corrupt stream breaks) fail or restart.
#pragma once

#include <stdint.h>
#include <string.h>

#include "decode/ppm_arena.h"
#include "decode/range_decoder.h"

enum {
  PPM_MAX_ORDER = 64,
  PPM_MAX_WEIGHT = 124,
  PPM_BIN_SCALE = 1 << 14,
  PPM_SEE_ROWS = 25,
  PPM_SEE_COLS = 16,
  PPM_RUN_PAUSED = 256,
};

struct SeeCell {
  uint16_t Sum;
  uint8_t Shift;
  uint8_t Left;

  // The escape estimate; takes it out of the sum.
  uint32_t Mean() {
    const uint32_t r = uint32_t(Sum >> Shift);
    Sum = uint16_t(Sum - r);
    return r ? r : 1;
  }
  void Hit() {
    if (Shift < 7 && --Left == 0) {
      Sum = uint16_t(Sum * 2);
      Left = uint8_t(3 << Shift);
      Shift++;
    }
  }
};

class PpmModel {
 public:
  PpmModel();
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  // Reads a PPM block start (flags byte, memory byte when bit 5 is set, new
  // escape byte when bit 6 is set) and begins the range decoder. False when
  // the block cannot be decoded: a continuation with no model, or order 1.
  bool BeginBlock(PpmInput& source, int& escapeCode);
  // The next byte, or -1 when the data do not fit the model.
  int DecodeByte() { return CodeSymbol(Decoder); }
  // Decodes bytes into the ring `window` (mask + 1 bytes) at `pos`, which
  // moves on, for as long as the caller would ask byte by byte: at most
  // `count` bytes, and only while the input's bit position stays below
  // `stopBit` (with no refill in between, which moves the input). Returns
  // the byte that stopped it (the caller's escape byte `escape`, which is
  // not stored), -1 when the data do not fit the model, or PPM_RUN_PAUSED
  // when the count or the input position ended the run.
  int DecodeRun(uint8_t* window, uint32_t mask, int& pos, int count, int escape, int stopBit);

  // Opens the arena and starts a fresh model of order k (2..64).
  void Start(int megabytes, int order);
  // Whether a model is in place to continue from.
  bool Ready() const { return Arena.Size() != 0 && Current != 0; }
  void Release() {
    Arena.Release();
    Current = Deepest = Found = 0;
  }

  // Codes one symbol in either direction; see ppm_model.inl.
  template <class Coder>
  int CodeSymbol(Coder& coder);

  // Order of the block start's field (F & 0x1F): 1..16, then 19, 22, .., 64.
  static int OrderOfField(int field) {
    int order = (field & 0x1F) + 1;
    if (order > 16) order = 16 + (order - 16) * 3;
    return order;
  }

  // Counters for tests and benchmarks: model restarts (set-up included) and
  // halvings. They change nothing the format depends on.
  uint32_t RestartCount = 0;
  uint32_t HalveCount = 0;

  SeeCell See[PPM_SEE_ROWS][PPM_SEE_COLS];
  SeeCell SeeDummy;
  uint32_t Current = 0;
  uint32_t Deepest = 0;
  uint32_t Found = 0;
  int MaskedCount = 0;
  int TwoStateEscape = 0;
  int OrderDrop = 0;
  int OrderLimit = 0;
  int32_t RunScore = 0;
  int32_t RunStart = 0;
  // 0xFF for a character still open, 0 for one ruled out by an escape of
  // this symbol: a weight ANDed with it counts only when open. Filled again
  // when a symbol is found after escapes, and by a restart.
  uint8_t Open[256];
  uint8_t SeeRowOf[256];
  uint8_t BinColOf[256];
  uint8_t HighFlag[256];
  uint8_t LastHit = 0;
  uint8_t LastHigh = 0;
  uint16_t BinProb[128][64];
  RangeDecoder Decoder;
  PpmArena Arena;

 private:
  // CodeSymbol's body, inlined into it and into DecodeRun's loop.
  template <class Coder>
  int CodeSymbolInline(Coder& coder);
  void Setup(int order);
  void Restart();
  void Halve();
  void Learn();
  uint32_t BuildChain(bool skip, uint32_t parentState);

  template <class Coder>
  void BinaryStep(Coder& coder, uint8_t* ctx);
  template <class Coder>
  bool FirstChoiceStep(Coder& coder, uint8_t* ctx);
  template <class Coder>
  bool MaskedStep(Coder& coder, uint8_t* ctx);

  // A reference the model may use as a context: above the text, inside.
  bool IsContext(uint32_t ref) const { return ref > Arena.TextPos && ref <= Arena.HeapLast; }
  // The state of `ch` in context `ctx` (its LoneState with one state); 0 when
  // it is missing, which only a corrupt model allows.
  uint32_t FindState(uint32_t ctx, int ch) const;

  uint8_t* Mem() const { return Arena.Memory(); }
};

// Record access: little-endian fields at fixed offsets.
inline uint32_t PpmLoad16(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
inline void PpmStore16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline uint32_t PpmLoad32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}
inline void PpmStore32(uint8_t* p, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  memcpy(p, &v, 4);
}

enum {
  // PpmContext fields.
  CTX_CHAR_COUNT = 0,
  CTX_WEIGHT_SUM = 2,
  CTX_STATE_LIST = 4,
  CTX_LONE_STATE = 2,
  CTX_PARENT = 8,
  // PpmState fields.
  STATE_SIZE = 6,
  STATE_CHAR = 0,
  STATE_WEIGHT = 1,
  STATE_LINK = 2,
};
