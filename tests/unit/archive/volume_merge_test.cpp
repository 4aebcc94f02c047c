// Following a split entry from volume to volume: the stream crossing several
// volumes in one read, the packed CRC of each part, missing and damaged
// volumes, the move between entries at an end block, and service data that
// continues in the next volume.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive_fixture.h"
#include "extract/extractor.h"
#include "extract/run_options.h"
#include "pack/archive_writer.h"
#include "platform/file.h"

using archtest::ArchiveWith;

namespace {

// The path in the program's form, as the module keeps its archive name.
std::string ProgramForm(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::string Pad56(const std::string& name) {
  return name + std::string(name.size() < 56 ? 56 - name.size() : 0, ' ');
}

// One part of a split stored entry: `part` of `whole`, with the packed CRC of
// the part when it goes on and the CRC of the whole at the last part.
std::string Part(const std::string& name, const std::string& whole, const std::string& part,
                 bool before, bool after) {
  pack::EntrySpec desc = pack::StoredFile(name, part);
  desc.Size = whole.size();
  desc.Flags = uint16_t((before ? pack::EF_SPLIT_BEFORE : 0) | (after ? pack::EF_SPLIT_AFTER : 0));
  desc.DataCrc = after ? pack::DataCrc32(part.data(), part.size())
                       : pack::DataCrc32(whole.data(), whole.size());
  return archtest::Entry(desc, part);
}

std::string Volume(const std::string& body, bool more, uint16_t flags = pack::AF_VOLUME) {
  return ArchiveWith(body + archtest::End(more ? pack::XF_NEXT_VOLUME : 0), flags);
}

class VolumeSet : public testing::Test {
 protected:
  void SetUp() override { ErrState.Reset(); }

  std::string Path(const std::string& name) const { return ProgramForm(Dir / name); }
  // The same name as the console shows it, with '/'.
  std::string Shown(const std::string& name) const { return Dir / name; }
  void Put(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(voktest::WriteFile(Dir / name, bytes));
  }

  // Opens the first volume and reads its first block.
  void OpenFirst(const std::string& name) {
    Arc.reset(new Archive(Options.Password));
    ASSERT_TRUE(Arc->Open(Path(name).c_str(), nullptr, false));
    ASSERT_TRUE(Arc->Identify(true));
    ASSERT_GT(Arc->ReadNextHeader(), 0);
  }

  // Reads the current entry's whole data through one ReadPacked call.
  int ReadEntry(std::string& data, char command = 'T') {
    Stream.Reset();
    Stream.CommandLetter = command;
    Stream.ShowPercent = false;
    Stream.PackedLeft = int64_t(Arc->Entry.PackedSize);
    Stream.ContinuesNextVolume = (Arc->Entry.Flags & EF_SPLIT_AFTER) != 0;
    Stream.Attach(&Arc->Source, nullptr);
    std::vector<uint8_t> buffer(1 << 16);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int got = Stream.ReadPacked(buffer.data(), int(buffer.size()));
    Err = testing::internal::GetCapturedStderr();
    Out = testing::internal::GetCapturedStdout();
    data.assign(reinterpret_cast<const char*>(buffer.data()), got > 0 ? size_t(got) : 0);
    return got;
  }

  voktest::TempDir Dir;
  RunOptions Options;
  std::unique_ptr<Archive> Arc;
  PackedStream Stream;
  std::string Out;
  std::string Err;
};

const std::string WHOLE = std::string(100, 'a') + std::string(50, 'b') + std::string(30, 'c');

TEST_F(VolumeSet, OneReadCrossesThreeVolumes) {
  Put("arc.vok", Volume(Part("big", WHOLE, WHOLE.substr(0, 100), false, true), true));
  Put("arc.v00", Volume(Part("big", WHOLE, WHOLE.substr(100, 50), true, true), true));
  Put("arc.v01", Volume(Part("big", WHOLE, WHOLE.substr(150), true, false), false));
  OpenFirst("arc.vok");
  std::string data;
  EXPECT_EQ(ReadEntry(data), int(WHOLE.size()));
  EXPECT_EQ(data, WHOLE);
  EXPECT_EQ(Err, "");
  EXPECT_EQ(Out, "\n\nTesting archive " + Shown("arc.v00") + "\n\n...         " + Pad56("big") +
                     "     \n\nTesting archive " + Shown("arc.v01") + "\n\n...         " +
                     Pad56("big") + "     ");
  // The archive now stands for the last volume, at the end of the last part.
  EXPECT_EQ(std::string(Arc->Name), Path("arc.v01"));
  EXPECT_EQ(Arc->Entry.Flags & (EF_SPLIT_BEFORE | EF_SPLIT_AFTER), EF_SPLIT_BEFORE);
  EXPECT_FALSE(Stream.ContinuesNextVolume);
  EXPECT_EQ(Stream.PackedLeft, 0);
  // The last part does not go on, so its packed CRC is not kept.
  EXPECT_EQ(Stream.PackedCrc, 0xFFFFFFFFu);
  EXPECT_EQ(Arc->Tell(), Arc->FollowPos);
  EXPECT_EQ(ErrState.ExitCode, 0);
}

struct PackedCrcCase {
  const char* Label;
  uint8_t Version;
  uint32_t StoredCrc;  // 0: the right one
  bool Reported;
};

class PackedCrc : public VolumeSet, public testing::WithParamInterface<PackedCrcCase> {};

TEST_P(PackedCrc, IsCheckedForEachVolumeJustFinished) {
  const PackedCrcCase& c = GetParam();
  const std::string first = WHOLE.substr(0, 100);
  pack::EntrySpec desc = pack::StoredFile("damaged.bin", first);
  desc.Size = WHOLE.size();
  desc.Flags = pack::EF_SPLIT_AFTER;
  desc.Version = c.Version;
  desc.DataCrc = c.StoredCrc != 0 ? c.StoredCrc : pack::DataCrc32(first.data(), first.size());
  Put("arc.vok", Volume(archtest::Entry(desc, first), true));
  Put("arc.v00", Volume(Part("damaged.bin", WHOLE, WHOLE.substr(100), true, false), false));
  OpenFirst("arc.vok");
  std::string data;
  EXPECT_EQ(ReadEntry(data, 'X'), int(WHOLE.size()));
  // The continuation goes on after the message, and nothing is recorded.
  EXPECT_EQ(data, WHOLE);
  EXPECT_EQ(Err, c.Reported ? "\ndamaged.bin          : packed data CRC failed in volume " +
                                  Shown("arc.vok")
                            : "");
  EXPECT_EQ(ErrState.ExitCode, 0);
  EXPECT_EQ(Out.find("\n\nExtracting from " + Shown("arc.v00") + "\n"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PackedCrc,
                         testing::Values(PackedCrcCase{"Right", 20, 0, false},
                                         PackedCrcCase{"Wrong", 20, 0x0BADC0DE, true},
                                         PackedCrcCase{"WrongButUnset", 20, 0xFFFFFFFF, false},
                                         PackedCrcCase{"WrongInOldVersion", 19, 0x0BADC0DE, false}),
                         [](const testing::TestParamInfo<PackedCrcCase>& i) {
                           return std::string(i.param.Label);
                         });

struct BrokenCase {
  const char* Label;
  bool Exists;
  std::string Second;  // the second volume's bytes when it exists
  int Got;             // what the read returns
  std::string Err;
  bool StillOpen;
};

class BrokenSet : public VolumeSet, public testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenSet, EndsTheEntryWithoutTheOldSizes) {
  const BrokenCase& c = GetParam();
  Put("arc.vok", Volume(Part("big", WHOLE, WHOLE.substr(0, 100), false, true), true));
  if (c.Exists) Put("arc.v00", c.Second);
  OpenFirst("arc.vok");
  std::string data;
  EXPECT_EQ(ReadEntry(data), c.Got);
  std::string err = c.Err;
  const size_t at = err.find("@");
  if (at != std::string::npos) err.replace(at, 1, Shown("arc.v00"));
  EXPECT_EQ(Err, err);
  EXPECT_EQ(Arc->IsOpened(), c.StillOpen);
  EXPECT_FALSE(Stream.ContinuesNextVolume && c.StillOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenSet,
    testing::Values(
        BrokenCase{"Missing", false, "", -1, "\nCannot find volume @", false},
        // Only the end block: the entry stops there, the walk goes on.
        BrokenCase{"EndBlockOnly", true, Volume("", false), 100, "", true},
        // Neither the continuation nor an end block: a failed read, not the
        // previous volume's sizes read on in this one.
        BrokenCase{"NoBlockAtAll", true, ArchiveWith("", pack::AF_VOLUME), -1, "", false},
        BrokenCase{
            "OnlyAnotherKind", true,
            ArchiveWith(archtest::Raw(pack::RawBlockSpec{0x77, 0, {}, "xyz", {}}), pack::AF_VOLUME),
            -1, "", false}),
    [](const testing::TestParamInfo<BrokenCase>& i) { return std::string(i.param.Label); });

TEST_F(VolumeSet, NewNumberingFollowsThePartNumber) {
  const uint16_t flags = pack::AF_VOLUME | pack::AF_NEW_NUMBERING;
  Put("set.part1.vok", Volume(Part("f", WHOLE, WHOLE.substr(0, 60), false, true), true, flags));
  Put("set.part2.vok", Volume(Part("f", WHOLE, WHOLE.substr(60, 60), true, true), true, flags));
  Put("set.part3.vok", Volume(Part("f", WHOLE, WHOLE.substr(120), true, false), false, flags));
  // A file of the other scheme beside them is never looked at.
  Put("set.part1.v00", "not a volume");
  OpenFirst("set.part1.vok");
  std::string data;
  EXPECT_EQ(ReadEntry(data), int(WHOLE.size()));
  EXPECT_EQ(data, WHOLE);
  EXPECT_EQ(std::string(Arc->Name), Path("set.part3.vok"));
  EXPECT_EQ(Err, "");
}

TEST_F(VolumeSet, BetweenEntriesTheNextVolumeStartsAtItsFirstBlock) {
  Put("arc.vok", Volume(archtest::Entry(pack::StoredFile("one", "111"), "111"), true));
  Put("arc.v00", Volume(archtest::Entry(pack::StoredFile("two", "22"), "22"), false));
  OpenFirst("arc.vok");
  Arc->SkipToFollowing();
  ASSERT_GT(Arc->ReadNextHeader(), 0);
  ASSERT_EQ(Arc->CurrentKind, BK_END);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(Arc->MergeNextVolume(nullptr, false, 'X'));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n\nExtracting from " + Shown("arc.v00") + "\n");
  EXPECT_EQ(Arc->CurrentKind, BK_ENTRY);
  EXPECT_STREQ(Arc->Entry.EntryName, "two");
  // Positioned at the entry's data.
  char data[2];
  ASSERT_EQ(Arc->Read(data, 2), 2);
  EXPECT_EQ(std::string(data, 2), "22");
}

TEST_F(VolumeSet, ListingPrintsNoArchiveLine) {
  Put("arc.vok", Volume(archtest::Entry(pack::StoredFile("one", "1"), "1"), true));
  Put("arc.v00", Volume(archtest::Entry(pack::StoredFile("two", "2"), "2"), false));
  OpenFirst("arc.vok");
  Arc->SkipToFollowing();
  ASSERT_GT(Arc->ReadNextHeader(), 0);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(Arc->MergeNextVolume(nullptr, false, 'V'));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(VolumeSet, ServiceDataContinuesInTheNextVolume) {
  const std::string text = "a comment that is split between two volumes";
  pack::EntrySpec first;
  first.Kind = pack::BK_SERVICE;
  first.Name = "CMT";
  first.Flags = pack::EF_SPLIT_AFTER;
  first.Size = text.size();
  first.DataCrc = pack::DataCrc32(text.data(), 20);
  pack::EntrySpec second = first;
  second.Flags = pack::EF_SPLIT_BEFORE;
  second.DataCrc = pack::DataCrc32(text.data(), text.size());
  Put("arc.vok", Volume(archtest::Service(first, text.substr(0, 20)), true));
  Put("arc.v00", Volume(archtest::Service(second, text.substr(20)), false));
  OpenFirst("arc.vok");
  ASSERT_EQ(Arc->CurrentKind, BK_SERVICE);
  const int64_t at = Arc->Tell();
  DynArray<uint8_t> out;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int n = Arc->ReadCommentText(out);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, int(text.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Items), size_t(out.Count)), text);
  EXPECT_EQ(err, "");
  // No entry line continues: the comment is no entry.
  EXPECT_EQ(shown, "");
  // The archive stays on its volume and block: the walk goes on with the
  // blocks behind the comment in arc.vok.
  EXPECT_EQ(std::string(Arc->Name), Path("arc.vok"));
  EXPECT_EQ(Arc->Tell(), at);
  EXPECT_EQ(Arc->CurrentKind, BK_SERVICE);
  Arc->SkipToFollowing();
  ASSERT_GT(Arc->ReadNextHeader(), 0);
  EXPECT_EQ(Arc->CurrentKind, BK_END);
  EXPECT_NE(Arc->End.Flags & XF_NEXT_VOLUME, 0);
}

TEST(AskNextDisk, EndOfInputIsQuit) {
  // Standard input at its end: asking again could never get an answer.
  testing::internal::CaptureStderr();
  FILE* saved = freopen("/dev/null", "r", stdin);
  ASSERT_NE(saved, nullptr);
  EXPECT_FALSE(AskNextDisk("vol.v00"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("\nInsert disk with vol.v00"), 0u);
}

}  // namespace

namespace {

// Extraction through a set whose second volume holds neither the
// continuation nor an end block: the entry ends in a CRC failure and the walk
// stops, instead of reading on with the first volume's sizes.
TEST_F(VolumeSet, DamagedSetEndsTheEntryWithACrcFailure) {
  Put("arc.vok", Volume(Part("big", WHOLE, WHOLE.substr(0, 100), false, true), true));
  Put("arc.v00",
      ArchiveWith(archtest::Raw(pack::RawBlockSpec{0x77, 0, {}, "junk", {}}), pack::AF_VOLUME));
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(Dir.Path().c_str()), 0);
  std::string out, err;
  {
    RunOptions options;
    options.Command = 'T';
    options.Archives.Add("arc.vok", nullptr);
    options.Masks.Add("*", nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Extractor extractor;
    extractor.Run(&options);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
  }
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_EQ(out, "\n\nTesting archive arc.vok\n\nTesting     " + Pad56("big") +
                     "     \n\nTesting archive arc.v00\n\nTotal errors: 1");
  EXPECT_EQ(err, "\nbig                  - CRC failed");
  EXPECT_EQ(ErrState.ExitCode, 3);
}

}  // namespace
