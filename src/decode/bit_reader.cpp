// BitReader allocation and the variable-length number code.
//
// The number code spends two selector bits on the form of the value that
// follows: a 4-bit value (00), an 8-bit value (01 with the next four bits not
// all zero), a small negative value (01 0000, then 8 bits: -256..-1), a 16-bit
// value (10) or a 32-bit value (11, high half first). Small numbers, the common
// case in filter records, thus cost 6 or 10 bits.
#include "decode/bit_reader.h"

#include <stdlib.h>

#include "base/error_state.h"

BitReader::BitReader() {
  Buffer = static_cast<uint8_t*>(calloc(1, BR_BUFFER_SIZE + BR_SPARE_BYTES));
  if (Buffer == nullptr) ErrState.OutOfMemory();
}

BitReader::~BitReader() {
  free(Buffer);
}

uint32_t BitReader::ReadNumber() {
  const unsigned v = Peek16();
  switch (v >> 14) {
    case 0:
      Skip(6);
      return (v >> 10) & 15;
    case 1:
      if ((v & 0x3C00) != 0) {
        Skip(10);
        return (v >> 6) & 0xFF;
      }
      Skip(14);
      return 0xFFFFFF00u | ((v >> 2) & 0xFF);
    case 2: {
      Skip(2);
      const uint32_t value = Peek16();
      Skip(16);
      return value;
    }
    default: {
      Skip(2);
      const uint32_t high = Peek16();
      Skip(16);
      const uint32_t low = Peek16();
      Skip(16);
      return (high << 16) | low;
    }
  }
}
