// Key derivation against the step-by-step reference (both SHA-1 engines),
// the key cache's hit, miss and rotation rules, DataCipher's keying rules,
// and the wipe of cached and live key material.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <map>
#include <string>
#include <vector>

#include "base/break_handler.h"
#include "crypto/data_cipher.h"
#include "crypto/key_cache.h"
#include "crypto/sha1.h"
#include "sha1_reference.h"

namespace {

const uint8_t SALT_A[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
const uint8_t SALT_B[8] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};

std::string Repeat(const std::string& unit, size_t n) {
  std::string s;
  while (s.size() < n) s += unit;
  return s.substr(0, n);
}

std::string HexOf(const uint8_t* p, size_t n) {
  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += hex[p[i] >> 4];
    s += hex[p[i] & 15];
  }
  return s;
}

struct Derived {
  std::string Key, Vector;
  bool operator==(const Derived& o) const { return Key == o.Key && Vector == o.Vector; }
};

Derived Ours(const std::string& password, const uint8_t* salt) {
  uint8_t key[16], vector[16];
  DeriveKey(password.c_str(), salt, key, vector);
  return {HexOf(key, 16), HexOf(vector, 16)};
}

Derived Reference(const std::string& password, const uint8_t* salt) {
  uint8_t key[16], vector[16];
  ref::DeriveKey(password, salt, key, vector);
  return {HexOf(key, 16), HexOf(vector, 16)};
}

struct PasswordCase {
  const char* Name;
  std::string Password;
};

// Lengths around the point where the fed buffer starts to be overwritten
// (66 bytes: 33 characters without a salt, 29 with one), which is also where
// the derivation leaves its plain-hash path, the limit of 127 and beyond,
// and bytes above 0x7F that are sign-widened. The empty password (3 bytes a
// feed without a salt) is the shortest run there is.
std::vector<PasswordCase> PasswordCases() {
  return {
      {"Empty", ""},
      {"One", "x"},
      {"Short", "pass"},
      {"Len28", Repeat("abcdefg", 28)},
      {"Len29", Repeat("abcdefg", 29)},
      {"Len32", Repeat("0123456789", 32)},
      {"Len33", Repeat("0123456789", 33)},
      {"Len40", Repeat("Correct horse battery staple ", 40)},
      {"Len127", Repeat("The quick brown fox jumps over the lazy dog. ", 127)},
      {"Len150CutTo127", Repeat("The quick brown fox jumps over the lazy dog. ", 150)},
      {"HighBytesShort", "p\xE9ss\xFF\x80w"},
      {"HighBytesLen40", Repeat("\xC3\xA9t\xE9 \xB5\x7F\x80", 40)},
  };
}

void PrintTo(const PasswordCase& c, std::ostream* os) {
  *os << c.Name;
}

class Derivation : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(Derivation, MatchesReferenceWithBothEngines) {
  const Sha1Engine saved = Sha1ActiveEngine();
  for (const uint8_t* salt : {static_cast<const uint8_t*>(nullptr), SALT_A}) {
    const Derived expected = Reference(GetParam().Password, salt);
    for (Sha1Engine engine : {SHA1_ENGINE_SCALAR, SHA1_ENGINE_NATIVE}) {
      if (!Sha1EngineAvailable(engine)) continue;
      ASSERT_TRUE(Sha1UseEngine(engine));
      const Derived got = Ours(GetParam().Password, salt);
      EXPECT_EQ(got.Key, expected.Key) << (salt ? "salted" : "unsalted") << " engine " << engine;
      EXPECT_EQ(got.Vector, expected.Vector)
          << (salt ? "salted" : "unsalted") << " engine " << engine;
    }
  }
  Sha1UseEngine(saved);
}

INSTANTIATE_TEST_SUITE_P(Passwords, Derivation, ::testing::ValuesIn(PasswordCases()),
                         [](const ::testing::TestParamInfo<PasswordCase>& instance) {
                           return std::string(instance.param.Name);
                         });

