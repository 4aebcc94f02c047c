// EntryCoder through the module's LzDecoder: runs of entries coded with LZ,
// with PPM and with both, solid and broken into new runs, must decode byte
// for byte with one decoder carried over the run as the extractor carries
// it. The entries repeat each other, so LZ matches reach into PPM-coded
// bytes and PPM matches into LZ-coded ones. CoderTrial must compare the two
// coders each from a fresh state.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decode/lz_decoder.h"
#include "decode/packed_stream.h"
#include "pack/entry_coder.h"
#include "support/memory_lz_decoder.h"
#include "support/sample_data.h"

namespace {

using pack::CoderTrial;
using pack::EntryCoder;

using Decoder = voktest::MemoryLzDecoder;

const char* const VOCABULARY[] = {"model ",  "context ", "escape ", "window ", "order ",
                                  "weight ", "block\n",  "match ",  "tables ", "run "};

// One word in nine is followed by a number.
std::vector<uint8_t> Words(size_t n, uint32_t seed) {
  return voktest::Words(n, seed, VOCABULARY, 9, 100000);
}

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = uint8_t(rng());
  return v;
}

// Entry i of a run: a block of noise that recurs every other entry (only a
// match into the earlier entry codes it small, and a wrong distance corrupts
// it), then text.
std::vector<uint8_t> EntryData(int i) {
  std::vector<uint8_t> v = Noise(3000, uint32_t(i % 2));
  const std::vector<uint8_t> text = Words(20000 + size_t(i) * 1000, uint32_t(i));
  v.insert(v.end(), text.begin(), text.end());
  return v;
}

// Codes `plan` ('L' an LZ entry, 'P' a PPM entry, '|' starts a new run)
// and decodes every entry; returns the entries' packed sizes.
std::vector<size_t> RoundTrip(const std::string& plan, int order, size_t piece) {
  LzEncoder lz(3);
  std::vector<uint8_t> out;
  PpmEncoder ppm(&out);
  PpmEncodeOptions options;
  options.Order = order;
  options.Megabytes = 4;
  EntryCoder coder(&lz, &ppm, &out, options);
  Decoder decoder;
  std::vector<size_t> sizes;
  bool solid = false;
  int entry = 0;
  for (size_t k = 0; k < plan.size(); k++) {
    if (plan[k] == '|') {
      solid = false;
      continue;
    }
    SCOPED_TRACE(plan + " entry " + std::to_string(entry));
    const bool usePpm = plan[k] == 'P';
    const bool ppmNext = k + 1 < plan.size() && plan[k + 1] == 'P';
    const std::vector<uint8_t> data = EntryData(entry++);
    out.clear();
    coder.BeginEntry(usePpm, solid, ppmNext);
    for (size_t at = 0; at < data.size(); at += piece)
      coder.Encode(data.data() + at, std::min(piece, data.size() - at));
    coder.Finish();
    EXPECT_FALSE(coder.Failed());
    EXPECT_TRUE(decoder.Decode(out, data.size(), solid) == data);
    sizes.push_back(out.size());
    solid = true;
  }
  return sizes;
}

TEST(EntryCoder, MixedRunsDecodeWithOneDecoder) {
  struct Case {
    const char* plan;
    int order;
    size_t piece;
  };
  const Case cases[] = {
      {"PPP", 6, 1 << 20},     {"LP", 6, 1 << 20},      {"PL", 6, 4096},       {"LPLP", 2, 1 << 20},
      {"PLLP", 16, 777},       {"LLPPLL", 64, 1 << 20}, {"LL|PL", 6, 1 << 20}, {"PP|LP|P", 4, 5000},
      {"P|P|L|P", 6, 1 << 20}, {"LPPLLPL", 8, 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.plan) + " order " + std::to_string(c.order));
    RoundTrip(c.plan, c.order, c.piece);
  }
}

// The recurring noise must be coded as matches across the coders' entries:
// an entry after one of the other kind is far smaller than the same entry
// begun as a new run.
TEST(EntryCoder, MatchesReachIntoTheOtherCodersEntries) {
  const std::vector<size_t> mixed = RoundTrip("LPLP", 6, 1 << 20);
  const std::vector<size_t> alone = RoundTrip("L|P|L|P", 6, 1 << 20);
  ASSERT_EQ(mixed.size(), 4u);
  ASSERT_EQ(alone.size(), 4u);
  // Entries 2 and 3 repeat the noise of entries 0 and 1 (3000 bytes).
  EXPECT_LT(mixed[2] + 2000, alone[2]);
  EXPECT_LT(mixed[3] + 2000, alone[3]);
}

