// BitReader: a bit string read most significant bit first from a byte buffer.
//
// The position is a byte index (`BytePos`) and the bits of that byte already
// consumed (`BitPos`, 0..7). Bit 7 of Buffer[BytePos] is the first bit still
// to come; the string continues into the following bytes.
//
// The buffer holds BR_BUFFER_SIZE bytes of data and BR_SPARE_BYTES behind
// them. The LZ decoder refills it (LzDecoder::FillInput) and keeps its own
// count of valid bytes; its symbol loop reads the buffer directly on a 64-bit
// word and uses this class for the code tables and the PPM input. The filter
// records and byte-code are read by FilterBitReader (filter_machine.h), a
// BitReader over a private copy. Peeks read a few bytes beyond the position,
// so near the end of the data they see bytes that were never delivered: their
// content is free, but the reads must stay inside the allocation. The spare
// bytes give the LZ decoder's 64-bit loads room (see LzDecoder), and Peek16
// clamps the position to the buffer so that a reader driven past its data
// keeps reading spare bytes instead of leaving the allocation.
#pragma once

#include <stdint.h>

enum {
  // Data bytes of a reader's buffer.
  BR_BUFFER_SIZE = 0x8000,
  // Bytes behind the data. The LZ decoder's hot loop starts a symbol with the
  // position at most at the end of the data and loads 8 bytes at most 8 bytes
  // further on (one symbol consumes at most 64 bits); the table reader reads
  // its 20 code-length codes (at most 160 bits) after one refill test. 64
  // covers both with room to spare.
  BR_SPARE_BYTES = 64,
};

class BitReader {
 public:
  // Allocates the buffer (zeroed); no memory ends the program.
  BitReader();
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  // The next 16 bits without consuming them. A position beyond the buffer
  // reads the spare bytes behind it.
  unsigned Peek16() const {
    unsigned pos = unsigned(BytePos);
    if (pos > unsigned(BR_BUFFER_SIZE)) pos = BR_BUFFER_SIZE;
    const uint32_t three =
        (uint32_t(Buffer[pos]) << 16) | (uint32_t(Buffer[pos + 1]) << 8) | Buffer[pos + 2];
    return (three >> (8 - BitPos)) & 0xFFFF;
  }

  void Skip(int n) {
    BitPos += n;
    BytePos += BitPos >> 3;
    BitPos &= 7;
  }

  void AlignToByte() { Skip((8 - BitPos) & 7); }

  // An n-bit field, 0 <= n <= 16.
  unsigned ReadBits(int n) {
    const unsigned v = Peek16() >> (16 - n);
    Skip(n);
    return v;
  }

  int BytePos = 0;
  int BitPos = 0;
  uint8_t* Buffer = nullptr;  // BR_BUFFER_SIZE + BR_SPARE_BYTES bytes, owned
};
