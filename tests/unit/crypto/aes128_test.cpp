// AES-128: published vectors (FIPS-197 single blocks, CBC vectors of NIST
// SP 800-38A) through both engines, the CBC length rules, chaining across
// calls, in-place operation, and the two engines against each other.
#include "crypto/aes128.h"
#include "support/sample_data.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Hex(const std::string& s) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    v.push_back(uint8_t(std::stoul(s.substr(i, 2), nullptr, 16)));
  return v;
}

using voktest::RandomBytes;

class AesEngineTest : public ::testing::TestWithParam<AesEngine> {
 protected:
  void SetUp() override {
    if (!AesEngineAvailable(GetParam())) GTEST_SKIP() << "processor lacks AES instructions";
    saved = AesActiveEngine();
    ASSERT_TRUE(AesUseEngine(GetParam()));
  }
  void TearDown() override { AesUseEngine(saved); }
  AesEngine saved = AES_ENGINE_TABLE;
};

const uint8_t ZERO[16] = {};

struct BlockCase {
  const char* Key;
  const char* Plain;
  const char* Cipher;
};

// FIPS-197 appendices B and C.1, and the all-zero key and block.
const BlockCase BLOCK_CASES[] = {
    {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
     "3925841d02dc09fbdc118597196a0b32"},
    {"00000000000000000000000000000000", "00000000000000000000000000000000",
     "66e94bd4ef8a2c3b884cfa59ca342b2e"},
};

TEST_P(AesEngineTest, SingleBlockVectorsWithZeroVector) {
  for (const auto& c : BLOCK_CASES) {
    const auto key = Hex(c.Key), plain = Hex(c.Plain), cipher = Hex(c.Cipher);
    Aes128 aes;
    uint8_t out[16];
    aes.Setup(key.data(), ZERO, false);
    aes.DecryptCbc(cipher.data(), out, 16);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), plain) << c.Key;
    aes.Setup(key.data(), ZERO, true);
    aes.EncryptCbc(plain.data(), out, 16);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16), cipher) << c.Key;
  }
}

// FIPS-197 appendix A.1: the expanded key's last round key. Encryption keeps
// the plain schedule; decryption differs exactly in rounds 1..9.
TEST_P(AesEngineTest, KeyScheduleMatchesStandard) {
  const auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  Aes128 enc, dec;
  enc.Setup(key.data(), ZERO, true);
  dec.Setup(key.data(), ZERO, false);
  EXPECT_EQ(std::vector<uint8_t>(enc.RoundKeys + 160, enc.RoundKeys + 176),
            Hex("d014f9a8c9ee2589e13f0cc8b6630ca6"));
  EXPECT_EQ(std::vector<uint8_t>(enc.RoundKeys + 16, enc.RoundKeys + 32),
            Hex("a0fafe1788542cb123a339392a6c7605"));
  EXPECT_EQ(memcmp(enc.RoundKeys, dec.RoundKeys, 16), 0);
  EXPECT_EQ(memcmp(enc.RoundKeys + 160, dec.RoundKeys + 160, 16), 0);
  for (int r = 1; r < 10; r++)
    EXPECT_NE(memcmp(enc.RoundKeys + 16 * r, dec.RoundKeys + 16 * r, 16), 0) << "round " << r;
}

// NIST SP 800-38A F.2.1 / F.2.2, decrypted in one call, in two calls and
// block by block (the chain runs on across calls), and in place.
TEST_P(AesEngineTest, CbcVectorsAcrossCallSplits) {
  const auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  const auto iv = Hex("000102030405060708090a0b0c0d0e0f");
  const auto plain =
      Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
          "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const auto cipher =
      Hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
          "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  const std::vector<std::vector<size_t>> splits = {{64}, {32, 32}, {16, 16, 16, 16}, {48, 16}};
  for (const auto& split : splits) {
    std::vector<uint8_t> out(64), in(64);
    Aes128 dec, enc;
    dec.Setup(key.data(), iv.data(), false);
    enc.Setup(key.data(), iv.data(), true);
    size_t at = 0;
    for (size_t n : split) {
      dec.DecryptCbc(cipher.data() + at, out.data() + at, n);
      enc.EncryptCbc(plain.data() + at, in.data() + at, n);
      at += n;
    }
    EXPECT_EQ(out, plain) << "pieces " << split.size();
    EXPECT_EQ(in, cipher) << "pieces " << split.size();
    EXPECT_EQ(std::vector<uint8_t>(dec.Chain, dec.Chain + 16),
              std::vector<uint8_t>(cipher.end() - 16, cipher.end()));
  }
  std::vector<uint8_t> buffer = cipher;
  Aes128 dec;
  dec.Setup(key.data(), iv.data(), false);
  dec.DecryptCbc(buffer.data(), buffer.data(), buffer.size());
  EXPECT_EQ(buffer, plain);
  Aes128 enc;
  enc.Setup(key.data(), iv.data(), true);
  enc.EncryptCbc(buffer.data(), buffer.data(), buffer.size());
  EXPECT_EQ(buffer, cipher);
}

