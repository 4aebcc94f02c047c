// CRC-32: every engine against the bit-by-bit definition, published check
// values, and the piecewise-feeding rule.
#include "crypto/crc32.h"
#include "support/sample_data.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

namespace {

// The definition: one bit at a time, reflected polynomial 0xEDB88320.
uint32_t BitwiseCrc(uint32_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    crc ^= p[i];
    for (int k = 0; k < 8; k++) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

using voktest::RandomBytes;

typedef uint32_t (*CrcFunction)(uint32_t, const void*, size_t);

struct EngineCase {
  const char* Name;
  Crc32Engine Engine;
  CrcFunction Function;
};

class Crc32EngineTest : public ::testing::TestWithParam<EngineCase> {
 protected:
  void SetUp() override {
    Crc32Init();
    if (!Crc32EngineAvailable(GetParam().Engine)) GTEST_SKIP() << "processor lacks the engine";
    saved = Crc32ActiveEngine();
  }
  void TearDown() override { Crc32UseEngine(saved); }
  Crc32Engine saved = CRC32_ENGINE_TABLE;
};

TEST_P(Crc32EngineTest, PublishedCheckValues) {
  struct {
    const char* Text;
    uint32_t Crc;
  } const cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  ASSERT_TRUE(Crc32UseEngine(GetParam().Engine));
  for (const auto& c : cases) {
    const size_t n = strlen(c.Text);
    EXPECT_EQ(~GetParam().Function(0xFFFFFFFFu, c.Text, n), c.Crc) << c.Text;
    EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, c.Text, n), c.Crc) << c.Text;
  }
}

// Every length up to a few fold steps, at every alignment of the start, and
// a few large sizes with odd tails, against the bitwise definition.
TEST_P(Crc32EngineTest, MatchesBitwiseDefinitionAtAllSizesAndAlignments) {
  const std::vector<uint8_t> data = RandomBytes(70000, 17);
  const CrcFunction f = GetParam().Function;
  for (size_t offset = 0; offset < 16; offset++)
    for (size_t n = 0; n <= 400; n++) {
      const uint32_t start = uint32_t(0x9E3779B9u * (n + 1) + offset);
      ASSERT_EQ(f(start, data.data() + offset, n), BitwiseCrc(start, data.data() + offset, n))
          << "offset " << offset << " size " << n;
    }
  for (size_t n : {size_t(4096), size_t(4096 + 13), size_t(65536 + 63), size_t(69990)}) {
    for (size_t offset : {size_t(0), size_t(3), size_t(9)})
      ASSERT_EQ(f(0xFFFFFFFFu, data.data() + offset, n),
                BitwiseCrc(0xFFFFFFFFu, data.data() + offset, n))
          << "offset " << offset << " size " << n;
  }
}

// Registers with every bit pattern: the start value enters the folding by
// XOR into the first word, so a wrong lane there shows as a mismatch.
TEST_P(Crc32EngineTest, StartRegisterEntersCorrectly) {
  const std::vector<uint8_t> data = RandomBytes(1024, 5);
  const CrcFunction f = GetParam().Function;
  for (int bit = 0; bit < 32; bit++) {
    const uint32_t start = 1u << bit;
    EXPECT_EQ(f(start, data.data(), data.size()), BitwiseCrc(start, data.data(), data.size()))
        << "bit " << bit;
  }
}

TEST_P(Crc32EngineTest, EmptyInputLeavesRegisterUnchanged) {
  const uint8_t byte = 0x5A;
  for (uint32_t r : {0u, 0xFFFFFFFFu, 0x12345678u, 0x80000001u}) {
    EXPECT_EQ(GetParam().Function(r, &byte, 0), r);
    EXPECT_EQ(GetParam().Function(r, nullptr, 0), r);
  }
}

// Pieces of any sizes, including pieces that straddle the engine's size
// thresholds, give the one-shot register.
TEST_P(Crc32EngineTest, PiecesEqualOneShot) {
  const std::vector<uint8_t> data = RandomBytes(20000, 99);
  ASSERT_TRUE(Crc32UseEngine(GetParam().Engine));
  const uint32_t whole = BitwiseCrc(0xFFFFFFFFu, data.data(), data.size());
  const size_t pieceSets[][6] = {
      {1, 7, 8, 15, 16, 17},
      {63, 64, 65, 127, 128, 129},
      {255, 256, 257, 3, 0, 1000},
      {4095, 1, 4096, 2, 5000, 11},
  };
  std::mt19937 gen(3);
  for (const auto& set : pieceSets) {
    uint32_t crc = 0xFFFFFFFFu;
    size_t at = 0;
    int k = 0;
    while (at < data.size()) {
      size_t n = set[k++ % 6];
      if (n > data.size() - at) n = data.size() - at;
      crc = Crc32Update(crc, data.data() + at, n);
      at += n;
    }
    EXPECT_EQ(crc, whole);
  }
  for (int round = 0; round < 20; round++) {
    uint32_t crc = 0xFFFFFFFFu;
    size_t at = 0;
    while (at < data.size()) {
      size_t n = gen() % 700;
      if (n > data.size() - at) n = data.size() - at;
      crc = Crc32Update(crc, data.data() + at, n);
      at += n;
    }
    EXPECT_EQ(crc, whole) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Engines, Crc32EngineTest,
    ::testing::Values(EngineCase{"Table", CRC32_ENGINE_TABLE, Crc32UpdateTable},
                      EngineCase{"Clmul", CRC32_ENGINE_CLMUL, Crc32UpdateClmul},
                      EngineCase{"Clmul256", CRC32_ENGINE_CLMUL256, Crc32UpdateClmul256}),
    [](const ::testing::TestParamInfo<EngineCase>& instance) {
      return std::string(instance.param.Name);
    });

TEST(Crc32, InitPicksTheFastestEngineAvailable) {
  Crc32Init();
  EXPECT_EQ(Crc32ActiveEngine(), Crc32EngineAvailable(CRC32_ENGINE_CLMUL256) ? CRC32_ENGINE_CLMUL256
                                 : Crc32EngineAvailable(CRC32_ENGINE_CLMUL)  ? CRC32_ENGINE_CLMUL
                                                                             : CRC32_ENGINE_TABLE);
}

}  // namespace
