// Reading block headers: decoding, checksums, corrections, the extent of each
// block and every way a header can be unusable.
#include <gtest/gtest.h>

#include "archive_fixture.h"

using archtest::OpenedArchive;

namespace {

// The report for a header that fails before its name is accepted: the place between the line break
// and the dash, where "bad.txt" stands in another test, is empty.
const char* const CORRUPT_EMPTY = "\n - the file header is corrupt";

// Identifies the archive and reads the first block after the archive header.
int ReadFirst(OpenedArchive& t) {
  EXPECT_TRUE(t.Arc->Identify(true));
  return t.Arc->ReadNextHeader();
}

TEST(ReadNextHeader, DecodesEveryEntryField) {
  // Mixes both separators on purpose: the slash has to come back as a backslash, while the
  // backslash stays.
  pack::EntrySpec desc = pack::StoredFile("dir/sub\\f.txt", "0123456789");
  desc.HostSystem = HOST_WIN32;
  desc.Attributes = 0x21;
  desc.ModTime = 0x5A2B3C4D;
  desc.Salt = std::string("SALTSALT");
  OpenedArchive t(archtest::ArchiveWith(archtest::Entry(desc, "0123456789") + archtest::End()));
  const int size = ReadFirst(t);
  const EntryHeader& e = t.Arc->Entry;
  // 32 fixed bytes, 13 for the name and 8 for the salt, 53 in total. The packed size of 10 is not
  // part of the header; it enters only into FollowPos.
  EXPECT_EQ(size, 32 + 13 + 8);
  EXPECT_EQ(t.Arc->CurrentKind, BK_ENTRY);
  EXPECT_STREQ(e.EntryName, "dir\\sub\\f.txt");
  EXPECT_EQ(e.PackedSize, 10u);
  EXPECT_EQ(e.Size, 10);
  EXPECT_EQ(e.HostSystem, HOST_WIN32);
  EXPECT_EQ(e.Attributes, 0x21u);
  EXPECT_EQ(e.ModTime, 0x5A2B3C4Du);
  EXPECT_EQ(e.Method, '0');
  EXPECT_EQ(e.DataCrc, pack::DataCrc32("0123456789", 10));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.Salt), 8), "SALTSALT");
  EXPECT_EQ(t.Arc->FollowPos, t.Arc->HeadPos + size + 10);
  // Reading a header leaves the position at the packed data, so the caller can unpack it or must
  // call SkipToFollowing before reading the next header.
  EXPECT_EQ(t.Arc->Tell(), t.Arc->HeadPos + size);  // at the packed data
  EXPECT_EQ(t.Arc->ComputedChecksum, e.Checksum);
  EXPECT_EQ(t.TakeErr(), "");
  t.Arc->SkipToFollowing();
  ASSERT_GT(t.Arc->ReadNextHeader(), 0);
  EXPECT_EQ(t.Arc->CurrentKind, BK_END);
  // The end block has no data, so no skip is needed; the file is exhausted and the walk ends with
  // 0.
  EXPECT_EQ(t.Arc->ReadNextHeader(), 0);  // a clean end of the chain
}

// Sizes above 32 bits are sent in two halves, with 8 more fixed bytes for the high ones: 40 + 3
// for the name. The test sets no flag; the writer has to raise EF_LARGE from the sizes.
TEST(ReadNextHeader, LargeEntryExtentUsesTheHighHalf) {
  pack::EntrySpec desc = pack::StoredFile("big", "");
  desc.PackedSize = (uint64_t(1) << 32) + 5;
  desc.Size = (uint64_t(3) << 32) + 7;
  OpenedArchive t(archtest::ArchiveWith(archtest::Entry(desc, "")));
  const int size = ReadFirst(t);
  EXPECT_EQ(size, 40 + 3);
  EXPECT_TRUE(t.Arc->Entry.Flags & EF_LARGE);
  EXPECT_EQ(t.Arc->Entry.PackedSize, (uint64_t(1) << 32) + 5);
  EXPECT_EQ(t.Arc->Entry.Size, int64_t((uint64_t(3) << 32) + 7));
  // 20 is the position of the first block, behind the marker and archive header. Losing the high
  // half would put the next block at 20 + 43 + 5 = 68 instead of 2^32 beyond it.
  EXPECT_EQ(t.Arc->FollowPos, 20 + size + (int64_t(1) << 32) + 5);
  // The data is not there: the next read reports the end of the archive.
  t.Arc->SkipToFollowing();
  EXPECT_EQ(t.Arc->ReadNextHeader(), 0);
  EXPECT_EQ(t.TakeErr(), "\nUnexpected end of archive");
  EXPECT_EQ(ErrState.ExitCode, XC_WARNING);
}

