// One LZ decoder and its packed stream working from memory, held for a run of
// entries as the extractor holds them, so that solid entries continue the
// window and the tables of the ones before.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "decode/lz_decoder.h"
#include "decode/packed_stream.h"

namespace voktest {

struct MemoryLzDecoder {
  MemoryLzDecoder() : Lz(&Stream) { Lz.Init(); }
  // Decodes one entry of `size` bytes packed by method 2.9; a short result
  // means the stream ended early.
  std::vector<uint8_t> Decode(const std::vector<uint8_t>& packed, size_t size, bool solid) {
    Stream.Reset();
    Stream.SetMemoryInput(packed.data(), int64_t(packed.size()));
    std::vector<uint8_t> out(size + 1);
    Stream.SetMemoryOutput(out.data(), uint32_t(size));
    Lz.DestSize = int64_t(size);
    Lz.DecodeEntry(29, solid);
    out.resize(size_t(Stream.MemoryOut - out.data()));
    return out;
  }
  PackedStream Stream;
  LzDecoder Lz;
};

}  // namespace voktest
