// Finding the archive inside its file, and the archive header.
#include <gtest/gtest.h>

#include "archive_fixture.h"

using archtest::OpenedArchive;

namespace {

// Builds small archives in memory, mostly behind chosen leading bytes, and checks how Identify
// finds the marker and reads the archive header behind it. Most tests open the bytes through
// OpenedArchive, call Identify, inspect the fields it sets on Arc, and then call ReadNextHeader to
// prove that reading resumes at the first block after the archive header. The marker takes 7 bytes
// and the plain archive header 13, so that block lies 20 bytes past the marker's start. Error text
// is collected with TakeErr. Two further tests compare the marker built by BuildArchiveMarker with
// the packer's and search a module file for it.
std::string SmallArchive() {
  return pack::SimpleArchive({{"a.txt", "hello"}});
}

struct PlacementCase {
  const char* Label;
  size_t Offset;  // bytes of program image in front of the marker
  bool Found;
};

class MarkerPlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(MarkerPlacement, IsFoundOnlyInsideTheScanWindow) {
  const PlacementCase& c = GetParam();
  // The image holds no 0x56 bytes, so only the real marker can match.
  const std::string image(c.Offset, '\x90');
  OpenedArchive t(image + SmallArchive());
  ASSERT_TRUE(t.Opened);
  EXPECT_EQ(t.Arc->Identify(true), c.Found);
  if (c.Found) {
    // PayloadOffset is where the marker starts, so it equals the number of image bytes in front of
    // it.
    EXPECT_EQ(t.Arc->PayloadOffset, c.Offset);
    // The first header read is the entry right after the archive header.
    EXPECT_EQ(t.Arc->Tell(), int64_t(c.Offset) + 7 + 13);
    ASSERT_GT(t.Arc->ReadNextHeader(), 0);
    EXPECT_EQ(t.Arc->CurrentKind, BK_ENTRY);
    EXPECT_STREQ(t.Arc->Entry.EntryName, "a.txt");
    // HeadPos is the start of the block just read, not the position after it. For offset 7 that is
    // 7 + 7 + 13 = 27, the same place Tell gave before the read.
    EXPECT_EQ(t.Arc->HeadPos, int64_t(c.Offset) + 20);
  }
  // A file without a marker in the window is refused silently, so this holds for the cases that
  // are not found too.
  EXPECT_EQ(t.TakeErr(), "");
}

// The boundary is exact: a marker at SCAN_BUFFER_SIZE - 16 is found, and one byte further on it is
// not.
INSTANTIATE_TEST_SUITE_P(
    Offsets, MarkerPlacement,
    testing::Values(PlacementCase{"AtStart", 0, true}, PlacementCase{"AtSeven", 7, true},
                    PlacementCase{"At65536", 65536, true},
                    PlacementCase{"AtScanEnd", SCAN_BUFFER_SIZE - 16, true},
                    PlacementCase{"PastScanEnd", SCAN_BUFFER_SIZE - 15, false},
                    PlacementCase{"FarPastScanEnd", SCAN_BUFFER_SIZE + 37856, false}),
    [](const testing::TestParamInfo<PlacementCase>& i) { return std::string(i.param.Label); });

TEST(Identify, FirstOfTwoMarkersWins) {
  const std::string first = pack::SimpleArchive({{"first", "1"}});
  const std::string second = pack::SimpleArchive({{"second", "2"}});
  OpenedArchive t(std::string(100, 'x') + first + std::string(50, 'y') + second);
  ASSERT_TRUE(t.Arc->Identify(true));
  EXPECT_EQ(t.Arc->PayloadOffset, 100u);
  ASSERT_GT(t.Arc->ReadNextHeader(), 0);
  EXPECT_STREQ(t.Arc->Entry.EntryName, "first");
}

TEST(Identify, MarkerWithWrongLastByteIsScannedNotTaken) {
  std::string bad = SmallArchive();
  // Index 6 is the last of the 7 marker bytes. The first six still match, so a comparison that
  // stopped early would accept offset 0.
  bad[6] = 0x01;
  OpenedArchive t(bad + std::string(10, 'z') + SmallArchive());
  ASSERT_TRUE(t.Arc->Identify(true));
  // The scan has to carry on past the near match, through the rest of that archive and the 10
  // filler bytes, to the intact marker.
  EXPECT_EQ(t.Arc->PayloadOffset, bad.size() + 10);
}

TEST(Identify, FilesThatAreNoArchive) {
  // The inputs are an empty file, 4 bytes that cannot hold a 7-byte marker, and 1000 bytes without
  // one.
  for (const std::string& bytes : {std::string(), std::string("Vok!"), std::string(1000, 'q')}) {
    OpenedArchive t(bytes);
    EXPECT_FALSE(t.Arc->Identify(true)) << bytes.size();
    EXPECT_EQ(t.TakeErr(), "");
  }
}

TEST(Identify, CorruptArchiveHeaderIsReportedAndAcceptedOnRequest) {
  pack::ArchiveHeaderSpec desc;
  // A flag is set so the test can see that header fields are still taken over when the checksum
  // does not match.
  desc.Flags = AF_SOLID;
  desc.Head.BadChecksum = true;
  pack::ArchiveWriter w;
  w.WriteMarker();
  w.WriteArchiveHeader(desc);
  w.WriteEnd(0);
  {
    OpenedArchive t(w.Bytes());
    // With true, Identify accepts the archive despite the corrupt header, but the message is still
    // printed.
    EXPECT_TRUE(t.Arc->Identify(true));
    EXPECT_TRUE(t.Arc->IsSolid);
    EXPECT_EQ(t.TakeErr(), "\nThe archive header is corrupt");
  }
  {
    // The same bytes are opened again, so neither the read position nor the flags of the first run
    // carry over. With false the result changes and the message stays the same.
    OpenedArchive t(w.Bytes());
    EXPECT_FALSE(t.Arc->Identify(false));
    EXPECT_EQ(t.TakeErr(), "\nThe archive header is corrupt");
  }
}

TEST(Identify, FlagsComeFromTheArchiveHeader) {
  OpenedArchive t(archtest::ArchiveWith(archtest::End(), AF_VOLUME | AF_SOLID));
  ASSERT_TRUE(t.Arc->Identify(true));
  EXPECT_TRUE(t.Arc->IsVolume);
  EXPECT_TRUE(t.Arc->IsSolid);
  EXPECT_FALSE(t.Arc->HasComment);
  EXPECT_FALSE(t.Arc->HeadersEncrypted);
}

struct CommentCase {
  const char* Label;
  bool CommentFirst;  // the CMT block stands before the first entry
  const char* ServiceName;
  bool Expected;
};

class CommentPrescan : public testing::TestWithParam<CommentCase> {};

TEST_P(CommentPrescan, NotesOnlyACommentBeforeTheFirstEntry) {
  const CommentCase& c = GetParam();
  pack::EntrySpec service;
  service.Name = c.ServiceName;
  const std::string cmt = archtest::Service(service, "text");
  const std::string entry = archtest::Entry(pack::StoredFile("f", "data"), "data");
  const std::string body = c.CommentFirst ? cmt + entry : entry + cmt;
  OpenedArchive t(archtest::ArchiveWith(body + archtest::End()));
  ASSERT_TRUE(t.Arc->Identify(true));
  // HasComment is already set before the caller reads a block, so Identify must look ahead of the
  // archive header to learn it.
  EXPECT_EQ(t.Arc->HasComment, c.Expected);
  // The walk still starts at the first block after the archive header.
  ASSERT_GT(t.Arc->ReadNextHeader(), 0);
  EXPECT_EQ(t.Arc->CurrentKind, c.CommentFirst ? BK_SERVICE : BK_ENTRY);
  // 7 marker bytes plus 13 header bytes give 20. If the look-ahead did not restore the position,
  // the first block would be lost to the caller.
  EXPECT_EQ(t.Arc->HeadPos, 20);
}

// The block must be a service named exactly CMT and stand before the entry. The same two blocks in
// the other order give false.
INSTANTIATE_TEST_SUITE_P(Cases, CommentPrescan,
                         testing::Values(CommentCase{"CommentFirst", true, "CMT", true},
                                         CommentCase{"CommentAfterEntry", false, "CMT", false},
                                         CommentCase{"OtherServiceFirst", true, "AV", false},
                                         CommentCase{"NameIsCaseSensitive", true, "cmt", false}),
                         [](const testing::TestParamInfo<CommentCase>& i) {
                           return std::string(i.param.Label);
                         });

TEST(Identify, OldCommentFlagSetsHasComment) {
  pack::ArchiveHeaderSpec desc;
  desc.Flags = AF_OLD_COMMENT;
  // The length 13 must be passed explicitly: the literal starts with a zero byte, and the
  // constructor without a length would stop there and give an empty string.
  desc.OldComment = std::string("\x00\x00\x75\x00\x00\x0d\x00\x00\x00\x00\x00\x00\x00", 13);
  pack::ArchiveWriter w;
  w.WriteMarker();
  w.WriteArchiveHeader(desc);
  w.WriteEnd(0);
  OpenedArchive t(w.Bytes());
  ASSERT_TRUE(t.Arc->Identify(true));
  // This archive has no CMT service block, so the value can come only from the archive header.
  EXPECT_TRUE(t.Arc->HasComment);
  EXPECT_EQ(t.TakeErr(), "");
  // The next block is the end block behind the embedded comment.
  ASSERT_GT(t.Arc->ReadNextHeader(), 0);
  EXPECT_EQ(t.Arc->CurrentKind, BK_END);
}

TEST(ArchiveMarker, IsBuiltAtRunTime) {
  uint8_t marker[ARC_MARKER_SIZE];
  BuildArchiveMarker(marker);
  // Both strings are built with an explicit length, so the comparison covers 7 bytes even if one
  // of them is zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(marker), 7),
            std::string(reinterpret_cast<const char*>(pack::ARC_MARKER), 7));
}