// Attributes are followed through two stages: as they stand after the header is read, and after
// MapEntryAttributes has turned them into DOS-style ones.
struct CorrectionCase {
  const char* Label;
  uint8_t Host;
  uint8_t Version;
  uint16_t Flags;
  uint32_t Attributes;
  uint32_t ExpectedAttributes;  // after reading
  bool ExpectedDirectory;
  uint32_t ExpectedMapped;  // after MapEntryAttributes
  bool ExpectedLabel;
};

class EntryCorrections : public testing::TestWithParam<CorrectionCase> {};

TEST_P(EntryCorrections, Apply) {
  const CorrectionCase& c = GetParam();
  pack::EntrySpec desc = pack::StoredFile("x", "");
  desc.HostSystem = c.Host;
  desc.Version = c.Version;
  desc.Flags = c.Flags;
  desc.Attributes = c.Attributes;
  OpenedArchive t(archtest::ArchiveWith(archtest::Entry(desc, "")));
  ASSERT_GT(ReadFirst(t), 0);
  EXPECT_EQ(t.Arc->Entry.Attributes, c.ExpectedAttributes);
  EXPECT_EQ(t.Arc->EntryIsDirectory(), c.ExpectedDirectory);
  EXPECT_EQ(t.Arc->EntryIsLabel(), c.ExpectedLabel);
  // Must come after the directory and label checks, since it overwrites Attributes, which those
  // checks may depend on.
  t.Arc->MapEntryAttributes();
  EXPECT_EQ(t.Arc->Entry.Attributes, c.ExpectedMapped);
}

// 0x41ED is the Unix mode 040755, a directory, yet without EF_DIRECTORY the entry is a file and
// maps to 0x20; with the flag it maps to 0x10. Bit 0x08 marks a label only for the DOS and Win32
// hosts. For host 7 the stored value is discarded while reading, so 0xFFFF becomes 0x20 and 0x1234
// with the flag becomes 0x10. The attribute bit 0x10 alone makes a directory at version 15 but not
// at version 20.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryCorrections,
    testing::Values(
        CorrectionCase{"UnixModeKept", HOST_UNIX, 20, 0, 0x41ED, 0x41ED, false, 0x20, false},
        CorrectionCase{"UnixDirectory", HOST_UNIX, 20, EF_DIRECTORY, 0x41ED, 0x41ED, true, 0x10,
                       false},
        CorrectionCase{"DosKept", HOST_DOS, 20, 0, 0x21, 0x21, false, 0x21, false},
        CorrectionCase{"DosLabel", HOST_DOS, 20, 0, 0x08, 0x08, false, 0x08, true},
        CorrectionCase{"Win32Label", HOST_WIN32, 20, 0, 0x28, 0x28, false, 0x28, true},
        CorrectionCase{"UnixBit8IsNoLabel", HOST_UNIX, 20, 0, 0x08, 0x08, false, 0x20, false},
        CorrectionCase{"MacosBit8IsNoLabel", HOST_MACOS, 20, 0, 0x08, 0x08, false, 0x20, false},
        CorrectionCase{"Host7File", 7, 20, 0, 0xFFFF, 0x20, false, 0x20, false},
        CorrectionCase{"Host7Directory", 7, 20, EF_DIRECTORY, 0x1234, 0x10, true, 0x10, false},
        CorrectionCase{"OldVersionDirBit", HOST_DOS, 15, 0, 0x10, 0x10, true, 0x10, false},
        CorrectionCase{"NewVersionDirBitIgnored", HOST_DOS, 20, 0, 0x10, 0x10, false, 0x10, false}),
    [](const testing::TestParamInfo<CorrectionCase>& i) { return std::string(i.param.Label); });

