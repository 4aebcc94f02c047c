// PPM test harness: a byte source over memory with the LZ decoder's refill
// rule, and a reader of PPM symbols that interprets the escape sequences the
// way the LZ decoder's PPM branch does, into a plain output array. The model
// tests use it without an LzDecoder; the LzDecoder tests check the real
// branch against it.
#pragma once

#include <stdint.h>
#include <string.h>

#include <vector>

#include "decode/bit_reader.h"
#include "decode/ppm_model.h"
#include "decode/range_decoder.h"

class PpmMemoryInput {
 public:
  explicit PpmMemoryInput(const std::vector<uint8_t>& data) : Data(data) {
    Input.Reader = &Reader;
    Input.Refill = &PpmMemoryInput::Fill;
    Input.Owner = this;
    Fill(this);
  }

  // The LZ decoder's refill: move the unread bytes to the front once more
  // than 16 KiB are consumed, then append what is left (multiples of 16).
  static bool Fill(void* owner) {
    PpmMemoryInput& in = *static_cast<PpmMemoryInput*>(owner);
    const int left = in.DataEnd - in.Reader.BytePos;
    if (left < 0) return false;
    if (in.Reader.BytePos > 0x4000) {
      if (left > 0) memmove(in.Reader.Buffer, in.Reader.Buffer + in.Reader.BytePos, size_t(left));
      in.Reader.BytePos = 0;
      in.DataEnd = left;
    }
    size_t want = size_t((BR_BUFFER_SIZE - in.DataEnd) & ~15);
    if (want > in.Data.size() - in.Fed) want = in.Data.size() - in.Fed;
    memcpy(in.Reader.Buffer + in.DataEnd, in.Data.data() + in.Fed, want);
    in.Fed += want;
    in.DataEnd += int(want);
    return true;
  }

  // Bytes of the data consumed so far.
  size_t Consumed() const { return Fed - size_t(DataEnd - Reader.BytePos); }

  std::vector<uint8_t> Data;
  size_t Fed = 0;
  int DataEnd = 0;
  BitReader Reader;
  PpmInput Input;
};

struct PpmStreamResult {
  std::vector<uint8_t> Bytes;
  int End = -1;  // the code after the escape that ended the block, or -1
};

// Decodes symbols up to an escape 0 or 2 (or -1), appending to `out`.
inline int DecodePpmSymbols(PpmModel& model, int escape, std::vector<uint8_t>& out,
                            size_t limit = size_t(1) << 30) {
  while (out.size() < limit) {
    const int c = model.DecodeByte();
    if (c < 0) return -1;
    if (c != escape) {
      out.push_back(uint8_t(c));
      continue;
    }
    const int k = model.DecodeByte();
    if (k == 0 || k == 2 || k < 0) return k;
    if (k == 4) {
      int v[4];
      for (int& x : v) {
        x = model.DecodeByte();
        if (x < 0) return -1;
      }
      const size_t dist = size_t((v[0] << 16) | (v[1] << 8) | v[2]) + 2;
      const int len = v[3] + 32;
      if (dist > out.size()) return -1;
      for (int i = 0; i < len; i++) out.push_back(out[out.size() - dist]);
    } else if (k == 5) {
      const int n = model.DecodeByte();
      if (n < 0 || out.empty()) return -1;
      for (int i = 0; i < n + 4; i++) out.push_back(out.back());
    } else if (k == 3) {
      return 3;  // the filter reader takes over; the tests stop here
    } else {
      out.push_back(uint8_t(escape));
    }
  }
  return -1;
}
