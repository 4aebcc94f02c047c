// LzDecoder on damaged input: truncated streams, garbage after a valid table,
// flipped bits and plain noise. Decoding must end without touching memory
// outside its buffers (the sanitizer build runs these), never deliver more
// than DestSize bytes, and a stream cut short must not give the full output.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "lz_test_harness.h"

namespace {

// A valid entry of mixed symbols, about 20 KB packed.
LzScript MixedScript(unsigned seed) {
  std::mt19937 rng(seed);
  LzScript s;
  s.Tables(LzStreamWriter::FlatLengths());
  for (int i = 0; i < 300; i++) s.Literal(int(rng() % 256));
  for (int i = 0; i < 12000; i++) {
    const int have = int(s.Expect.size());
    switch (rng() % 6) {
      case 0:
      case 1:
        s.Literal(int(rng() % 256));
        break;
      case 2: {
        const int dist = 1 + int(rng() % unsigned(have < 60000 ? have : 60000));
        s.Match(3 + (dist >= 0x2000) + int(rng() % 60), dist);
        break;
      }
      case 3:
        s.Short(1 + int(rng() % 256));
        break;
      case 4:
        if (s.Recent[3] != 0) s.Rep(int(rng() % 4), 2 + int(rng() % 30));
        break;
      default:
        if (rng() % 200 == 0) s.NewTables(LzStreamWriter::FlatLengths(), true);
        break;
    }
  }
  return s;
}

void ExpectBounded(const LzResult& r, int64_t destSize, const char* what, size_t at) {
  ASSERT_LE(int64_t(r.Bytes.size()), destSize) << what << " " << at;
  ASSERT_LE(r.UnpackedWritten, destSize) << what << " " << at;
}

TEST(LzCorrupt, TruncatedStreamsEndEarly) {
  LzScript s = MixedScript(7);
  const LzEntry whole = s.EndEntry(false, false);
  ASSERT_GT(whole.Packed.size(), 10000u);
  LzRunner runner;
  for (size_t cut = 0; cut < whole.Packed.size(); cut += cut + 64 < whole.Packed.size() ? 211 : 1) {
    LzEntry entry = whole;
    entry.Packed.resize(cut);
    const LzResult r = runner.Decode(entry);
    ExpectBounded(r, entry.DestSize, "cut at", cut);
    if (cut + 64 < whole.Packed.size()) {
      EXPECT_FALSE(r.Bytes == s.Expect) << "cut at " << cut;
    }
  }
  // The same decoder still decodes the whole stream afterwards.
  EXPECT_TRUE(runner.Decode(whole).Bytes == s.Expect);
}

TEST(LzCorrupt, RandomBytesAfterAValidTable) {
  for (unsigned seed = 1; seed <= 40; seed++) {
    std::mt19937 rng(seed);
    LzStreamWriter w;
    std::vector<uint8_t> lengths = LzStreamWriter::FlatLengths();
    if (seed % 2) {  // a sparse table: many symbols absent, some long codes
      for (auto& l : lengths) l = rng() % 3 == 0 ? 0 : uint8_t(1 + rng() % 15);
    }
    w.Tables(lengths, false, seed % 3 == 0);
    LzEntry entry;
    entry.Packed = w.TakeEntry();
    const size_t noise = 1 + rng() % 60000;
    for (size_t i = 0; i < noise; i++) entry.Packed.push_back(uint8_t(rng()));
    entry.DestSize = 1 + int64_t(rng() % (6u << 20));
    LzRunner runner;
    ExpectBounded(runner.Decode(entry), entry.DestSize, "seed", seed);
  }
}

TEST(LzCorrupt, FlippedBitsInAValidStream) {
  LzScript s = MixedScript(11);
  const LzEntry whole = s.EndEntry(false, false);
  std::mt19937 rng(99);
  LzRunner runner;
  for (int round = 0; round < 60; round++) {
    LzEntry entry = whole;
    const int flips = 1 + int(rng() % 8);
    for (int f = 0; f < flips; f++)
      entry.Packed[rng() % entry.Packed.size()] ^= uint8_t(1u << (rng() % 8));
    ExpectBounded(runner.Decode(entry), entry.DestSize, "round", size_t(round));
  }
}

TEST(LzCorrupt, NoiseAsASolidRun) {
  // Garbage tables and symbols carried from entry to entry.
  std::mt19937 rng(5);
  LzRunner runner;
  for (int e = 0; e < 60; e++) {
    LzEntry entry;
    entry.Packed.resize(rng() % 9000);
    for (auto& b : entry.Packed) b = uint8_t(rng());
    if (!entry.Packed.empty() && e % 2) entry.Packed[0] &= 0x7F;  // an LZ table header
    entry.DestSize = int64_t(rng() % 300000);
    entry.Solid = e % 5 != 0;
    ExpectBounded(runner.Decode(entry), entry.DestSize, "entry", size_t(e));
  }
}

}  // namespace