// Keys of stored archives must never change: values computed once by the
// reference above and kept here (the short one also agrees with a standard
// SHA-1 library fed the same way, since nothing is overwritten for it).
TEST(DerivationPinned, KeysOfStoredArchivesStayTheSame) {
  struct {
    std::string Password;
    const uint8_t* Salt;
    const char* Key;
    const char* Vector;
  } const cases[] = {
      {"pass", nullptr, "6699328e6d105476fb0d07cc04cc1261", "cc8e5dd83c15cace4fdf346f5204fc46"},
      {Repeat("Correct horse battery staple ", 40), SALT_A, "f4d506f0432438fcd4d5ebbedb42b7d9",
       "2ee57e85a334c8cb20234fb932f6808b"},
  };
  for (const auto& c : cases) {
    const Derived got = Ours(c.Password, c.Salt);
    EXPECT_EQ(got.Key, c.Key) << c.Password;
    EXPECT_EQ(got.Vector, c.Vector) << c.Password;
  }
}

// The in-place overwrite matters from 66 fed bytes on: a long password's key
// differs from the one a hash of the unaltered buffer would give.
TEST(DerivationPinned, LongPasswordDependsOnInPlaceOverwrite) {
  const std::string password = Repeat("0123456789", 33);
  std::vector<uint8_t> r;
  for (char c : password) {
    r.push_back(uint8_t(c));
    r.push_back(0);
  }
  ref::Sha1 plain;
  plain.Begin();
  for (uint32_t i = 0; i < 0x40000; i++) {
    std::vector<uint8_t> fresh = r;  // a new copy every time: never altered
    plain.Feed(fresh.data(), uint32_t(fresh.size()));
    uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    plain.Feed(counter, 3);
  }
  uint32_t words[5];
  plain.Finish(words);
  uint8_t unaltered[16];
  for (int k = 0; k < 4; k++)
    for (int b = 0; b < 4; b++) unaltered[4 * k + b] = uint8_t(words[k] >> (8 * b));
  EXPECT_NE(Ours(password, nullptr).Key, HexOf(unaltered, 16));
}

TEST(DerivationPinned, PasswordIsCutAt127Characters) {
  const std::string longer = Repeat("abc\xE9", 200);
  EXPECT_EQ(Ours(longer, SALT_B), Ours(longer.substr(0, 127), SALT_B));
  EXPECT_FALSE(Ours(longer.substr(0, 126), SALT_B) == Ours(longer.substr(0, 127), SALT_B));
}

// Sign widening: 0xE9 enters the hash as E9 FF, never as E9 00.
TEST(DerivationPinned, HighBytesAreSignWidened) {
  uint8_t key[16], vector[16];
  ref::DeriveKeyFromEncoded({'c', 0, 'a', 0, 'f', 0, 0xE9, 0xFF, 0x7F, 0x00}, key, vector);
  const Derived signWidened = {HexOf(key, 16), HexOf(vector, 16)};
  ref::DeriveKeyFromEncoded({'c', 0, 'a', 0, 'f', 0, 0xE9, 0x00, 0x7F, 0x00}, key, vector);
  const Derived zeroWidened = {HexOf(key, 16), HexOf(vector, 16)};
  EXPECT_EQ(Ours("caf\xE9\x7F", nullptr), signWidened);
  EXPECT_FALSE(Ours("caf\xE9\x7F", nullptr) == zeroWidened);
}

class KeyCache : public ::testing::Test {
 protected:
  void SetUp() override { KeyCacheWipe(); }
  void TearDown() override { KeyCacheWipe(); }
  uint64_t Derivations() const { return KeyDerivationCount(); }
};

TEST_F(KeyCache, SecondRequestIsServedFromCache) {
  const uint64_t before = Derivations();
  DataCipher a, b;
  a.SetPassword("secret", SALT_A, false, false);
  EXPECT_EQ(Derivations(), before + 1);
  b.SetPassword("secret", SALT_A, false, false);
  EXPECT_EQ(Derivations(), before + 1);
  EXPECT_EQ(memcmp(a.Key, b.Key, 16), 0);
  EXPECT_EQ(memcmp(a.Vector, b.Vector, 16), 0);
  EXPECT_EQ(memcmp(a.Cipher.RoundKeys, b.Cipher.RoundKeys, sizeof(a.Cipher.RoundKeys)), 0);
  uint8_t key[16], vector[16];
  DeriveKey("secret", SALT_A, key, vector);
  EXPECT_EQ(memcmp(a.Key, key, 16), 0);
  EXPECT_EQ(memcmp(a.Vector, vector, 16), 0);
}

