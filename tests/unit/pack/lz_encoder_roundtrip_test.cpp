// The packer's LzEncoder through this decoder, on the decoder's side of the
// contract: the same output whether the packed bytes arrive in one block or
// in short reads, the DestSize cut on real streams, and a 259-byte match that
// ends right at the flush border of the window.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "unit/decode/lz_test_harness.h"
#include "pack/lz_encoder.h"
#include "support/sample_data.h"

namespace {

std::vector<uint8_t> Pack(int level, const std::vector<uint8_t>& data) {
  LzEncoder encoder(level);
  std::vector<uint8_t> out;
  encoder.BeginEntry(false, &out);
  encoder.Encode(data.data(), data.size());
  encoder.Finish();
  return out;
}

const char* const SENTENCE_WORDS[] = {"packed ", "bytes ", "go ",   "through ", "one ",
                                      "stream ", "and ",   "come ", "out ",     "whole.\n",
                                      "tables ", "carry ", "over ", "entries ", "solid "};

std::vector<uint8_t> Sentences(size_t n, unsigned seed) {
  return voktest::Words(n, seed, SENTENCE_WORDS);
}

std::vector<uint8_t> Mixed(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v;
  while (v.size() < n) {
    switch (rng() % 3) {
      case 0: {  // a repeat of something recent or far back
        const size_t back = 1 + rng() % (v.empty() ? 1 : v.size());
        const size_t len = 2 + rng() % 300;
        for (size_t i = 0; i < len && back <= v.size(); i++) v.push_back(v[v.size() - back]);
        break;
      }
      case 1:
        v.insert(v.end(), 1 + rng() % 500, uint8_t(rng()));
        break;
      default:
        for (int i = 0; i < 40; i++) v.push_back(uint8_t(rng()));
        break;
    }
  }
  v.resize(n);
  return v;
}

struct Input {
  const char* Name;
  std::function<std::vector<uint8_t>()> Make;
};

TEST(LzEncoderRoundTrip, SameOutputFromMemoryAndFromShortReads) {
  const std::vector<Input> inputs = {
      {"one byte", [] { return std::vector<uint8_t>{42}; }},
      {"sentences", [] { return Sentences(700000, 1); }},
      {"mixed repeats, runs and noise", [] { return Mixed(900000, 2); }},
      {"noise",
       [] {
         std::vector<uint8_t> v(100000);
         std::mt19937 rng(3);
         for (auto& b : v) b = uint8_t(rng());
         return v;
       }},
  };
  for (const auto& input : inputs) {
    const std::vector<uint8_t> data = input.Make();
    for (int level : {1, 5}) {
      LzEntry entry;
      entry.Packed = Pack(level, data);
      entry.DestSize = int64_t(data.size());
      LzRunner runner;
      EXPECT_TRUE(runner.Decode(entry).Bytes == data) << input.Name << " level " << level;
      EXPECT_TRUE(runner.Decode(entry, 17).Bytes == data)
          << input.Name << " level " << level << " in pieces";
    }
  }
}

TEST(LzEncoderRoundTrip, DestSizeCutsARealStream) {
  const std::vector<uint8_t> data = Mixed(400000, 4);
  LzEntry entry;
  entry.Packed = Pack(3, data);
  for (int64_t cut : {int64_t(1), int64_t(123456), int64_t(data.size()) - 1}) {
    entry.DestSize = cut;
    LzRunner runner;
    const LzResult r = runner.Decode(entry);
    ASSERT_EQ(r.Bytes.size(), size_t(cut));
    EXPECT_TRUE(std::equal(r.Bytes.begin(), r.Bytes.end(), data.begin())) << cut;
  }
}

// The window is written out when at most 259 bytes are free: a match of 259
// bytes that starts with 260 free fills all but one, and the next flush
// writes it out whole.
TEST(LzEncoderRoundTrip, MatchOf259BytesAtTheFlushBorder) {
  std::vector<uint8_t> data = Mixed(size_t(LZ_WINDOW_SIZE - 260), 5);
  LzEncoder encoder(2);
  std::vector<uint8_t> out;
  encoder.BeginEntry(false, &out);
  encoder.Encode(data.data(), data.size());
  ASSERT_TRUE(LzEncoderTestHooks::Match(encoder, 259, 10000, LZK_LONG));
  for (int i = 0; i < 259; i++) data.push_back(data[data.size() - 10000]);
  const std::vector<uint8_t> tail = Sentences(5000, 6);
  encoder.Encode(tail.data(), tail.size());
  data.insert(data.end(), tail.begin(), tail.end());
  encoder.Finish();

  LzEntry entry;
  entry.Packed = out;
  entry.DestSize = int64_t(data.size());
  LzRunner runner;
  const LzResult r = runner.Decode(entry);
  ASSERT_EQ(r.Bytes.size(), data.size());
  EXPECT_TRUE(r.Bytes == data);
}

}  // namespace