TEST(ReadNextHeader, EntryChecksumMismatchIsReportedAndTheHeaderUsed) {
  pack::EntrySpec desc = pack::StoredFile("bad.txt", "abc");
  desc.Head.BadChecksum = true;
  OpenedArchive t(archtest::ArchiveWith(archtest::Entry(desc, "abc") + archtest::End()));
  const int size = ReadFirst(t);
  // The full size, 32 + 7, is returned in spite of the mismatch: a damaged entry is reported but
  // the walk can continue through it.
  EXPECT_EQ(size, 32 + 7);
  EXPECT_STREQ(t.Arc->Entry.EntryName, "bad.txt");
  // Reported once, although the comment pre-scan read the header too.
  EXPECT_EQ(t.TakeErr(), "\nbad.txt - the file header is corrupt");
  EXPECT_EQ(ErrState.ExitCode, XC_WARNING);
  EXPECT_EQ(ErrState.Errors, 1);
}

// The changed name keeps a damaged service block from being found by its name, so its data is not
// taken for a comment.
TEST(ReadNextHeader, ServiceChecksumMismatchRenamesTheBlock) {
  pack::EntrySpec desc;
  desc.Name = "CMT";
  desc.Head.BadChecksum = true;
  OpenedArchive t(archtest::ArchiveWith(archtest::Service(desc, "hi") + archtest::End()));
  ASSERT_TRUE(t.Arc->Identify(true));
  EXPECT_FALSE(t.Arc->HasComment);
  ASSERT_GT(t.Arc->ReadNextHeader(), 0);
  EXPECT_STREQ(t.Arc->Service.EntryName, "CMT- ???");
  EXPECT_EQ(t.TakeErr(), "\nCMT- ??? - the file header is corrupt");
  // Back to the first block. The search reads the header afresh and renames it again, so "CMT"
  // still finds nothing.
  t.Arc->Seek(20, SEEK_FROM_START);
  EXPECT_EQ(t.Arc->SearchService("CMT"), 0);
}

TEST(ReadNextHeader, CommentFlagLimitsTheCheckedBytes) {
  // Bytes after the name (an old entry comment) are outside the checksum that
  // is checked while reading, but inside the one kept in ComputedChecksum.
  pack::EntrySpec desc = pack::StoredFile("c", "");
  desc.Flags = EF_COMMENT;
  desc.Extra = "old comment";
  // Encoded once just to obtain the bytes to sum. Flags and Extra must be set before this, or the
  // summed bytes would differ from those finally written.
  const std::string header = pack::EncodeEntryHeader(desc, "");
  // Starts behind the 2-byte checksum field and covers the 32 fixed bytes plus the one-letter
  // name: 32 + 1 - 2 = 31 bytes. "old comment" stays outside.
  const uint16_t fieldsOnly = pack::HeaderChecksum(header.data() + 2, 32 + 1 - 2);
  desc.Head.Checksum = fieldsOnly;
  OpenedArchive t(archtest::ArchiveWith(archtest::Entry(desc, "")));
  ASSERT_GT(ReadFirst(t), 0);
  EXPECT_EQ(t.TakeErr(), "");
  // ComputedChecksum also covers the 11 trailing bytes, so it can't be used to repeat the check
  // made while reading.
  EXPECT_NE(t.Arc->ComputedChecksum, fieldsOnly);
}

// In a service block the bytes behind the name are kept in Service.Extra, and Attributes carries
// the block's own flags such as SF_WIDE_TEXT.
TEST(ReadNextHeader, ServiceExtraBytes) {
  pack::EntrySpec desc;
  desc.Name = "XYZ";
  desc.Extra = "extra!";
  desc.Attributes = SF_WIDE_TEXT;
  OpenedArchive t(archtest::ArchiveWith(archtest::Service(desc, "") + archtest::End()));
  ASSERT_GT(ReadFirst(t), 0);
  ASSERT_EQ(t.Arc->CurrentKind, BK_SERVICE);
  EXPECT_STREQ(t.Arc->Service.EntryName, "XYZ");
  ASSERT_EQ(t.Arc->Service.Extra.Count, 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(t.Arc->Service.Extra.Items), 6), "extra!");
  EXPECT_EQ(t.Arc->Service.Attributes, SF_WIDE_TEXT);
  EXPECT_EQ(t.TakeErr(), "");
}

// ExpectedExtent counts from the start of the block to the start of the next one, header and data
// together.
struct ExtentCase {
  const char* Label;
  uint8_t Kind;
  uint16_t Flags;
  std::string Body;  // header bytes after the head
  int64_t ExpectedExtent;
};