// Each of these requests differs from the first in one respect, so each is a
// miss with a key of its own.
TEST_F(KeyCache, DifferentPairsMiss) {
  struct {
    const char* Password;
    const uint8_t* Salt;
  } const pairs[] = {
      {"secret", SALT_A},
      {"secret", nullptr},
      {"secret", SALT_B},
      {"Secret", SALT_A},
  };
  const uint64_t before = Derivations();
  std::vector<std::string> keys;
  for (const auto& p : pairs) {
    DataCipher c;
    c.SetPassword(p.Password, p.Salt, false, false);
    keys.push_back(HexOf(c.Key, 16));
  }
  EXPECT_EQ(Derivations(), before + 4);
  for (size_t i = 0; i < keys.size(); i++)
    for (size_t j = i + 1; j < keys.size(); j++) EXPECT_NE(keys[i], keys[j]) << i << " " << j;
  // An unsalted slot does not serve a salted request and vice versa; all
  // four are now cached.
  for (const auto& p : pairs) {
    DataCipher c;
    c.SetPassword(p.Password, p.Salt, false, false);
  }
  EXPECT_EQ(Derivations(), before + 4);
}

TEST_F(KeyCache, FifthPairReplacesSlotZeroSixthSlotOne) {
  const char* passwords[] = {"one", "two", "three", "four", "five", "six"};
  DataCipher c;
  for (int i = 0; i < 4; i++) c.SetPassword(passwords[i], SALT_A, false, false);
  EXPECT_EQ(KeyCacheNextSlot(), 0);
  for (int i = 0; i < 4; i++) EXPECT_STREQ(KeyCacheSlotAt(i).Password, passwords[i]);
  c.SetPassword(passwords[4], SALT_A, false, false);
  EXPECT_STREQ(KeyCacheSlotAt(0).Password, "five");
  EXPECT_STREQ(KeyCacheSlotAt(1).Password, "two");
  EXPECT_EQ(KeyCacheNextSlot(), 1);
  c.SetPassword(passwords[5], SALT_A, false, false);
  EXPECT_STREQ(KeyCacheSlotAt(1).Password, "six");
  EXPECT_STREQ(KeyCacheSlotAt(2).Password, "three");
  EXPECT_TRUE(KeyCacheSlotAt(1).HasSalt);
  EXPECT_EQ(memcmp(KeyCacheSlotAt(1).Salt, SALT_A, 8), 0);
  EXPECT_EQ(memcmp(KeyCacheSlotAt(1).Key, c.Key, 16), 0);
  // "one" was replaced: a miss; "three" is still there: a hit.
  uint64_t before = Derivations();
  c.SetPassword("three", SALT_A, false, false);
  EXPECT_EQ(Derivations(), before);
  c.SetPassword("one", SALT_A, false, false);
  EXPECT_EQ(Derivations(), before + 1);
  EXPECT_STREQ(KeyCacheSlotAt(2).Password, "one");
}

// A password beyond 127 characters shares its slot with its 127-character
// prefix: both derive the same key.
TEST_F(KeyCache, OverlongPasswordIsCachedByItsUsedPart) {
  const std::string longer = Repeat("xyz", 300);
  DataCipher a, b;
  a.SetPassword(longer.c_str(), nullptr, false, false);
  EXPECT_EQ(strlen(KeyCacheSlotAt(0).Password), 127u);
  const uint64_t before = Derivations();
  b.SetPassword(longer.substr(0, 127).c_str(), nullptr, false, false);
  EXPECT_EQ(Derivations(), before);
  EXPECT_EQ(memcmp(a.Key, b.Key, 16), 0);
}

