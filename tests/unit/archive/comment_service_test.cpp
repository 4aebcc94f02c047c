// Service data and comments: unpacking a "CMT" block into memory (stored,
// packed, wide, encrypted), every failure of the block, the sizes rule, and
// what DisplayComment prints.
#include <gtest/gtest.h>

#include <string>

#include "archive_fixture.h"
#include "pack/comment_writer.h"

using archtest::ArchiveWith;
using archtest::OpenedArchive;

namespace {

// A "CMT" block for `text` as the packer makes it (level 0 stores).
pack::CommentBlock Comment(const std::string& text, bool wide = false, int level = 0) {
  return pack::MakeCommentBlock(text, wide, level, pack::DEFAULT_DOS_TIME);
}

// The comment block stands directly after the archive header, where it counts as the archive
// comment. The entry behind it gives tests a header to go on reading after the comment was
// fetched.
std::string ArchiveWithComment(const pack::CommentBlock& block, const std::string& after = "") {
  return ArchiveWith(archtest::Service(block.Spec, block.Data) + after +
                     archtest::Entry(pack::StoredFile("a.txt", "abc"), "abc") + archtest::End());
}

// UTF-16LE bytes of `units`.
std::string Utf16Units(const std::u16string& units) {
  std::string out;
  for (char16_t u : units) out += std::string{char(u & 0xFF), char(u >> 8)};
  return out;
}

// Little-endian UTF-16 for plain ASCII: "hi" becomes 68 00 69 00, with 00 00 added when
// terminated.
std::string Utf16(const std::string& ascii, bool terminated) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  // Built by count, since a "\0\0" literal would convert to an empty string.
  if (terminated) out += std::string(2, '\0');
  return out;
}

// One archive and the full outcome of fetching its comment. Err is compared exactly, leading line
// break included, and Exit is the value left in ErrState.ExitCode.
struct FetchCase {
  const char* Label;
  std::string Archive;
  bool Found;
  std::string Text;
  std::string Err;
  int Exit;
};

class FetchComment : public testing::TestWithParam<FetchCase> {};

// Runs with null options, thus without a password. Text is compared on failure too, so a block
// that turns out corrupt must leave no bytes in the array.
TEST_P(FetchComment, GivesTheTextOrTheFailure) {
  const FetchCase& c = GetParam();
  OpenedArchive t(c.Archive);
  ASSERT_TRUE(t.Opened);
  ASSERT_TRUE(t.Arc->Identify(true));
  // Taken after Identify, which itself looks ahead for a comment, so this is the position from
  // which the walk over the blocks starts.
  const int64_t before = t.Arc->Tell();
  DynArray<uint8_t> text;
  EXPECT_EQ(t.Arc->FetchComment(text), c.Found);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.Items), size_t(text.Count)), c.Text);
  EXPECT_EQ(t.TakeErr(), c.Err);
  EXPECT_EQ(ErrState.ExitCode, c.Exit);
  // The walk goes on where it stood.
  EXPECT_EQ(t.Arc->Tell(), before);
  ASSERT_GT(t.Arc->ReadNextHeader(), 0);
}

// The helpers from here on take the block by value and falsify header fields only. The data stays
// as packed, so the header and the data contradict each other.
pack::CommentBlock WithCrc(pack::CommentBlock b, uint32_t crc) {
  b.Spec.DataCrc = crc;
  return b;
}
pack::CommentBlock WithMethod(pack::CommentBlock b, uint8_t method, uint8_t version) {
  b.Spec.Method = method;
  b.Spec.Version = version;
  return b;
}
// Changes the claimed unpacked size; the bytes that follow the header stay the same.
pack::CommentBlock WithSize(pack::CommentBlock b, uint64_t size) {
  b.Spec.Size = size;
  return b;
}
// Sets the flag without encrypting anything, so the data remains plain text.
pack::CommentBlock Encrypted(pack::CommentBlock b) {
  b.Spec.Flags |= pack::EF_ENCRYPTED;
  return b;
}

// Five times the same sentence, which gives the LZ levels matches to find.
const std::string REPEATED =
    "A comment that repeats itself. A comment that repeats itself. A comment that repeats "
    "itself. A comment that repeats itself. A comment that repeats itself.";

