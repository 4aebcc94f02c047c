// PpmInput: the byte source of the range decoder and of the PPM block start.
//
// Bytes come from the LZ decoder's input buffer: before each byte, when the
// position is past RANGE_REFILL_AFTER, the owner's refill runs (its result is
// ignored: past the end of the data the buffer simply delivers what it
// holds). A position driven to the end of the buffer by corrupt data stays
// there and reads zero.
#pragma once

#include <stdint.h>

#include "decode/bit_reader.h"

// The input is refilled before a byte when the position is beyond this.
enum { RANGE_REFILL_AFTER = 32738 };

struct PpmInput {
  BitReader* Reader = nullptr;
  bool (*Refill)(void* owner) = nullptr;
  void* Owner = nullptr;
  // Set by every refill; a caller that holds positions computed before one
  // clears it and looks.
  bool Refilled = false;

  uint8_t NextByte() {
    BitReader& in = *Reader;
    if (in.BytePos > RANGE_REFILL_AFTER && Refill) {
      Refill(Owner);
      Refilled = true;
    }
    if (unsigned(in.BytePos) >= unsigned(BR_BUFFER_SIZE)) {
      in.BytePos = BR_BUFFER_SIZE;
      return 0;
    }
    return in.Buffer[in.BytePos++];
  }
};