TEST_F(KeyCache, EmptyPasswordAndLegacyLeaveCipherUnchanged) {
  DataCipher c;
  c.SetPassword("secret", SALT_A, false, false);
  std::vector<uint8_t> data(64);
  for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7);
  // Reference: all 64 bytes in one chain.
  DataCipher whole;
  whole.SetPassword("secret", SALT_A, false, false);
  std::vector<uint8_t> expected = data;
  whole.DecryptInPlace(expected.data(), expected.size());

  std::vector<uint8_t> got = data;
  c.DecryptInPlace(got.data(), 32);
  const uint64_t before = Derivations();
  uint8_t key[16], vector[16], chain[16];
  memcpy(key, c.Key, 16);
  memcpy(vector, c.Vector, 16);
  memcpy(chain, c.Cipher.Chain, 16);
  c.SetPassword("", SALT_B, false, false);
  c.SetPassword(nullptr, SALT_B, false, false);
  c.SetPassword("other", SALT_B, false, true);
  EXPECT_EQ(Derivations(), before);
  EXPECT_EQ(memcmp(c.Key, key, 16), 0);
  EXPECT_EQ(memcmp(c.Vector, vector, 16), 0);
  EXPECT_EQ(memcmp(c.Cipher.Chain, chain, 16), 0);
  c.DecryptInPlace(got.data() + 32, 32);
  EXPECT_EQ(got, expected);
}

TEST_F(KeyCache, FreshCipherHasAllZeroKeyState) {
  DataCipher c;
  for (uint8_t b : c.Key) EXPECT_EQ(b, 0);
  for (uint8_t b : c.Vector) EXPECT_EQ(b, 0);
  // AES-128 of a zero block under a zero key; with a zero vector it decrypts
  // back to zeros.
  uint8_t block[16] = {0x66, 0xe9, 0x4b, 0xd4, 0xef, 0x8a, 0x2c, 0x3b,
                       0x88, 0x4c, 0xfa, 0x59, 0xca, 0x34, 0x2b, 0x2e};
  c.DecryptInPlace(block, 16);
  for (uint8_t b : block) EXPECT_EQ(b, 0);
}

// Encryption for the packer and decryption for the module meet, in pieces
// of whole blocks; a remainder below 16 bytes is left as it is.
TEST_F(KeyCache, EncryptThenDecryptRoundTrip) {
  std::vector<uint8_t> plain(16 * 37 + 5);
  for (size_t i = 0; i < plain.size(); i++) plain[i] = uint8_t(i * 31 + 3);
  DataCipher writer;
  writer.SetPassword("round trip \xE4\xF6", SALT_B, true, false);
  std::vector<uint8_t> buffer = plain;
  writer.EncryptInPlace(buffer.data(), 16 * 20);
  writer.EncryptInPlace(buffer.data() + 16 * 20, buffer.size() - 16 * 20);
  for (size_t i = 16 * 37; i < plain.size(); i++) EXPECT_EQ(buffer[i], plain[i]);
  EXPECT_NE(memcmp(buffer.data(), plain.data(), 16 * 37), 0);
  // Decrypting with the encryption-keyed cipher does nothing.
  std::vector<uint8_t> untouched = buffer;
  writer.DecryptInPlace(untouched.data(), 64);
  EXPECT_EQ(untouched, buffer);

  DataCipher reader;
  reader.SetPassword("round trip \xE4\xF6", SALT_B, false, false);
  reader.DecryptInPlace(buffer.data(), 48);
  reader.DecryptInPlace(buffer.data() + 48, buffer.size() - 48);
  EXPECT_EQ(buffer, plain);

  // The derived key and vector are what the cipher was set up with.
  uint8_t key[16], vector[16];
  DeriveKey("round trip \xE4\xF6", SALT_B, key, vector);
  Aes128 direct;
  direct.Setup(key, vector, true);
  std::vector<uint8_t> again = plain;
  direct.EncryptCbc(again.data(), again.data(), 16 * 37);
  DataCipher writer2;
  writer2.SetPassword("round trip \xE4\xF6", SALT_B, true, false);
  std::vector<uint8_t> viaCipher = plain;
  writer2.EncryptInPlace(viaCipher.data(), viaCipher.size());
  EXPECT_EQ(again, viaCipher);
}

