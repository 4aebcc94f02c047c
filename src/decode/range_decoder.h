// RangeDecoder: the carry-less range decoder of PPM blocks.
//
// The coder keeps the interval [Low, Low + Range) of 32-bit arithmetic and a
// window `Code` on the coded number. A symbol is identified in two halves:
// SetTotal/SetShift scale the range to the symbol's total, Measure computes
// where Code falls (`Count`), the model picks the symbol whose cumulative interval
// [CumLow, CumHigh) holds that count, and Narrow shrinks the range to it.
// Normalize shifts bytes in while the top byte of the interval is settled,
// or, when the range has become small without the top byte settling, cuts
// the range at the next 2^15 boundary (no carry ever propagates, so the
// encoder never has to revise a byte it wrote).
//
// The encoder (pack/range_encoder.h) offers the same five operations with
// the same arithmetic, so the model's coding steps are one template used in
// both directions: Picks asks "is this the symbol?" - by count here, by
// character there.
//
// Bytes come from the LZ decoder's input buffer through PpmInput
// (ppm_input.h).
#pragma once

#include <stdint.h>

#include "decode/ppm_input.h"

enum {
  RANGE_TOP = 1 << 24,
  RANGE_BOTTOM = 1 << 15,
};

class RangeDecoder {
 public:
  void Begin(PpmInput* source) {
    Source = source;
    Low = Code = 0;
    Range = 0xFFFFFFFF;
    for (int i = 0; i < 4; i++) Code = (Code << 8) | Source->NextByte();
  }

  // Scaling the range and finding the count are separate steps, so that a
  // symbol tested first (a one-state context, the first state of a list) is
  // decided by a multiplication instead of the count's division.
  void SetTotal(uint32_t total) {
    Total = total;
    Range /= total;
  }
  void SetShift(int shift) { Range >>= shift; }
  void Measure() { Count = Range ? (Code - Low) / Range : 0xFFFFFFFF; }
  // Whether the count (measured or not) lies below cumHigh: floor(x / r) <
  // c exactly when x < c * r. The caller keeps cumHigh within the total, so
  // the product stays below the range before scaling and fits in 32 bits.
  bool PicksFirst(uint32_t cumHigh, int /*ch*/) const { return Code - Low < cumHigh * Range; }
  // Between symbols the range is at least RANGE_BOTTOM; anything else means
  // the coder was left in the middle of a symbol by corrupt data.
  bool Broken() const { return Range < RANGE_BOTTOM; }
  // The count lies outside the total: the data do not fit the model.
  bool Beyond(uint32_t total) const { return Count >= total; }
  // The count lies at or beyond cumHigh: none of the symbols below it.
  bool EscapesAt(uint32_t cumHigh) const { return Count >= cumHigh; }
  // The symbol whose interval ends at cumHigh (and starts at or below the
  // count, which the caller's walk in increasing order guarantees).
  bool Picks(uint32_t cumHigh, int /*ch*/) const { return Count < cumHigh; }

  void Narrow() {
    Low += Range * CumLow;
    Range *= CumHigh - CumLow;
  }
  void Normalize() {
    // Most symbols need no byte: that test comes first, ahead of the loop
    // that may refill the input (and needs the registers saved for it).
    if ((Low ^ (Low + Range)) >= RANGE_TOP && Range >= RANGE_BOTTOM) return;
    for (;;) {
      if ((Low ^ (Low + Range)) >= RANGE_TOP) {
        if (Range >= RANGE_BOTTOM) return;
        Range = (0u - Low) & (RANGE_BOTTOM - 1);
      }
      Code = (Code << 8) | Source->NextByte();
      Range <<= 8;
      Low <<= 8;
    }
  }

  uint32_t Low = 0;
  uint32_t Code = 0;
  uint32_t Range = 0;
  uint32_t CumLow = 0;
  uint32_t CumHigh = 0;
  uint32_t Total = 0;
  uint32_t Count = 0;
  PpmInput* Source = nullptr;
};
