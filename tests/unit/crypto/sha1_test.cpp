// SHA-1: published digests through both compression engines, the in-place
// overwrite of the caller's whole blocks, and differential checks of state
// and overwrite against the separately written reference.
#include "crypto/sha1.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "sha1_reference.h"
#include "support/sample_data.h"

namespace {

using voktest::RandomBytes;

std::string HexOf(Sha1& sha) {
  uint32_t words[5];
  sha.Finish(words);
  return ref::DigestHex(words);
}

class Sha1EngineTest : public ::testing::TestWithParam<Sha1Engine> {
 protected:
  void SetUp() override {
    if (!Sha1EngineAvailable(GetParam())) GTEST_SKIP() << "processor lacks SHA instructions";
    saved = Sha1ActiveEngine();
    ASSERT_TRUE(Sha1UseEngine(GetParam()));
  }
  void TearDown() override { Sha1UseEngine(saved); }
  Sha1Engine saved = SHA1_ENGINE_SCALAR;
};

TEST_P(Sha1EngineTest, PublishedDigests) {
  struct {
    std::string Message;
    const char* Digest;
  } const cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(c.Message.begin(), c.Message.end());
    Sha1 sha;
    sha.Begin();
    sha.Feed(bytes.data(), uint32_t(bytes.size()));
    EXPECT_EQ(HexOf(sha), c.Digest) << "length " << c.Message.size();
  }
}

