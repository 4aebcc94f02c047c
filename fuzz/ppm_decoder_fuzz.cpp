// Fuzz target: PPM blocks as the packed data of a run of entries.
//
// Input layout: byte 0 holds the number of entries (low 2 bits + 1); every
// entry after the first is solid, so the model, its arena and the escape byte
// carry over. The rest is cut into that many equal parts, each the packed
// data of one entry. The first byte of each part is made a PPM block start
// (bit 7), and when it asks for a new model its memory byte is kept to 1-4 MB
// so that runs stay fast; everything else is left as the fuzzer made it. The
// unpacked size is 32 KiB per entry: the instrumented model decodes a few
// MB/s, and four solid entries still fill a 1 MB model and restart it. The
// memory output must never take more than that; filtered output is written
// whole, so the count may pass it, and a sentinel byte behind the output
// shows whether any byte landed past it.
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
  if (size < 2) return 0;
  const size_t entries = 1 + (data[0] & 3);
  const size_t part = (size - 1) / entries;
  if (part == 0) return 0;

  PackedStream stream;
  LzDecoder decoder(&stream);
  decoder.Init();
  const int64_t unpacked = 1 << 15;
  std::vector<uint8_t> out(size_t(unpacked) + 1);
  for (size_t e = 0; e < entries; e++) {
    std::vector<uint8_t> packed(data + 1 + e * part, data + 1 + (e + 1) * part);
    packed[0] |= 0x80;
    if ((packed[0] & 0x20) && packed.size() > 1) packed[1] &= 3;
    stream.Reset();
    stream.SetMemoryInput(packed.data(), int64_t(packed.size()));
    stream.SetMemoryOutput(out.data(), uint32_t(unpacked));
    decoder.DestSize = unpacked;
    out[size_t(unpacked)] = 0;
    decoder.DecodeEntry(29, e > 0);
    if (out[size_t(unpacked)] != 0) abort();
  }
  return 0;
}