TEST(ArchiveMarker, TheModuleImageHoldsNoCopy) {
  const std::string module = voktest::ReadFile(VOK_VOKSFX);
  // Guards the search below: an empty or truncated read would hold no marker either and let the
  // test pass for nothing.
  ASSERT_GT(module.size(), 10000u);
  const std::string marker(reinterpret_cast<const char*>(pack::ARC_MARKER), 7);
  // Identify settles on the first marker it meets, so a copy inside a module placed in front of an
  // archive would be taken instead of the real one.
  EXPECT_EQ(module.find(marker), std::string::npos);
}

}  // namespace

namespace {

// An archive header shorter than its fields is corrupt; the chain goes on at
// the block its Length points to.
TEST(Identify, ArchiveHeaderShorterThanItsFields) {
  pack::ArchiveHeaderSpec desc;
  // The plain header is 13 bytes long, so 10 cuts into its fields.
  desc.Head.Length = 10;
  pack::ArchiveWriter w;
  w.WriteMarker();
  w.WriteArchiveHeader(desc);
  w.WriteEntry(pack::StoredFile("after", "x"), "x");
  w.WriteEnd(0);
  OpenedArchive t(w.Bytes());
  ASSERT_TRUE(t.Arc->Identify(true));
  // The position follows the stated Length: 7 marker bytes + 10 = 17, not the usual 20. The entry
  // is read correctly from there.
  EXPECT_EQ(t.Arc->Tell(), 17);
  ASSERT_GT(t.Arc->ReadNextHeader(), 0);
  EXPECT_STREQ(t.Arc->Entry.EntryName, "after");
  EXPECT_EQ(t.TakeErr(), "\n - the file header is corrupt");
  // Identify returned true, so the damage shows only in the error text and this exit code.
  EXPECT_EQ(ErrState.ExitCode, XC_BADCRC);
}

}  // namespace