// Fed a byte at a time nothing is compressed in place, so the digest of the
// million 'a' must come out the same along the buffer-only path.
TEST_P(Sha1EngineTest, ByteAtATimeMatchesOneShot) {
  Sha1 sha;
  sha.Begin();
  for (int i = 0; i < 1000000; i++) {
    uint8_t a = 'a';
    sha.Feed(&a, 1);
  }
  EXPECT_EQ(HexOf(sha), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// The overwrite examples: which bytes of the caller's buffer change, and
// that they then hold the block's W[64..79] as the reference computes them.
TEST_P(Sha1EngineTest, WholeBlocksOfTheCallersBufferAreOverwritten) {
  struct {
    uint32_t First;                           // bytes fed from a separate buffer before
    uint32_t Length;                          // bytes fed from the observed buffer
    uint32_t OverwrittenFrom, OverwrittenTo;  // [from, to) of the observed buffer
  } const cases[] = {
      {0, 150, 64, 128},  // the first block goes through the internal buffer
      {3, 200, 61, 189},  // 61..124 and 125..188
      {0, 64, 0, 0},      // exactly one block: it completes the buffer, no in-place block
      {0, 127, 64, 64},   // one block plus 63 bytes: nothing in place
      {0, 128, 64, 128}, {63, 65, 1, 65}, {10, 40, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> first = RandomBytes(c.First, 1);
    std::vector<uint8_t> original = RandomBytes(c.Length, 2 + c.Length);
    std::vector<uint8_t> ours = original, theirs = original;
    Sha1 sha;
    ref::Sha1 check;
    sha.Begin();
    check.Begin();
    if (c.First > 0) {
      std::vector<uint8_t> copy = first;
      sha.Feed(first.data(), c.First);
      check.Feed(copy.data(), c.First);
    }
    sha.Feed(ours.data(), c.Length);
    check.Feed(theirs.data(), c.Length);
    for (uint32_t i = 0; i < c.Length; i++) {
      const bool inside = i >= c.OverwrittenFrom && i < c.OverwrittenTo;
      if (!inside) {
        ASSERT_EQ(ours[i], original[i]) << "byte " << i << " changed";
      }
    }
    // The blocks that were overwritten differ from the original data (random
    // data never equals its own schedule) and equal the reference's.
    for (uint32_t at = c.OverwrittenFrom; at < c.OverwrittenTo; at += 64)
      EXPECT_NE(memcmp(ours.data() + at, original.data() + at, 64), 0) << "block at " << at;
    EXPECT_EQ(ours, theirs);
    for (int k = 0; k < 5; k++) EXPECT_EQ(sha.State[k], check.H[k]);
  }
}

// Compress on its own: state and the block's W[64..79] against the
// reference, for random blocks and states.
TEST_P(Sha1EngineTest, CompressMatchesReferenceStateAndSchedule) {
  std::mt19937 gen(7);
  for (int round = 0; round < 500; round++) {
    std::vector<uint8_t> block = RandomBytes(64, uint32_t(round));
    std::vector<uint8_t> copy = block;
    Sha1 sha;
    ref::Sha1 check;
    for (int k = 0; k < 5; k++) sha.State[k] = check.H[k] = uint32_t(gen());
    sha.Compress(block.data());
    check.Compress(copy.data());
    ASSERT_EQ(block, copy) << "round " << round;
    for (int k = 0; k < 5; k++) ASSERT_EQ(sha.State[k], check.H[k]) << "round " << round;
  }
}

// Runs of blocks compressed without the overwrite reach the state the
// reference reaches block by block, and leave the data as it was.
TEST_P(Sha1EngineTest, BlocksMatchReferenceAndKeepTheData) {
  for (size_t blocks : {size_t(0), size_t(1), size_t(2), size_t(67)}) {
    const std::vector<uint8_t> data = RandomBytes(64 * blocks, uint32_t(blocks) + 99);
    std::vector<uint8_t> kept = data;
    std::vector<uint8_t> scratch = data;
    ref::Sha1 check;
    uint32_t state[5];
    for (int k = 0; k < 5; k++) state[k] = check.H[k] = 0x01020304u * uint32_t(k + 1);
    Sha1CompressBlocks(state, kept.data(), blocks);
    for (size_t b = 0; b < blocks; b++) check.Compress(scratch.data() + 64 * b);
    EXPECT_EQ(kept, data) << blocks;
    for (int k = 0; k < 5; k++) EXPECT_EQ(state[k], check.H[k]) << blocks << " word " << k;
  }
}

// Random feed patterns on one long buffer: digests and the buffer's final
// contents agree with the reference.
TEST_P(Sha1EngineTest, RandomFeedPatternsMatchReference) {
  std::mt19937 gen(11);
  for (int round = 0; round < 50; round++) {
    std::vector<uint8_t> ours = RandomBytes(3000, uint32_t(100 + round));
    std::vector<uint8_t> theirs = ours;
    Sha1 sha;
    ref::Sha1 check;
    sha.Begin();
    check.Begin();
    size_t at = 0;
    while (at < ours.size()) {
      size_t n = gen() % 300;
      if (n > ours.size() - at) n = ours.size() - at;
      sha.Feed(ours.data() + at, uint32_t(n));
      check.Feed(theirs.data() + at, uint32_t(n));
      at += n;
    }
    uint32_t a[5], b[5];
    sha.Finish(a);
    check.Finish(b);
    ASSERT_EQ(ours, theirs) << "round " << round;
    ASSERT_EQ(ref::DigestHex(a), ref::DigestHex(b)) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Sha1EngineTest,
                         ::testing::Values(SHA1_ENGINE_SCALAR, SHA1_ENGINE_NATIVE),
                         [](const ::testing::TestParamInfo<Sha1Engine>& instance) {
                           return std::string(instance.param == SHA1_ENGINE_NATIVE ? "Native"
                                                                                   : "Scalar");
                         });

// A copy finishes an intermediate digest while the original goes on.
TEST(Sha1, CopyFinishesIntermediateDigest) {
  std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  std::vector<uint8_t> head(text.begin(), text.begin() + 3);
  std::vector<uint8_t> tail(text.begin() + 3, text.end());
  Sha1 sha;
  sha.Begin();
  sha.Feed(head.data(), 3);
  Sha1 copy = sha;
  EXPECT_EQ(HexOf(copy), "a9993e364706816aba3e25717850c26c9cd0d89d");
  sha.Feed(tail.data(), uint32_t(tail.size()));
  EXPECT_EQ(HexOf(sha), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

TEST(Sha1, FinishZeroesTheObject) {
  std::vector<uint8_t> data = RandomBytes(100, 3);
  Sha1 sha;
  sha.Begin();
  sha.Feed(data.data(), 100);
  uint32_t words[5];
  sha.Finish(words);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&sha);
  for (size_t i = 0; i < sizeof(sha); i++) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

// The bit count carries into the high word.
TEST(Sha1, BitCountCarriesIntoHighWord) {
  Sha1 sha;
  sha.Begin();
  sha.Count[0] = 0xFFFFFFF8u;
  uint8_t byte = 1;
  sha.Feed(&byte, 1);
  EXPECT_EQ(sha.Count[0], 0u);
  EXPECT_EQ(sha.Count[1], 1u);
}

// Every test restores the engine it changed, so here the run-time choice
// shows: the SHA instructions whenever the processor has them.
TEST(Sha1, NativeEngineIsPickedWhenAvailable) {
  EXPECT_EQ(Sha1ActiveEngine(),
            Sha1EngineAvailable(SHA1_ENGINE_NATIVE) ? SHA1_ENGINE_NATIVE : SHA1_ENGINE_SCALAR);
}

}  // namespace