TEST(EntryCoder, TrialComparesFreshCoders) {
  PpmEncodeOptions options;
  CoderTrial trial(3, options);
  const std::vector<uint8_t> text = Words(200000, 7);
  const std::vector<uint8_t> noise = Noise(50000, 9);
  // What each coder makes of the text from a fresh state.
  std::vector<uint8_t> lzOut;
  LzEncoder lz(3);
  lz.BeginEntry(false, &lzOut);
  lz.Encode(text.data(), text.size());
  lz.Finish();
  const std::vector<uint8_t> ppmOut = PpmPackEntry(text.data(), text.size(), options);
  ASSERT_FALSE(ppmOut.empty());

  // Text again after other data: the trial must not carry anything over.
  for (const std::vector<uint8_t>* first : {&noise, &text}) {
    trial.PrefersPpm(first->data(), first->size());
    EXPECT_TRUE(trial.PrefersPpm(text.data(), text.size()));
    EXPECT_EQ(trial.LastLzSize, lzOut.size());
    EXPECT_EQ(trial.LastPpmSize, ppmOut.size());
  }
}

TEST(EntryCoder, TrialLooksAtTheFirstPartOnly) {
  PpmEncodeOptions options;
  options.Megabytes = 16;
  CoderTrial trial(1, options);
  std::vector<uint8_t> data = Words(pack::CODER_TRIAL_BYTES, 3);
  trial.PrefersPpm(data.data(), data.size());
  const size_t lz = trial.LastLzSize, ppm = trial.LastPpmSize;
  const std::vector<uint8_t> tail = Noise(300000, 4);
  data.insert(data.end(), tail.begin(), tail.end());
  trial.PrefersPpm(data.data(), data.size());
  EXPECT_EQ(trial.LastLzSize, lz);
  EXPECT_EQ(trial.LastPpmSize, ppm);
}

// Data judged incompressible is what PPM cannot code within a solid run's
// limit: bytes spread evenly over all 256 values, from a file of at least
// INCOMPRESSIBLE_MIN bytes, judged on its first INCOMPRESSIBLE_SAMPLE.
TEST(EntryCoder, IncompressibleDataIsToldByItsFirstBytes) {
  using pack::INCOMPRESSIBLE_MIN;
  using pack::INCOMPRESSIBLE_SAMPLE;
  // Our own LZ coder's output of text: packed data, as a .gz file holds.
  const std::vector<uint8_t> text = Words(400000, 21);
  std::vector<uint8_t> packed;
  LzEncoder lz(3);
  lz.BeginEntry(false, &packed);
  lz.Encode(text.data(), text.size());
  lz.Finish();
  ASSERT_GE(packed.size(), size_t(INCOMPRESSIBLE_MIN));
  std::vector<uint8_t> noiseThenText = Noise(INCOMPRESSIBLE_SAMPLE, 22);
  noiseThenText.insert(noiseThenText.end(), text.begin(), text.end());
  std::vector<uint8_t> textThenNoise(text.begin(), text.begin() + INCOMPRESSIBLE_SAMPLE);
  const std::vector<uint8_t> tail = Noise(300000, 23);
  textThenNoise.insert(textThenNoise.end(), tail.begin(), tail.end());
  std::vector<uint8_t> cycle(INCOMPRESSIBLE_SAMPLE);
  for (size_t i = 0; i < cycle.size(); i++) cycle[i] = uint8_t(i);
  struct Case {
    const char* label;
    std::vector<uint8_t> data;
    bool incompressible;
  };
  const Case cases[] = {
      {"random bytes", Noise(INCOMPRESSIBLE_SAMPLE, 24), true},
      {"random bytes, the least judged", Noise(INCOMPRESSIBLE_MIN, 25), true},
      {"random bytes, too few to judge", Noise(INCOMPRESSIBLE_MIN - 1, 26), false},
      {"packed data", packed, true},
      {"text", text, false},
      {"seven bits of random", voktest::RandomBytes(INCOMPRESSIBLE_SAMPLE, 27, 128), false},
      {"200 values at random", voktest::RandomBytes(INCOMPRESSIBLE_SAMPLE, 28, 200), false},
      {"random start, text after", noiseThenText, true},
      {"text start, random after", textThenNoise, false},
      // Even, though it repeats: LZ, which it goes to, codes it as matches.
      {"every value in turn", cycle, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(pack::LooksIncompressible(c.data.data(), c.data.size()), c.incompressible);
  }
}

}  // namespace
