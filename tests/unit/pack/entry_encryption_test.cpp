// The packer's streaming encryption of entry data: whatever the pieces the
// encoder hands out, the bytes written equal one CBC pass over the whole
// entry padded with zeros, and the module's cipher decrypts them back.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "crypto/data_cipher.h"
#include "pack/archive_writer.h"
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

// A streamed header sealed when it is first written is patched under the
// same salt: one salt, one derivation per header, and the patched bytes
// decrypt to the final header.
TEST(EntryEncryption, PatchedSealedHeaderKeepsItsSalt) {
  struct Count {
    int Salts = 0;
  } count;
  pack::HeaderSealer sealer;
  sealer.Context = &count;
  sealer.MakeSalt = [](void* c, uint8_t salt[pack::SALT_SIZE]) {
    Count* k = static_cast<Count*>(c);
    k->Salts++;
    memset(salt, k->Salts, pack::SALT_SIZE);
  };
  sealer.Encrypt = [](void*, const uint8_t salt[pack::SALT_SIZE], uint8_t* data, size_t size) {
    DataCipher cipher;
    cipher.SetPassword(PASSWORD, salt, true, false);
    cipher.EncryptInPlace(data, size);
  };
  pack::ArchiveWriter w;
  w.WriteRaw("prefix");
  w.SealHeaders(&sealer);
  pack::EntrySpec desc = pack::StoredFile("patched.txt", "");
  desc.Size = 70000;
  desc.PackedSize = 70016;
  desc.DataCrc = 0;
  const uint64_t at = w.WriteEntryHeader(desc);
  desc.DataCrc = 0x89ABCDEF;
  desc.PackedSize = 69999;
  ASSERT_TRUE(w.PatchEntryHeader(at, desc));
  EXPECT_EQ(count.Salts, 1);

  const std::string bytes = w.Bytes();
  ASSERT_EQ(bytes.substr(at, pack::SALT_SIZE), std::string(pack::SALT_SIZE, '\1'));
  std::string header = bytes.substr(at + pack::SALT_SIZE);
  DataCipher reader;
  reader.SetPassword(PASSWORD, reinterpret_cast<const uint8_t*>(bytes.data() + at), false, false);
  reader.DecryptInPlace(reinterpret_cast<uint8_t*>(&header[0]), header.size());
  std::string want = pack::EncodeEntryHeader(desc, std::string());
  want.resize((want.size() + 15) / 16 * 16, '\0');
  EXPECT_TRUE(header == want);
}

}  // namespace