class BlockExtent : public testing::TestWithParam<ExtentCase> {};

TEST_P(BlockExtent, NextBlockFollows) {
  const ExtentCase& c = GetParam();
  pack::RawBlockSpec desc;
  desc.Kind = c.Kind;
  desc.Flags = c.Flags;
  desc.Body = c.Body;
  const std::string block = archtest::Raw(desc);
  // Fills up with 'd' to the expected extent. If the reader computed another length, it would land
  // in the filler or inside the end block rather than on its head.
  OpenedArchive t(archtest::ArchiveWith(
      block + std::string(size_t(c.ExpectedExtent - int64_t(block.size())), 'd') +
      archtest::End()));
  ASSERT_GT(ReadFirst(t), 0);
  EXPECT_EQ(t.Arc->CurrentKind, c.Kind);
  EXPECT_EQ(t.Arc->FollowPos - t.Arc->HeadPos, c.ExpectedExtent);
  t.Arc->SkipToFollowing();
  ASSERT_GT(t.Arc->ReadNextHeader(), 0);
  EXPECT_EQ(t.Arc->CurrentKind, BK_END);
  EXPECT_EQ(t.TakeErr(), "");
}

// The head takes 7 bytes. Unknown without added size: 7 + 3 = 10. With BF_ADD_SIZE the first four
// body bytes give the data length: 7 + 4 + 5 = 16, and for the verify block 7 + 6 + 3 = 16. In the
// last case the block under test is itself an end block, and the walk still reads the one after
// it.
INSTANTIATE_TEST_SUITE_P(Cases, BlockExtent,
                         testing::Values(ExtentCase{"UnknownPlain", 0x55, 0, "abc", 10},
                                         ExtentCase{"UnknownAddSize", 0x55, BF_ADD_SIZE,
                                                    std::string("\x05\x00\x00\x00", 4), 16},
                                         ExtentCase{"VerifyAddSize", BK_VERIFY_B, BF_ADD_SIZE,
                                                    std::string("\x03\x00\x00\x00xy", 6), 16},
                                         ExtentCase{"EndLengthSeven", BK_END, 0, "", 7}),
                         [](const testing::TestParamInfo<ExtentCase>& i) {
                           return std::string(i.param.Label);
                         });

// Err and Code describe a block that is refused at once. TruncatedData doesn't use them, because
// the test body holds its expectations.
struct CorruptCase {
  const char* Label;
  std::string Block;  // the bytes after the archive header
  std::string Err;
  int Code;
};

// Makes the head state a length of the caller's choice, for instance 20 where the fixed fields of
// an entry alone take 32.
pack::EntrySpec WithLength(pack::EntrySpec desc, uint16_t length) {
  desc.Head.Length = length;
  desc.Head.KeepBytes = true;
  return desc;
}

