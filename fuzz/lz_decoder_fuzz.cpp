// Fuzz target: arbitrary bytes as the packed data of a run of entries.
//
// Input layout: byte 0 holds the number of entries (low 2 bits + 1) and one
// solid flag per entry after the first (bits 2-4). Each entry then takes a
// 2-byte little-endian packed size (cut to what is left) and a 2-byte unpacked
// size in units of 16 bytes; the last entry takes all remaining bytes. One
// decoder decodes them in order through PackedStream memory input, as the
// extractor does for a solid run; the memory output must never take more
// than the unpacked size (filtered output is written whole and counts past it).
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "decode/lz_decoder.h"
#include "decode/packed_stream.h"
#include "support/block_pool.h"
#include "support/fuzz_limits.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetFuzzLimits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int entries = 1 + (data[0] & 3);
  const int solidBits = data[0] >> 2;
  size_t pos = 1;

  PackedStream stream;
  LzDecoder decoder(&stream);
  decoder.Init();
  // One block for every entry's output, placed at its end, so that the
  // sentinel is the block's last byte and anything past it meets the
  // sanitizer's guard zone; the bytes before an entry's output are never
  // read.
  static std::vector<uint8_t> outBlock(size_t(0xFFFF) * 16 + 1);
  for (int e = 0; e < entries && pos <= size; e++) {
    size_t packed = size - pos;
    int64_t unpacked = 1 << 16;
    if (e + 1 < entries && size - pos >= 4) {
      packed = size_t(data[pos]) | size_t(data[pos + 1]) << 8;
      unpacked = (int64_t(data[pos + 2]) | int64_t(data[pos + 3]) << 8) * 16;
      pos += 4;
      if (packed > size - pos) packed = size - pos;
    }
    stream.Reset();
    stream.SetMemoryInput(data + pos, int64_t(packed));
    uint8_t* const out = outBlock.data() + outBlock.size() - size_t(unpacked) - 1;
    out[unpacked] = 0;
    stream.SetMemoryOutput(out, uint32_t(unpacked));
    decoder.DestSize = unpacked;
    const bool solid = e > 0 && ((solidBits >> (e - 1)) & 1) != 0;
    decoder.DecodeEntry(29, solid);
    // Filtered output is written whole, so the count may pass the unpacked
    // size; the memory output never takes more than its room, and the
    // sentinel byte behind it stays untouched.
    if (out[size_t(unpacked)] != 0) abort();
    pos += packed;
  }
  return 0;
}
