// A match that wraps the decoder's 4 MiB window, coded where the symbol loop
// takes its careful path (the last 260 bytes before the window's end), must
// not leave the loop's fast bound in place for the positions after the wrap:
// the flush that fell due there was skipped until the next input refill, and
// the window's new bytes overwrote output not yet written (valid archives of
// well compressible data beyond 8 MiB failed their CRC, a window missing).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decode/lz_decoder.h"
#include "decode/packed_stream.h"
#include "pack/lz_encoder.h"

namespace {

TEST(LzWindowWrap, AMatchAcrossTheWindowEndKeepsTheFlushes) {
  const int window = 1 << 22;
  std::mt19937 rng(31);
  // Random bytes for two rounds of the window, so that the second round's
  // flush falls 259 bytes before the first one's, below the fast bound at
  // the window's end; then zeros, which end the second round with a match
  // of 259 bytes that wraps the window from the careful stretch, and go on
  // for a round as long matches of few bits under one set of tables (no
  // block end, no input refill to reset the bound before the flush falls
  // due); random bytes after them keep the input buffer full meanwhile.
  std::vector<uint8_t> data;
  for (int i = 0; i < 2 * window - 300; i++) data.push_back(uint8_t(rng()));
  LzEncoder enc(1);
  std::vector<uint8_t> packed;
  enc.BeginEntry(false, &packed);
  enc.Encode(data.data(), data.size());
  LzEncoderTestHooks::NewTables(enc);
  const size_t zeros = data.size();
  data.resize(data.size() + window + 300000, 0);
  for (int i = 0; i < 200000; i++) data.push_back(uint8_t(rng()));
  enc.Encode(data.data() + zeros, data.size() - zeros);
  enc.Finish();

  PackedStream stream;
  LzDecoder lz(&stream);
  lz.Init();
  stream.SetMemoryInput(packed.data(), int64_t(packed.size()));
  std::vector<uint8_t> back(data.size() + 1);
  stream.SetMemoryOutput(back.data(), uint32_t(data.size()));
  lz.DestSize = int64_t(data.size());
  lz.DecodeEntry(29, false);
  back.resize(size_t(stream.MemoryOut - back.data()));
  ASSERT_EQ(back.size(), data.size());
  size_t first = 0;
  while (first < data.size() && back[first] == data[first]) first++;
  EXPECT_EQ(first, data.size()) << "first wrong byte";
}

}  // namespace