TEST_F(KeyCache, WipeClearsCacheAndLiveCiphers) {
  DataCipher c;
  c.SetPassword("wipe me", SALT_A, false, false);
  c.SetPassword("and me", nullptr, false, false);
  KeyCacheWipe();
  for (int s = 0; s < KEY_CACHE_SLOTS; s++) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&KeyCacheSlotAt(s));
    for (size_t i = 0; i < sizeof(KeyCacheSlot); i++) ASSERT_EQ(bytes[i], 0) << s << " " << i;
  }
  EXPECT_EQ(KeyCacheNextSlot(), 0);
  for (uint8_t b : c.Key) EXPECT_EQ(b, 0);
  for (uint8_t b : c.Vector) EXPECT_EQ(b, 0);
  for (uint8_t b : c.Cipher.RoundKeys) EXPECT_EQ(b, 0);
  const uint64_t before = Derivations();
  c.SetPassword("wipe me", SALT_A, false, false);
  EXPECT_EQ(Derivations(), before + 1);
}

// Destroyed ciphers give their wipe registration back: after many more
// ciphers than registration slots have come and gone, a new one is still
// reached by the wipe.
TEST_F(KeyCache, DestroyedCiphersReleaseTheirWipeRegistration) {
  for (int i = 0; i < 3 * KEY_TRACK_SLOTS; i++) {
    DataCipher passing;
    passing.SetPassword("x", nullptr, false, false);
  }
  DataCipher kept;
  kept.SetPassword("x", nullptr, false, false);
  bool anyNonZero = false;
  for (uint8_t b : kept.Key) anyNonZero |= b != 0;
  ASSERT_TRUE(anyNonZero);
  KeyCacheWipe();
  for (uint8_t b : kept.Key) EXPECT_EQ(b, 0);
}

TEST_F(KeyCache, ExplicitWipeReturnsCipherToFreshState) {
  DataCipher c, fresh;
  c.SetPassword("secret", nullptr, true, false);
  c.Wipe();
  EXPECT_EQ(memcmp(c.Key, fresh.Key, 16), 0);
  EXPECT_EQ(memcmp(c.Cipher.RoundKeys, fresh.Cipher.RoundKeys, sizeof(c.Cipher.RoundKeys)), 0);
  EXPECT_FALSE(c.Cipher.Encrypting);
}

// The wipe must also run when the process ends through exit() (fatal
// errors) or through the break handler, which never returns. A child process
// keeps key material in memory shared with this test and ends one way or
// the other; afterwards the shared bytes must be zero.
DataCipher* ChildCipher = nullptr;

class KeyWipeOnExit : public ::testing::Test {
 protected:
  void SetUp() override {
    void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    shared = static_cast<uint8_t*>(p);
  }
  void TearDown() override { munmap(shared, 4096); }
  // In the child: a keyed cipher, a slot of the cache, and the shared
  // region registered as key material holding a copy of the key.
  void FillInChild() {
    ChildCipher = new DataCipher;  // alive (and reachable) when the process ends
    DataCipher* cipher = ChildCipher;
    cipher->SetPassword("exit wipe", SALT_A, false, false);
    memcpy(shared, cipher->Key, 16);
    memset(shared + 16, 0xA5, 48);
    KeyMaterialTrack(shared, 64);
  }
  bool SharedIsZero() const {
    for (int i = 0; i < 64; i++)
      if (shared[i] != 0) return false;
    return true;
  }
  uint8_t* shared = nullptr;
};

TEST_F(KeyWipeOnExit, ExitWipesKeyMaterial) {
  EXPECT_EXIT(
      {
        FillInChild();
        exit(2);
      },
      ::testing::ExitedWithCode(2), "");
  EXPECT_TRUE(SharedIsZero());
}

TEST_F(KeyWipeOnExit, BreakHandlerWipesKeyMaterial) {
  EXPECT_EXIT(
      {
        SetBreakWipeHook(KeyCacheWipe);  // as main does
        FillInChild();
        OnBreak(SIGINT);
      },
      ::testing::ExitedWithCode(255), "");
  EXPECT_TRUE(SharedIsZero());
}

// Control: without the wipe the child's bytes would stay, so the checks
// above can fail.
TEST_F(KeyWipeOnExit, QuickExitLeavesBytesInPlace) {
  EXPECT_EXIT(
      {
        FillInChild();
        _exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_FALSE(SharedIsZero());
}

}  // namespace