std::vector<FetchCase> FetchCases() {
  std::vector<FetchCase> cases;
  cases.push_back({"StoredTwelveBytes", ArchiveWithComment(Comment("twelve bytes")), true,
                   "twelve bytes", "", 0});
  cases.push_back(
      {"PackedByLz", ArchiveWithComment(Comment(REPEATED, false, 3)), true, REPEATED, "", 0});
  cases.push_back(
      {"WideTerminated", ArchiveWithComment(Comment(Utf16("hi", true), true)), true, "hi", "", 0});
  cases.push_back({"WideUnterminated", ArchiveWithComment(Comment(Utf16("wide", false), true)),
                   true, "wide", "", 0});
  cases.push_back({"WidePacked", ArchiveWithComment(Comment(Utf16(REPEATED, false), true, 5)), true,
                   REPEATED, "", 0});
  cases.push_back({"WideOddByteDropped",
                   ArchiveWithComment(Comment(Utf16("ab", false) + "c", true)), true, "ab", "", 0});
  // Wide text comes out as UTF-8: Latin, CJK, a surrogate pair joined, a
  // lone surrogate as U+FFFD, and nothing after the first 0 unit.
  cases.push_back({"WideToUtf8",
                   ArchiveWithComment(Comment(
                       Utf16Units(u"\u00dcn\u00efcode: \u65e5\u672c\u8a9e \U0001F600."), true)),
                   true,
                   "\xc3\x9cn\xc3\xaf"
                   "code: \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x98\x80.",
                   "", 0});
  cases.push_back(
      {"WideLoneSurrogateAndZero",
       ArchiveWithComment(Comment(
           Utf16Units(std::u16string(u"a") + char16_t(0xDC01) + u"b" + char16_t(0) + u"c"), true)),
       true,
       "a\xef\xbf\xbd"
       "b",
       "", 0});
  cases.push_back({"EmptyBlock", ArchiveWithComment(Comment("")), false, "", "", 0});
  cases.push_back({"WrongDataCrc", ArchiveWithComment(WithCrc(Comment("text"), 0x12345678)), false,
                   "", "\nERROR: Corrupt CMT data block", 3});
  cases.push_back({"PackedWrongDataCrc",
                   ArchiveWithComment(WithCrc(Comment(REPEATED, false, 3), 1)), false, "",
                   "\nERROR: Corrupt CMT data block", 3});
  cases.push_back({"UnknownMethod", ArchiveWithComment(WithMethod(Comment("text"), '6', 20)), false,
                   "", "\nWARNING: Unknown data header format, ignored", 0});
  cases.push_back({"UnknownVersion", ArchiveWithComment(WithMethod(Comment("text"), '0', 30)),
                   false, "", "\nWARNING: Unknown data header format, ignored", 0});
  // A packed block whose version the decoder does not know yields nothing.
  cases.push_back({"PackedOldVersion",
                   ArchiveWithComment(WithMethod(Comment(REPEATED, false, 3), '3', 20)), false, "",
                   "\nERROR: Corrupt CMT data block", 3});
  cases.push_back({"EncryptedWithoutPassword", ArchiveWithComment(Encrypted(Comment("secret"))),
                   false, "", "", 0});
  // Sizes are claims: beyond a signed 32-bit count, or more than the data
  // gives, the block is corrupt.
  cases.push_back({"SizeBeyondSignedCount",
                   ArchiveWithComment(WithSize(Comment("text"), 0x80000000u)), false, "",
                   "\nERROR: Corrupt CMT data block", 3});
  cases.push_back({"SizeLargestCount", ArchiveWithComment(WithSize(Comment("text"), 0x7FFFFFFFu)),
                   false, "", "\nERROR: Corrupt CMT data block", 3});
  // A comment is bounded: 1 MiB is shown, one byte more is not unpacked,
  // whatever its data, and a claim of 2,000,000,000 bytes costs nothing.
  {
    const std::string limit(1 << 20, 'L');
    cases.push_back({"SizeAtTheLimit", ArchiveWithComment(Comment(limit)), true, limit, "", 0});
    cases.push_back({"SizeJustBeyondTheLimit", ArchiveWithComment(Comment(limit + "L")), false, "",
                     "\nERROR: Corrupt CMT data block", 3});
    cases.push_back({"WideAtTheLimit",
                     ArchiveWithComment(Comment(Utf16(limit.substr(0, 1 << 19), false), true)),
                     true, limit.substr(0, 1 << 19), "", 0});
    cases.push_back({"SizeTwoGigabytes",
                     ArchiveWithComment(WithSize(Comment(REPEATED, false, 3), 2000000000u)), false,
                     "", "\nERROR: Corrupt CMT data block", 3});
  }
  cases.push_back({"SizeLongerThanStoredData", ArchiveWithComment(WithSize(Comment("text"), 20)),
                   false, "", "\nERROR: Corrupt CMT data block", 3});
  {
    // The first "CMT" wins; a block of another name is passed by.
    pack::EntrySpec other = Comment("other").Spec;
    other.Name = "XYZ";
    const pack::CommentBlock second = Comment("second");
    cases.push_back({"FirstOfSeveral",
                     ArchiveWith(archtest::Service(other, "other") +
                                 archtest::Service(Comment("first").Spec, "first") +
                                 archtest::Service(second.Spec, second.Data) + archtest::End()),
                     true, "first", "", 0});
  }
  return cases;
}

