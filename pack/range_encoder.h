// RangeEncoder: the exact inverse of the module's RangeDecoder.
//
// Same interval arithmetic, same normalisation (a byte leaves whenever the
// decoder takes one in), and a flush of the four bytes of Low, so that the
// decoder, which begins by reading four bytes, ends having consumed exactly
// the bytes written here: what follows the flush (LZ tables, the next block)
// is where the decoder's input position stands.
//
// It offers the coder operations the shared model needs (see
// decode/ppm_model.inl): SetTotal, SetShift, Measure, Picks, PicksFirst,
// Narrow, Normalize. It
// picks a symbol by `Target`, the character being coded.
#pragma once

#include <stdint.h>

#include <vector>

#include "decode/range_decoder.h"

class RangeEncoder {
 public:
  explicit RangeEncoder(std::vector<uint8_t>* out) : Out(out) {}

  void Begin() {
    Low = 0;
    Range = 0xFFFFFFFF;
  }
  void SetTotal(uint32_t total) {
    Total = total;
    Range /= total;
  }
  void SetShift(int shift) { Range >>= shift; }
  void Measure() {}
  bool Beyond(uint32_t /*total*/) const { return false; }
  // Unknown until the walk over the states has looked for the character.
  bool EscapesAt(uint32_t /*cumHigh*/) const { return false; }
  bool Broken() const { return false; }
  bool Picks(uint32_t /*cumHigh*/, int ch) const { return ch == Target; }
  bool PicksFirst(uint32_t /*cumHigh*/, int ch) const { return ch == Target; }
  void Narrow() {
    Low += Range * CumLow;
    Range *= CumHigh - CumLow;
  }
  void Normalize() {
    for (;;) {
      if ((Low ^ (Low + Range)) >= RANGE_TOP) {
        if (Range >= RANGE_BOTTOM) return;
        Range = (0u - Low) & (RANGE_BOTTOM - 1);
      }
      Out->push_back(uint8_t(Low >> 24));
      Range <<= 8;
      Low <<= 8;
    }
  }
  // The last four bytes; the decoder's position then stands right behind.
  void Flush() {
    for (int i = 0; i < 4; i++) {
      Out->push_back(uint8_t(Low >> 24));
      Low <<= 8;
    }
  }

  uint32_t Low = 0;
  uint32_t Range = 0xFFFFFFFF;
  uint32_t CumLow = 0;
  uint32_t CumHigh = 0;
  uint32_t Total = 0;
  int Target = 0;
  std::vector<uint8_t>* Out;
};