// Whole blocks only: the remainder of the length is left as it is.
TEST_P(AesEngineTest, LengthRulesLeaveRemainderUntouched) {
  const auto key = Hex("000102030405060708090a0b0c0d0e0f");
  const std::vector<uint8_t> data = RandomBytes(200, 4);
  struct {
    size_t Length;
    size_t Processed;
  } const cases[] = {{0, 0}, {15, 0}, {16, 16}, {33, 32}, {143, 128}, {200, 192}};
  for (const auto& c : cases) {
    std::vector<uint8_t> buffer = data;
    Aes128 aes;
    aes.Setup(key.data(), ZERO, false);
    aes.DecryptCbc(buffer.data(), buffer.data(), c.Length);
    for (size_t i = c.Processed; i < data.size(); i++)
      ASSERT_EQ(buffer[i], data[i]) << "length " << c.Length << " byte " << i;
    if (c.Processed > 0) {
      EXPECT_NE(memcmp(buffer.data(), data.data(), c.Processed), 0) << "length " << c.Length;
    } else {
      // A call that processes nothing leaves the chain at the vector.
      EXPECT_EQ(memcmp(aes.Chain, ZERO, 16), 0);
    }
  }
}

// A cipher works only in the direction it was set up for.
TEST_P(AesEngineTest, WrongDirectionDoesNothing) {
  const auto key = Hex("000102030405060708090a0b0c0d0e0f");
  const std::vector<uint8_t> data = RandomBytes(32, 8);
  std::vector<uint8_t> buffer = data;
  Aes128 aes;
  aes.Setup(key.data(), ZERO, true);
  aes.DecryptCbc(buffer.data(), buffer.data(), 32);
  EXPECT_EQ(buffer, data);
  aes.Setup(key.data(), ZERO, false);
  aes.EncryptCbc(buffer.data(), buffer.data(), 32);
  EXPECT_EQ(buffer, data);
}

INSTANTIATE_TEST_SUITE_P(Engines, AesEngineTest,
                         ::testing::Values(AES_ENGINE_TABLE, AES_ENGINE_NATIVE),
                         [](const ::testing::TestParamInfo<AesEngine>& instance) {
                           return std::string(instance.param == AES_ENGINE_NATIVE ? "Native"
                                                                                  : "Table");
                         });

// The engines against each other on random keys, vectors and lengths that
// cover the eight-block groups and their tails, in place and out of place,
// decrypting what the other engine encrypted.
TEST(Aes, EnginesAgreeOnRandomData) {
  if (!AesEngineAvailable(AES_ENGINE_NATIVE)) GTEST_SKIP() << "processor lacks AES instructions";
  const AesEngine saved = AesActiveEngine();
  std::mt19937 gen(21);
  for (int round = 0; round < 60; round++) {
    const auto key = RandomBytes(16, uint32_t(gen()));
    const auto iv = RandomBytes(16, uint32_t(gen()));
    const size_t blocks = gen() % 40;
    const auto plain = RandomBytes(16 * blocks, uint32_t(gen()));
    std::vector<uint8_t> cipher[2], back[2];
    for (int e = 0; e < 2; e++) {
      ASSERT_TRUE(AesUseEngine(e == 0 ? AES_ENGINE_TABLE : AES_ENGINE_NATIVE));
      Aes128 enc;
      enc.Setup(key.data(), iv.data(), true);
      cipher[e].resize(plain.size());
      enc.EncryptCbc(plain.data(), cipher[e].data(), plain.size());
    }
    ASSERT_EQ(cipher[0], cipher[1]) << "round " << round;
    for (int e = 0; e < 2; e++) {
      ASSERT_TRUE(AesUseEngine(e == 0 ? AES_ENGINE_NATIVE : AES_ENGINE_TABLE));
      Aes128 dec;
      dec.Setup(key.data(), iv.data(), false);
      back[e] = cipher[1 - e];
      // Odd piece sizes in whole blocks: 8-block groups split across calls.
      size_t at = 0;
      while (at < back[e].size()) {
        size_t n = 16 * (1 + gen() % 11);
        if (n > back[e].size() - at) n = back[e].size() - at;
        dec.DecryptCbc(back[e].data() + at, back[e].data() + at, n);
        at += n;
      }
      ASSERT_EQ(back[e], plain) << "round " << round << " engine " << e;
    }
  }
  AesUseEngine(saved);
}

TEST(Aes, FreshObjectIsKeyedWithZeros) {
  Aes128 fresh, zero;
  zero.Setup(ZERO, ZERO, false);
  EXPECT_FALSE(fresh.Encrypting);
  EXPECT_EQ(memcmp(fresh.RoundKeys, zero.RoundKeys, sizeof(zero.RoundKeys)), 0);
  EXPECT_EQ(memcmp(fresh.Chain, ZERO, 16), 0);
  auto block = Hex("66e94bd4ef8a2c3b884cfa59ca342b2e");
  fresh.DecryptCbc(block.data(), block.data(), 16);
  EXPECT_EQ(block, std::vector<uint8_t>(16, 0));
}

TEST(Aes, WipeZeroesKeyMaterial) {
  const auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  Aes128 aes;
  aes.Setup(key.data(), key.data(), true);
  aes.Wipe();
  for (uint8_t b : aes.RoundKeys) ASSERT_EQ(b, 0);
  for (uint8_t b : aes.Chain) ASSERT_EQ(b, 0);
  EXPECT_FALSE(aes.Encrypting);
}

TEST(Aes, NativeEngineIsPickedWhenAvailable) {
  EXPECT_EQ(AesActiveEngine(),
            AesEngineAvailable(AES_ENGINE_NATIVE) ? AES_ENGINE_NATIVE : AES_ENGINE_TABLE);
}

}  // namespace
