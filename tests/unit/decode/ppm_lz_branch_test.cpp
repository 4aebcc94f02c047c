// The LZ decoder's PPM branch: PPM block starts read by the table reader,
// the escape sequences, switches between LZ and PPM inside one entry and
// across the entries of a solid stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/ppm_encoder.h"
#include "unit/decode/lz_test_harness.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

LzEntry Entry(const std::vector<uint8_t>& packed, size_t size, bool solid = false) {
  LzEntry entry;
  entry.Packed = packed;
  entry.DestSize = int64_t(size);
  entry.Solid = solid;
  return entry;
}

// Each escape sequence, coded by hand after a fresh block start.
TEST(PpmLzBranch, EscapeSequences) {
  std::vector<uint8_t> packed;
  PpmEncoder enc(&packed);
  enc.BeginBlock(true, 6, 1, 0x21);
  std::vector<uint8_t> expect;
  const std::vector<uint8_t> head = Bytes("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ");
  for (uint8_t c : head) ASSERT_TRUE(enc.Symbol(c));
  Append(expect, head);
  // 1: the escape byte itself; so does any code without a meaning (7).
  ASSERT_TRUE(enc.Symbol(0x21) && enc.Symbol(1));
  ASSERT_TRUE(enc.Symbol(0x21) && enc.Symbol(7));
  expect.push_back(0x21);
  expect.push_back(0x21);
  // 4: a match of n + 32 bytes from d + 2 back (d in three bytes).
  ASSERT_TRUE(enc.Match(40, 45));
  for (int i = 0; i < 40; i++) expect.push_back(expect[expect.size() - 45]);
  // 5: n + 4 copies of the last byte.
  ASSERT_TRUE(enc.Run(9));
  for (int i = 0; i < 9; i++) expect.push_back(expect.back());
  // The byte 2 is an ordinary byte once the escape byte is 0x21.
  ASSERT_TRUE(enc.Symbol(2));
  expect.push_back(2);
  ASSERT_TRUE(enc.EndEntry());

  LzRunner runner;
  const LzResult got = runner.Decode(Entry(packed, expect.size() + 10));
  EXPECT_EQ(got.Bytes, expect);  // the end escape stopped short of DestSize
  EXPECT_EQ(runner.Decoder.EscapeCode, 0x21);
}

// LZ, then PPM, then LZ again, in one entry; then a solid entry that
// continues the PPM model without restarting it, and one that goes back to LZ.
TEST(PpmLzBranch, SwitchesInsideAnEntryAndAcrossSolidEntries) {
  LzStreamWriter lz;
  lz.Tables(LzStreamWriter::FlatLengths());
  std::vector<uint8_t> expect = Bytes("plain LZ literals; ");
  for (uint8_t c : expect) lz.Literal(c);
  lz.NewTablesNext();
  lz.Bits.AlignToByte();

  std::vector<uint8_t> ppm;
  PpmEncoder enc(&ppm);
  enc.StartEntry(false);
  const std::vector<uint8_t> middle = Bytes("now coded by the context model, then back to LZ. ");
  enc.BeginBlock(true, 4, 1);
  ASSERT_TRUE(enc.EncodeData(middle.data(), middle.size(), PpmEncodeOptions()));
  ASSERT_TRUE(enc.EndToNextBlock());
  for (uint8_t b : ppm) lz.Bits.Put(b, 8);
  Append(expect, middle);

  lz.Tables(LzStreamWriter::FlatLengths());
  const std::vector<uint8_t> tail = Bytes("LZ again");
  for (uint8_t c : tail) lz.Literal(c);
  Append(expect, tail);
  lz.Match(10, 30);  // reaches back into the PPM bytes
  for (int i = 0; i < 10; i++) expect.push_back(expect[expect.size() - 30]);
  lz.EndEntry(true);  // the next entry reads tables first

  LzRunner runner;
  LzResult got = runner.Decode(Entry(lz.TakeEntry(), expect.size()));
  EXPECT_EQ(got.Bytes, expect);
  const uint32_t restarts = runner.Decoder.Ppm.RestartCount;
  EXPECT_EQ(restarts, 1u);

  // Solid entry 2: a PPM continuation block (no bit 5) keeps the model.
  ppm.clear();
  enc.StartEntry(true);
  const std::vector<uint8_t> second =
      Bytes("the context model again, with what it learnt before. ");
  enc.BeginBlock(false, 0, 0);
  ASSERT_EQ(ppm[0] & 0x20, 0);
  ASSERT_TRUE(enc.EncodeData(second.data(), second.size(), PpmEncodeOptions()));
  ASSERT_TRUE(enc.EndEntry());
  got = runner.Decode(Entry(ppm, second.size(), true));
  EXPECT_EQ(got.Bytes, second);
  EXPECT_EQ(runner.Decoder.Ppm.RestartCount, restarts);

  // Solid entry 3: LZ tables again.
  LzStreamWriter lz2;
  lz2.Tables(LzStreamWriter::FlatLengths());
  const std::vector<uint8_t> third = Bytes("LZ after PPM");
  for (uint8_t c : third) lz2.Literal(c);
  lz2.EndEntry(false);
  got = runner.Decode(Entry(lz2.TakeEntry(), third.size(), true));
  EXPECT_EQ(got.Bytes, third);
}