std::vector<CorruptCase> CorruptCases() {
  std::vector<CorruptCase> cases;
  // A head is 7 bytes long, so neither 0 nor 6 can be a true length. Accepting 0 would also leave
  // the walk standing on the same block for ever.
  pack::RawBlockSpec zero;
  zero.Kind = 0x55;
  zero.Head.Length = 0;
  cases.push_back({"LengthZero", archtest::Raw(zero), CORRUPT_EMPTY, XC_BADCRC});
  pack::RawBlockSpec six = zero;
  six.Head.Length = 6;
  cases.push_back({"LengthSix", archtest::Raw(six), CORRUPT_EMPTY, XC_BADCRC});
  // An entry header shorter than its fixed fields.
  cases.push_back({"EntryBelowFixedFields",
                   archtest::Entry(WithLength(pack::StoredFile("n", ""), 20), "") + archtest::End(),
                   CORRUPT_EMPTY, XC_BADCRC});
  // EF_LARGE claims 8 more fixed bytes than the header holds.
  pack::EntrySpec large = pack::StoredFile("n", "");
  large.ExactFlags = EF_LARGE;
  cases.push_back({"LargeBelowFixedFields",
                   archtest::Entry(WithLength(large, 35), "") + archtest::End(), CORRUPT_EMPTY,
                   XC_BADCRC});
  // A name field that reaches past Length.
  pack::EntrySpec longName = pack::StoredFile("name", "");
  // The name field claims 200 bytes while the header holds 4 for it.
  longName.NameLength = 200;
  cases.push_back({"NamePastLength", archtest::Entry(longName, "") + archtest::End(), CORRUPT_EMPTY,
                   XC_BADCRC});
  // A salt flag without room for the salt.
  pack::EntrySpec salt = pack::StoredFile("name", "");
  // The header ends after 32 + 4 bytes, leaving none of the 8 that the salt would take.
  salt.ExactFlags = EF_SALT;
  cases.push_back(
      {"SaltPastLength", archtest::Entry(salt, "") + archtest::End(), CORRUPT_EMPTY, XC_BADCRC});
  // A packed size that would carry the next position past 2^63.
  pack::EntrySpec huge = pack::StoredFile("huge", "");
  // 2^64 - 4, which read as a signed number is -4: unchecked, the next block would lie before the
  // end of this header.
  huge.PackedSize = ~uint64_t(0) - 3;
  cases.push_back({"PackedSizeNear2To64", archtest::Entry(huge, "") + archtest::End(),
                   CORRUPT_EMPTY, XC_BADCRC});
  pack::EntrySpec half = pack::StoredFile("half", "");
  // This one fits a signed 64-bit number, with 10 to spare. The overflow comes only when the start
  // at 20 and the 36 header bytes are added.
  half.PackedSize = uint64_t(INT64_MAX) - 10;
  cases.push_back({"PackedSizeNear2To63", archtest::Entry(half, "") + archtest::End(),
                   CORRUPT_EMPTY, XC_BADCRC});
  // An add size announced without room for it.
  pack::RawBlockSpec shortAdd;
  shortAdd.Kind = 0x55;
  shortAdd.Flags = BF_ADD_SIZE;
  // Two bytes where the added size needs four.
  shortAdd.Body = "ab";
  cases.push_back(
      {"AddSizePastLength", archtest::Raw(shortAdd) + archtest::End(), CORRUPT_EMPTY, XC_BADCRC});
  // A head cut short by the end of the file after a block whose data is missing.
  pack::EntrySpec cut = pack::StoredFile("cut", "0123456789");
  // Keeps the 35 header bytes and 4 of the 10 data bytes, so the header itself is good and the
  // fault shows only at the next read.
  cases.push_back(
      {"TruncatedData", archtest::Entry(cut, "0123456789").substr(0, 32 + 3 + 4), "", XC_OK});
  return cases;
}

class CorruptHeader : public testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptHeader, EndsTheWalk) {
  const CorruptCase& c = GetParam();
  OpenedArchive t(archtest::ArchiveWith(c.Block));
  ASSERT_TRUE(t.Arc->Identify(true));
  // Identify has already met the bad header by now. Had it been counted then, the same fault would
  // be reported twice.
  EXPECT_EQ(ErrState.Errors, 0);  // the look-ahead for a comment reports nothing
  int blocks = 0;
  // The limit of 10 stops a walk that fails to advance, so such a bug gives a failed check instead
  // of a hanging test.
  while (t.Arc->ReadNextHeader() > 0 && blocks < 10) {
    blocks++;
    t.Arc->SkipToFollowing();
  }
  std::string err = t.TakeErr();
  if (std::string(c.Label) == "TruncatedData") {
    // The entry is delivered before its data is found missing, and that is merely a warning,
    // whereas a corrupt header delivers no block.
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(err, "\nUnexpected end of archive");
    EXPECT_EQ(ErrState.ExitCode, XC_WARNING);
  } else {
    EXPECT_EQ(blocks, 0);
    EXPECT_EQ(err, c.Err);
    EXPECT_EQ(ErrState.ExitCode, c.Code);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CorruptHeader, testing::ValuesIn(CorruptCases()),
                         [](const testing::TestParamInfo<CorruptCase>& i) {
                           return std::string(i.param.Label);
                         });

TEST(ReadNextHeader, LengthZeroAfterAGoodBlock) {
  pack::RawBlockSpec zero;
  // A kind that normally has a name. The expected message has none, so the name "ok" of the block
  // before must not leak into it.
  zero.Kind = BK_ENTRY;
  zero.Head.Length = 0;
  OpenedArchive t(archtest::ArchiveWith(archtest::Entry(pack::StoredFile("ok", "1"), "1") +
                                        archtest::Raw(zero)));
  ASSERT_GT(ReadFirst(t), 0);
  t.Arc->SkipToFollowing();
  EXPECT_EQ(t.Arc->ReadNextHeader(), 0);
  EXPECT_EQ(t.TakeErr(), CORRUPT_EMPTY);
  EXPECT_EQ(ErrState.ExitCode, XC_BADCRC);
}

// The excess is dropped without a message: of 3000 characters, 1023 remain, and the header still
// counts as good.
TEST(ReadNextHeader, NameFieldIsCutAt1023Characters) {
  const std::string name(3000, 'n');
  pack::EntrySpec desc = pack::StoredFile(name, "");
  OpenedArchive t(archtest::ArchiveWith(archtest::Entry(desc, "") + archtest::End()));
  ASSERT_GT(ReadFirst(t), 0);
  EXPECT_EQ(std::string(t.Arc->Entry.EntryName), name.substr(0, 1023));
  EXPECT_EQ(t.TakeErr(), "");
}

TEST(ReadNextHeader, NameFieldBeyond4095BytesIsSkipped) {
  pack::EntrySpec desc = pack::StoredFile(std::string(5000, 'm'), "");
  // The salt follows the name, so it is read correctly only if the reader moves over all 5000
  // bytes of the field and not just the part it can hold.
  desc.Salt = std::string("12345678");
  OpenedArchive t(archtest::ArchiveWith(archtest::Entry(desc, "") + archtest::End()));
  ASSERT_GT(ReadFirst(t), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.Arc->Entry.Salt), 8), "12345678");
  t.Arc->SkipToFollowing();
  ASSERT_GT(t.Arc->ReadNextHeader(), 0);
  EXPECT_EQ(t.Arc->CurrentKind, BK_END);
}

