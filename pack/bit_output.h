// BitOutput: bit fields appended most significant bit first.
//
// The decoder reads its input as one bit string taken from the top bit of
// each byte down, so a field of n bits goes out with its highest bit first
// and the stream's first bit is the top bit of its first byte. Bits collect
// in a 64-bit accumulator, left-aligned below `Used` free bits, and go out a
// whole byte at a time; a field is at most 32 bits, and at most 7 bits wait
// between calls, so one Put never overflows the accumulator.
//
// Output is appended to a caller's vector, which the caller may drain (copy
// out and clear) between calls: the writer only ever appends whole bytes.
// AlignToByte pads the partial byte with zero bits, which is how an entry's
// packed data ends and how a code table starts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

class BitOutput {
 public:
  explicit BitOutput(std::vector<uint8_t>* out = nullptr) : Out(out) {}

  void SetOutput(std::vector<uint8_t>* out) { Out = out; }

  // The low `bits` bits of value, 0 <= bits <= 32, most significant first.
  void Put(uint32_t value, int bits) {
    if (bits == 0) return;
    const uint64_t field = uint64_t(value) & ((uint64_t(1) << bits) - 1);
    Acc |= field << (64 - Pending - bits);
    Pending += bits;
    Total += uint64_t(bits);
    while (Pending >= 8) {
      Out->push_back(uint8_t(Acc >> 56));
      Acc <<= 8;
      Pending -= 8;
    }
  }

  // Zero bits up to the next byte boundary.
  void AlignToByte() {
    if (Pending != 0) Put(0, 8 - Pending);
  }

  bool Aligned() const { return Pending == 0; }
  // Bits written since construction or the last ResetCount.
  uint64_t BitCount() const { return Total; }
  void ResetCount() { Total = uint64_t(Pending); }

 private:
  std::vector<uint8_t>* Out;
  uint64_t Acc = 0;
  int Pending = 0;  // bits in Acc not yet written, 0..7 between calls
  uint64_t Total = 0;
};
