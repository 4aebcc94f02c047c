// HeaderBuffer: fields by little-endian readers, nothing read beyond the
// bytes held, and whole 16-byte blocks fetched and decrypted under a cipher.
#include <gtest/gtest.h>

#include <string>

#include "archive/header_buffer.h"
#include "crypto/data_cipher.h"
#include "platform/file.h"
#include "support/run_process.h"

namespace {

struct OpenFile {
  explicit OpenFile(const std::string& bytes) {
    voktest::WriteFile(Dir / "h", bytes);
    EXPECT_TRUE(F.Open((Dir / "h").c_str(), nullptr, false));
  }
  voktest::TempDir Dir;
  File F;
};

TEST(HeaderBuffer, FieldsAreLittleEndianAndZeroPastTheBytesHeld) {
  OpenFile f(std::string("\x01\x02\x03\x04\x05\x06\x07", 7));
  HeaderBuffer b(&f.F);
  b.Fetch(10);  // only 7 arrive
  EXPECT_EQ(b.Used, 7);
  EXPECT_EQ(b.GetByte(), 0x01);
  EXPECT_EQ(b.Get16(), 0x0302);
  EXPECT_EQ(b.Get32(), 0x07060504u);
  EXPECT_EQ(b.Get16(), 0u);  // past the bytes held
  uint8_t tail[4] = {9, 9, 9, 9};
  b.Cursor = 5;
  b.GetBytes(tail, 4);  // two bytes held, two past them
  EXPECT_EQ(tail[0], 6);
  EXPECT_EQ(tail[1], 7);
  EXPECT_EQ(tail[2], 0);
  EXPECT_EQ(tail[3], 0);
  EXPECT_EQ(b.Checksum(false), b.Checksum(true));  // the cursor lies past Used
}

TEST(HeaderBuffer, ChecksumRanges) {
  OpenFile f("abcdefghij");
  HeaderBuffer b(&f.F);
  b.Fetch(2);
  EXPECT_EQ(b.Checksum(false), 0xFFFFFFFFu);  // two bytes or fewer
  b.Fetch(8);
  b.Cursor = 5;
  EXPECT_NE(b.Checksum(true), b.Checksum(false));
  HeaderBuffer c(&f.F);
  f.F.Seek(0, SEEK_FROM_START);
  c.Fetch(5);
  EXPECT_EQ(c.Checksum(false), b.Checksum(true));
}

TEST(HeaderBuffer, CipherFetchesWholeBlocks) {
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::string plain(32, '\0');
  for (int i = 0; i < 32; i++) plain[size_t(i)] = char('A' + i);
  DataCipher writer;
  writer.SetPassword("pw", salt, true, false);
  std::string sealed(32, '\0');
  writer.Cipher.EncryptCbc(reinterpret_cast<const uint8_t*>(plain.data()),
                           reinterpret_cast<uint8_t*>(&sealed[0]), 32);

  OpenFile f(sealed);
  DataCipher reader;
  reader.SetPassword("pw", salt, false, false);
  HeaderBuffer b(&f.F);
  b.Cipher = &reader;
  b.Fetch(7);
  EXPECT_EQ(b.Used, 7);
  EXPECT_EQ(b.Bytes.Count, 16);
  EXPECT_EQ(f.F.Tell(), 16);
  b.Fetch(6);  // still inside the first block: nothing is read
  EXPECT_EQ(b.Used, 13);
  EXPECT_EQ(f.F.Tell(), 16);
  b.Fetch(10);
  EXPECT_EQ(b.Used, 23);
  EXPECT_EQ(b.Bytes.Count, 32);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Bytes.Items), 32), plain);
  b.Fetch(5);  // decrypted already: nothing is read
  EXPECT_EQ(b.Used, 28);
  EXPECT_EQ(f.F.Tell(), 32);
  b.Fetch(20);  // the file has nothing more: Used stays
  EXPECT_EQ(b.Used, 28);
}

}  // namespace