// A block start with bit 6 changes the escape byte for the blocks after it.
TEST(PpmLzBranch, BlockStartChangesTheEscapeByte) {
  std::vector<uint8_t> packed;
  PpmEncoder enc(&packed);
  enc.BeginBlock(true, 6, 1);
  ASSERT_EQ(packed[0] & 0x40, 0);
  std::vector<uint8_t> expect;
  for (int c : {int('x'), 2, int('y'), 0x40}) {
    ASSERT_TRUE(enc.Literal(c));
    expect.push_back(uint8_t(c));
  }
  ASSERT_TRUE(enc.EndToNextBlock());
  const size_t second = packed.size();
  enc.BeginBlock(false, 0, 0, 0x40);
  ASSERT_EQ(packed[second], 0xC0);  // continuation with a new escape byte
  ASSERT_EQ(packed[second + 1], 0x40);
  for (int c : {int('x'), 2, int('y'), 0x40, 2}) {
    ASSERT_TRUE(enc.Literal(c));
    expect.push_back(uint8_t(c));
  }
  ASSERT_TRUE(enc.EndEntry());
  LzRunner runner;
  EXPECT_EQ(runner.Decode(Entry(packed, expect.size())).Bytes, expect);
  EXPECT_EQ(runner.Decoder.EscapeCode, 0x40);
}

// A non-solid entry starts with the escape byte 2 whatever came before; a
// solid one keeps the last.
TEST(PpmLzBranch, EntryStartResetsTheEscapeByte) {
  std::vector<uint8_t> packed;
  PpmEncoder enc(&packed);
  enc.BeginBlock(true, 6, 1, 0x99);
  ASSERT_TRUE(enc.Literal('a') && enc.EndEntry());
  LzRunner runner;
  runner.Decode(Entry(packed, 1));
  ASSERT_EQ(runner.Decoder.EscapeCode, 0x99);

  packed.clear();
  enc.StartEntry(false);
  enc.BeginBlock(true, 6, 1);
  ASSERT_TRUE(enc.Literal(0x99) && enc.Literal(2) && enc.EndEntry());
  EXPECT_EQ(runner.Decode(Entry(packed, 2)).Bytes, (std::vector<uint8_t>{0x99, 2}));
}

// Corrupt PPM data inside an entry ends its decoding quietly; the sanitizer
// build checks that nothing reads or writes outside.
TEST(PpmLzBranch, CorruptPpmDataEndsQuietly) {
  std::vector<uint8_t> text;
  for (int i = 0; i < 3000; i++) {
    const std::string line = "line " + std::to_string(i * 7919 % 1000) + " of the corpus\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  PpmEncodeOptions options;
  options.Megabytes = 1;
  options.MinMatch = 32;
  options.MinRun = 4;
  const std::vector<uint8_t> sound = PpmPackEntry(text.data(), text.size(), options);
  uint32_t x = 12345;
  for (int trial = 0; trial < 24; trial++) {
    std::vector<uint8_t> bad = sound;
    for (int k = 0; k <= trial % 4; k++) {
      x = x * 1664525 + 1013904223;
      bad[3 + (x >> 8) % (bad.size() - 3)] = uint8_t(x >> 24);
    }
    if (trial >= 16) bad.resize(bad.size() / 2);  // and truncated
    LzRunner runner;
    const LzResult got = runner.Decode(Entry(bad, text.size()));
    EXPECT_LE(got.Bytes.size(), text.size());
    LzRunner again;
    EXPECT_EQ(again.Decode(Entry(bad, text.size())).Bytes, got.Bytes) << trial;
  }
}

}  // namespace