TEST(ReadNextHeader, WideNameIsDecoded) {
  // In UTF-8 the last letter takes two bytes, in the wide name one unit, 0xE9. A wide name made by
  // merely widening bytes would therefore fail.
  pack::EntrySpec desc = pack::StoredFile("caf\xc3\xa9", "");
  desc.WideName = u"caf\u00e9";
  OpenedArchive t(archtest::ArchiveWith(archtest::Entry(desc, "") + archtest::End()));
  ASSERT_GT(ReadFirst(t), 0);
  EXPECT_TRUE(t.Arc->Entry.Flags & EF_UNICODE);
  // Includes the terminator, which the loop to 5 compares as well.
  const WideChar expected[] = {'c', 'a', 'f', 0xE9, 0};
  for (int i = 0; i < 5; i++) EXPECT_EQ(t.Arc->Entry.EntryWideName[i], expected[i]) << i;
  EXPECT_STREQ(t.Arc->Entry.EntryName, "caf\xc3\xa9");
}

// A wide name that decodes is the entry's name, in UTF-8, whatever the 8-bit
// field holds; its separators become the program's own.
struct WideNameCase {
  const char* Label;
  std::string Narrow;
  std::u16string Wide;
  std::string Name;
};

TEST(ReadNextHeader, DecodedWideNameBecomesTheUtf8Name) {
  std::string longName;
  for (int i = 0; i < 341; i++) longName += "\xe4\xb8\xad";  // 1023 bytes
  const WideNameCase cases[] = {
      {"CyrillicAndCjk", "Dok________x_.txt",
       u"Dok_\u041f\u0440\u0438\u0432\u0435\u0442_x\u4e2d.txt",
       "Dok_\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82_x\xe4\xb8\xad.txt"},
      {"SurrogatePair", "smile_.txt", u"smile\U0001F600.txt", "smile\xf0\x9f\x98\x80.txt"},
      {"LoneSurrogate", "x_", std::u16string(u"x") + char16_t(0xD800), "x\xef\xbf\xbd"},
      {"Separators", "a_b_c", u"a/b\\c", "a\\b\\c"},
      // 1023 units of three UTF-8 bytes each: cut at 1023 bytes, between characters.
      {"CutAt1023Bytes", std::string(1023, 'n'), std::u16string(1023, u'\u4e2d'), longName},
  };
  for (const WideNameCase& c : cases) {
    pack::EntrySpec desc = pack::StoredFile(c.Narrow, "");
    desc.WideName = c.Wide;
    OpenedArchive t(archtest::ArchiveWith(archtest::Entry(desc, "") + archtest::End()));
    ASSERT_GT(ReadFirst(t), 0) << c.Label;
    EXPECT_TRUE(t.Arc->Entry.Flags & EF_UNICODE) << c.Label;
    EXPECT_EQ(std::string(t.Arc->Entry.EntryName), c.Name) << c.Label;
    EXPECT_EQ(t.TakeErr(), "") << c.Label;
  }
}