// The label becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Blocks, FetchComment, testing::ValuesIn(FetchCases()),
                         [](const testing::TestParamInfo<FetchCase>& i) {
                           return std::string(i.param.Label);
                         });

// A comment after the first entry is not the archive comment.
TEST(FetchComment, AfterAnEntryIsNoArchiveComment) {
  const pack::CommentBlock block = Comment("entry comment");
  OpenedArchive t(ArchiveWith(archtest::Entry(pack::StoredFile("a.txt", "abc"), "abc") +
                              archtest::Service(block.Spec, block.Data) + archtest::End()));
  ASSERT_TRUE(t.Arc->Identify(true));
  // The look-ahead in Identify must not take a "CMT" block behind an entry for the archive's
  // comment, and FetchComment has to agree with it.
  EXPECT_FALSE(t.Arc->HasComment);
  DynArray<uint8_t> text;
  EXPECT_FALSE(t.Arc->FetchComment(text));
  // Read where it stands, the block gives its text.
  ASSERT_GT(t.Arc->ReadNextHeader(), 0);
  // Steps over the entry's three data bytes; the next header then read is the service block.
  t.Arc->SkipToFollowing();
  ASSERT_GT(t.Arc->ReadNextHeader(), 0);
  ASSERT_EQ(t.Arc->CurrentKind, BK_SERVICE);
  // Unlike FetchComment, this reads the block the walk has just reached. The result is the text
  // length: "entry comment" has 13 characters.
  EXPECT_EQ(t.Arc->ReadCommentText(text), 13);
  EXPECT_EQ(t.TakeErr(), "");
}

TEST(ReadServiceData, EncryptedWithPasswordIsDecrypted) {
  // Without the data cipher's output to compare against, an encrypted block
  // read with a password decrypts to something else than the stored bytes:
  // the CRC check catches it instead of showing them.
  char password[PASSWORD_MAX] = "pw";
  OpenedArchive t(ArchiveWithComment(Encrypted(Comment("0123456789abcdef"))), password);
  ASSERT_TRUE(t.Arc->Identify(true));
  DynArray<uint8_t> text;
  EXPECT_FALSE(t.Arc->FetchComment(text));
  EXPECT_EQ(t.TakeErr(), "\nERROR: Corrupt CMT data block");
}

// Text is stored unpacked in the comment block; Out is the exact standard output, including the
// line breaks put around the text.
struct DisplayCase {
  const char* Label;
  std::string Text;
  std::string Out;
};

class DisplayComment : public testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayComment, PrintsWhatTheTextAllows) {
  const DisplayCase& c = GetParam();
  OpenedArchive t(ArchiveWithComment(Comment(c.Text)));
  ASSERT_TRUE(t.Arc->Identify(true));
  // Starts after Identify so that only the output of DisplayComment is compared. Standard error is
  // captured separately by OpenedArchive.
  testing::internal::CaptureStdout();
  t.Arc->DisplayComment();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), c.Out);
  EXPECT_EQ(t.TakeErr(), "");
}

// The byte 0x1A ends the text: of the 7 bytes "abc", 0x1A, "def" only "abc" is printed. The
// literals are split because d, e and f are hex digits and would join the escape. Colour sequences
// ending in m pass through, but a sequence with a quoted string ending in p suppresses the whole
// comment, leaving a single line break. The 3000 characters must come out with no break where
// pieces meet.
INSTANTIATE_TEST_SUITE_P(
    Texts, DisplayComment,
    testing::Values(DisplayCase{"Plain", "hello", "\nhello\n"},
                    DisplayCase{"CutAtEndOfText",
                                std::string("abc\x1A"
                                            "def",
                                            7),
                                "\nabc\n"},
                    DisplayCase{"EndOfTextFirst",
                                std::string("\x1A"
                                            "rest",
                                            5),
                                "\n\n"},
                    DisplayCase{"ColourShown", "\x1B[1;31mred\x1B[0m", "\n\x1B[1;31mred\x1B[0m\n"},
                    DisplayCase{"KeyRedefinitionHidesAll", "before \x1B[0;68;\"dir\";13p after",
                                "\n"},
                    DisplayCase{"LongTextInPieces", std::string(3000, 'c'),
                                "\n" + std::string(3000, 'c') + "\n"}),
    [](const testing::TestParamInfo<DisplayCase>& i) { return std::string(i.param.Label); });

// Without a comment not even a line break is printed, unlike a comment whose text is hidden.
TEST(DisplayComment, NothingWithoutAComment) {
  OpenedArchive t(pack::SimpleArchive({{"a.txt", "abc"}}));
  ASSERT_TRUE(t.Arc->Identify(true));
  testing::internal::CaptureStdout();
  t.Arc->DisplayComment();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(t.TakeErr(), "");
}

}  // namespace
