// The packer's streaming encryption of entry data: whatever the pieces the
// encoder hands out, the bytes written equal one CBC pass over the whole
// entry padded with zeros, and the module's cipher decrypts them back.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "crypto/data_cipher.h"
#include "pack/entry_encryption.h"

namespace {

using pack::DataEncryptor;

const char* const PASSWORD = "stream me";
const uint8_t SALT[8] = {1, 2, 3, 4, 5, 6, 7, 8};

std::vector<uint8_t> Plain(size_t size) {
  std::vector<uint8_t> p(size);
  for (size_t i = 0; i < size; i++) p[i] = uint8_t(i * 151 + (i >> 7));
  return p;
}

// Encrypts `plain` in pieces of the sizes given, in turn, until it is used up.
std::vector<uint8_t> Streamed(const std::vector<uint8_t>& plain,
                              const std::vector<size_t>& pieces) {
  DataEncryptor e;
  e.Begin(PASSWORD, SALT);
  std::vector<uint8_t> out;
  size_t at = 0;
  for (size_t k = 0; at < plain.size(); k++) {
    size_t n = pieces[k % pieces.size()];
    if (n > plain.size() - at) n = plain.size() - at;
    e.Add(plain.data() + at, n, out);
    at += n;
  }
  e.Finish(out);
  return out;
}

TEST(EntryEncryption, PiecesMakeNoDifference) {
  struct Case {
    size_t Size;
    std::vector<size_t> Pieces;
  };
  const Case cases[] = {
      {1, {1}},
      {15, {7, 8}},
      {16, {16}},
      {17, {1}},
      {31, {5, 0, 11}},
      {48, {16, 32}},
      {1000, {15, 1, 17}},
      {4099, {4096}},
      {70000, {65536}},
      {70001, {3, 33, 333, 3333}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Size);
    const std::vector<uint8_t> plain = Plain(c.Size);
    // The reference: one pass over the zero-padded whole.
    std::vector<uint8_t> whole = plain;
    whole.resize(DataEncryptor::PaddedSize(c.Size), 0);
    DataCipher writer;
    writer.SetPassword(PASSWORD, SALT, true, false);
    writer.EncryptInPlace(whole.data(), whole.size());

    const std::vector<uint8_t> streamed = Streamed(plain, c.Pieces);
    EXPECT_EQ(streamed.size() % 16, 0u);
    EXPECT_TRUE(streamed == whole);
    EXPECT_FALSE(memcmp(streamed.data(), plain.data(), c.Size < 16 ? c.Size : 16) == 0);

    std::vector<uint8_t> back = streamed;
    DataCipher reader;
    reader.SetPassword(PASSWORD, SALT, false, false);
    reader.DecryptInPlace(back.data(), back.size());
    back.resize(c.Size);
    EXPECT_TRUE(back == plain);
  }
}

TEST(EntryEncryption, NothingAddedWritesNothing) {
  DataEncryptor e;
  e.Begin(PASSWORD, SALT);
  std::vector<uint8_t> out;
  e.Add(nullptr, 0, out);
  e.Finish(out);
  EXPECT_TRUE(out.empty());
}

// Salts come from the system's random source: two are never the same.
TEST(EntryEncryption, SaltsDiffer) {
  uint8_t a[8], b[8];
  ASSERT_TRUE(pack::MakeSalt(a));
  ASSERT_TRUE(pack::MakeSalt(b));
  EXPECT_NE(memcmp(a, b, 8), 0);
}

}  // namespace