// The flag promises a wide name that the field doesn't contain. Clearing it on reading lets later
// code rely on the flag, with the wide name left empty.
TEST(ReadNextHeader, UnicodeFlagWithoutWidePartIsCleared) {
  pack::EntrySpec desc = pack::StoredFile("plain", "");
  desc.ExactFlags = EF_UNICODE;
  OpenedArchive t(archtest::ArchiveWith(archtest::Entry(desc, "") + archtest::End()));
  ASSERT_GT(ReadFirst(t), 0);
  EXPECT_FALSE(t.Arc->Entry.Flags & EF_UNICODE);
  EXPECT_EQ(t.Arc->Entry.EntryWideName[0], 0);
  EXPECT_STREQ(t.Arc->Entry.EntryName, "plain");
}

TEST(BlockSearch, FindBlockOfKindStopsAtTheEnd) {
  const std::string body = archtest::Entry(pack::StoredFile("a", "1"), "1") + archtest::End();
  // The entry behind the end block is the trap: the second search must stop at the end block and
  // return 0 rather than deliver "after".
  OpenedArchive t(archtest::ArchiveWith(body + archtest::Entry(pack::StoredFile("after", ""), "")));
  ASSERT_TRUE(t.Arc->Identify(true));
  EXPECT_GT(t.Arc->FindBlockOfKind(BK_ENTRY), 0);
  EXPECT_STREQ(t.Arc->Entry.EntryName, "a");
  t.Arc->SkipToFollowing();
  EXPECT_EQ(t.Arc->FindBlockOfKind(BK_ENTRY), 0);
  EXPECT_EQ(t.Arc->CurrentKind, BK_END);
  t.Arc->Seek(20, SEEK_FROM_START);
  // The end block stops a search for other kinds, but it is a hit when it is the kind asked for.
  EXPECT_GT(t.Arc->FindBlockOfKind(BK_END), 0);
  EXPECT_EQ(t.Arc->CurrentKind, BK_END);
}

// In contrast to FindBlockOfKind, this search continues past the end block, up to the end of the
// file.
TEST(BlockSearch, SearchServiceRunsThroughEntriesAndEnd) {
  pack::EntrySpec cmt;
  cmt.Name = "CMT";
  const std::string body = archtest::Entry(pack::StoredFile("a", "1"), "1") + archtest::End() +
                           archtest::Service(cmt, "late comment");
  OpenedArchive t(archtest::ArchiveWith(body));
  ASSERT_TRUE(t.Arc->Identify(true));
  EXPECT_GT(t.Arc->SearchService("CMT"), 0);
  EXPECT_EQ(t.Arc->CurrentKind, BK_SERVICE);
  // Without the skip, the search would read on from the comment's data instead of the next header.
  t.Arc->SkipToFollowing();
  EXPECT_EQ(t.Arc->SearchService("CMT"), 0);
}

}  // namespace

namespace {

// Regression: a packed size that carries the next block beyond what the file
// system can seek to ended the program with a seek error.
TEST(ReadNextHeader, PackedSizeBeyondSeekableRangeEndsTheArchive) {
  pack::EntrySpec desc = pack::StoredFile("far", "");
  // 2^62 is small enough that adding the header's position can't overflow, so unlike the sizes
  // near 2^63 in CorruptCases the header is accepted. The trouble starts only when the walk moves
  // to the next block, and it has to end like an archive cut short.
  desc.PackedSize = uint64_t(1) << 62;
  OpenedArchive t(archtest::ArchiveWith(archtest::Entry(desc, "") + archtest::End()));
  ASSERT_GT(ReadFirst(t), 0);
  t.Arc->SkipToFollowing();
  EXPECT_EQ(t.Arc->ReadNextHeader(), 0);
  EXPECT_EQ(t.TakeErr(), "\nUnexpected end of archive");
  EXPECT_EQ(ErrState.ExitCode, XC_WARNING);
}

}  // namespace
