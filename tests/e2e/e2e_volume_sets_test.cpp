// Volume sets made by vokpack and followed by the real module: sets of 2, 3
// and 12 volumes under both naming schemes, an entry spanning three volumes,
// a damaged packed CRC, a missing volume, a volume that is there but cannot
// be opened (the disk question, Quit and Continue), and the listing of split
// entries.
//
// The first volume of a set is the self-extracting program, so these run with
// the release module; the sanitizer build's module is too large to carry an
// archive and skips them (the volume code runs under the sanitizers in the
// unit tests). Expected console text follows the blocks as the volumes hold
// them, read back by the tests' own reader: each volume after the first
// announces itself, a continued entry shows its name again, and no
// percentage is shown for a volume set.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_run_spawn.h"
#include "e2e_vokpack_support.h"

namespace {

using namespace vokpacktest;
using voktest::ReadFile;
using voktest::TempDir;
using voktest::WriteFile;

const char* const BANNER = "\nVOK SFX archive";
const time_t FILE_TIME = 1400000000;

#define SKIP_UNLESS_MODULE_FITS() \
  if (!ModuleFitsInFront()) GTEST_SKIP() << "the module is too large to carry an archive"

std::string Pad56(const std::string& name) {
  return name.size() >= 56 ? name : name + std::string(56 - name.size(), ' ');
}

size_t ModuleSize() {
  static const size_t size = ReadFile(VOK_VOKSFX).size();
  return size;
}

// Room for about 64 KiB of data in the first volume besides the module.
uint64_t VolumeSize() {
  return (ModuleSize() + 65536) / 1024 * 1024 + 1024;
}

// Data that makes `volumes` volumes of VolumeSize() with the module in front:
// the first volume's room, full volumes in between, half of the last one.
size_t DataFor(int volumes) {
  const uint64_t v = VolumeSize();
  const uint64_t overhead = 200;  // marker, headers, end block
  return size_t((v - ModuleSize() - overhead) + uint64_t(volumes - 2) * (v - overhead) + v / 2);
}

struct Scheme {
  bool Old;
  std::vector<std::string> Names(int count) const {
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
      if (Old) {
        names.push_back(
            i == 0 ? "setup" : "setup.v" + std::string(i <= 10 ? "0" : "") + std::to_string(i - 1));
      } else {
        names.push_back("setup.part" + std::to_string(i + 1) + (i == 0 ? ".sfx" : ".vok"));
      }
    }
    return names;
  }
};

// A set in dir/out packed from dir/in: data/big.bin, then data/small.txt.
class VolumeSetRun {
 public:
  VolumeSetRun(bool oldNames, size_t bigSize) : Old(oldNames) {
    Big = Pattern(bigSize, 17);
    Small = "the file after the split one\n";
    MakeDir(Dir / "in");
    MakeDir(Dir / "in/data");
    MakeDir(Dir / "out");
    WriteFile(Dir / "in/data/big.bin", Big);
    WriteFile(Dir / "in/data/small.txt", Small);
    chmod((Dir / "in/data/big.bin").c_str(), 0644);
    chmod((Dir / "in/data/small.txt").c_str(), 0644);
    SetTime(Dir / "in/data/big.bin", FILE_TIME);
    SetTime(Dir / "in/data/small.txt", FILE_TIME);
    SetTime(Dir / "in/data", FILE_TIME);
  }

  voktest::ProcessResult Pack() {
    std::vector<std::string> args = {"--sfx", "-m0", Solid ? "--solid" : "--no-solid",
                                     "--volume-size", std::to_string(VolumeSize())};
    if (Old) args.push_back("--old-volume-names");
    args.push_back("../out/setup");
    args.push_back("data");
    return Vokpack(args, Dir / "in");
  }

  // The files in out/, sorted.
  std::vector<std::string> Volumes() const { return voktest::ListTree(Dir / "out"); }

  std::string First() const { return Old ? "setup" : "setup.part1.sfx"; }

  voktest::ProcessResult RunFirst(const std::vector<std::string>& args,
                                  const std::string& input = "") const {
    voktest::ProcessOptions po;
    po.WorkDir = Dir / "out";
    po.Argv0 = First();
    po.Input = input;
    return voktest::RunProcess(Dir / ("out/" + First()), args, po);
  }

  // An entry name as the console shows it: '/' where the archive holds '\\'.
  static std::string Shown(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
  }

  // What an extraction ('X') or test ('T') prints for the volumes `names`.
  std::string ExpectedRun(const std::vector<std::string>& names, char command) const {
    const std::string verb = command == 'T' ? "Testing     " : "Extracting  ";
    const std::string head = command == 'T' ? "\n\nTesting archive " : "\n\nExtracting from ";
    std::string out = std::string(BANNER) + head + names[0] + "\n";
    for (size_t v = 0; v < names.size(); v++) {
      const std::string bytes = ReadFile(Dir / ("out/" + names[v]));
      const ReadArchive a = ReadBlocks(bytes, bytes.find(std::string("Vok!\x1A\x07\x00", 7)));
      EXPECT_TRUE(a.Ok) << names[v];
      if (v > 0) out += head + names[v] + "\n";
      for (const ReadEntry& e : a.Entries) {
        if ((e.Flags & 0xE0) == 0xE0) {
          out += command == 'T' ? "\nTesting     " + Pad56(Shown(e.Name)) + "  OK"
                                : "\nCreating    " + Pad56(Shown(e.Name)) + "  OK";
          continue;
        }
        out += (e.Flags & 1) ? "\n...         " + Pad56(Shown(e.Name)) + "     "
                             : "\n" + verb + Pad56(Shown(e.Name)) + "     ";
        if ((e.Flags & 2) == 0) out += "\b\b\b\b\b  OK ";
      }
    }
    return out + "\nAll OK\n";
  }

  void ExpectExtracted() const {
    EXPECT_EQ(ReadFile(Dir / "out/data/big.bin"), Big);
    EXPECT_EQ(ReadFile(Dir / "out/data/small.txt"), Small);
  }

  TempDir Dir;
  bool Old;
  bool Solid = false;  // packed as one solid run
  std::string Big;
  std::string Small;
};

struct SetCase {
  const char* Label;
  bool Old;
  int Count;
  char Command;
};

class VolumeSets : public testing::TestWithParam<SetCase> {};

TEST_P(VolumeSets, ArePackedNamedAndFollowed) {
  SKIP_UNLESS_MODULE_FITS();
  const SetCase& c = GetParam();
  VolumeSetRun set(c.Old, DataFor(c.Count));
  const auto packed = set.Pack();
  ASSERT_EQ(packed.ExitCode, 0) << packed.Err;
  const std::vector<std::string> names = Scheme{c.Old}.Names(c.Count);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(set.Volumes(), sorted);

  // Every volume keeps to the size; their parts of the split entry join up
  // to the file; only the first volume is a program.
  std::string joined;
  for (size_t v = 0; v < names.size(); v++) {
    const std::string path = set.Dir / ("out/" + names[v]);
    const std::string bytes = ReadFile(path);
    EXPECT_LE(bytes.size(), VolumeSize()) << names[v];
    const size_t marker = bytes.find(std::string("Vok!\x1A\x07\x00", 7));
    EXPECT_EQ(marker, v == 0 ? ModuleSize() : 0u) << names[v];
    const ReadArchive a = ReadBlocks(bytes, marker);
    ASSERT_TRUE(a.Ok) << names[v];
    EXPECT_EQ(a.ArchiveFlags, c.Old ? 0x0001 : 0x0011) << names[v];
    EXPECT_EQ(access(path.c_str(), X_OK) == 0, v == 0) << names[v];
    for (const ReadEntry& e : a.Entries) {
      if (e.Name != "data\\big.bin") continue;
      EXPECT_EQ((e.Flags & 1) != 0, v > 0) << names[v];
      EXPECT_EQ(e.DataCrc, (e.Flags & 2) ? Crc32(e.Data) : Crc32(set.Big)) << names[v];
      joined += e.Data;
    }
  }
  EXPECT_EQ(joined, set.Big);

  const auto r = set.RunFirst({c.Command == 'T' ? "-t" : "-x"});
  EXPECT_EQ(r.Out, set.ExpectedRun(names, c.Command));
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.ExitCode, 0);
  if (c.Command == 'X') {
    set.ExpectExtracted();
  } else {
    EXPECT_FALSE(voktest::FileExists(set.Dir / "out/data"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sets, VolumeSets,
    testing::Values(SetCase{"NewTwo", false, 2, 'X'}, SetCase{"NewThree", false, 3, 'X'},
                    SetCase{"NewTwelve", false, 12, 'X'}, SetCase{"OldTwo", true, 2, 'X'},
                    SetCase{"OldThree", true, 3, 'T'}, SetCase{"OldTwelve", true, 12, 'X'},
                    SetCase{"NewThreeTested", false, 3, 'T'}),
    [](const testing::TestParamInfo<SetCase>& i) { return std::string(i.param.Label); });

// Sets a byte of a little-endian field in a volume file and the header
// checksum of the block at `header` (of `length` bytes) to match.
void PatchPackedCrc(const std::string& path, size_t header, size_t length) {
  std::string bytes = ReadFile(path);
  bytes[header + 16] = char(bytes[header + 16] ^ 0x5A);
  const uint32_t sum = Crc32(bytes, header + 2, header + length) & 0xFFFF;
  bytes[header] = char(sum & 0xFF);
  bytes[header + 1] = char(sum >> 8);
  WriteFile(path, bytes);
}

TEST(VolumeSetFaults, DamagedPackedCrcIsReportedAndExtractionGoesOn) {
  SKIP_UNLESS_MODULE_FITS();
  VolumeSetRun set(false, DataFor(3));
  ASSERT_EQ(set.Pack().ExitCode, 0);
  const std::vector<std::string> names = Scheme{false}.Names(3);
  // The split entry is the second block of the first volume, after the
  // directory, whose header length tells where it starts.
  const std::string path = set.Dir / ("out/" + names[0]);
  const std::string bytes = ReadFile(path);
  const size_t first = ModuleSize() + 7 + 13;
  const size_t split = first + Le(bytes, first + 5, 2);
  PatchPackedCrc(path, split, Le(bytes, split + 5, 2));

  const auto r = set.RunFirst({});
  EXPECT_EQ(r.Out, set.ExpectedRun(names, 'X'));
  EXPECT_EQ(r.Err, "\ndata/big.bin         : packed data CRC failed in volume setup.part1.sfx");
  // The data itself is whole: the unpacked CRC passes and nothing is recorded.
  EXPECT_EQ(r.ExitCode, 0);
  set.ExpectExtracted();
}

TEST(VolumeSetFaults, MissingVolumeEndsTheSetWithoutAQuestion) {
  SKIP_UNLESS_MODULE_FITS();
  VolumeSetRun set(true, DataFor(3));
  ASSERT_EQ(set.Pack().ExitCode, 0);
  ASSERT_EQ(unlink((set.Dir / "out/setup.v01").c_str()), 0);
  const auto r = set.RunFirst({}, "C\nC\n");
  EXPECT_EQ(r.Out, std::string(BANNER) + "\n\nExtracting from setup\n\nCreating    " +
                       Pad56("data") + "  OK\nExtracting  " + Pad56("data/big.bin") +
                       "     \n\nExtracting from setup.v00\n\n...         " +
                       Pad56("data/big.bin") + "     \nTotal errors: 1\n");
  EXPECT_EQ(r.Err, "\nCannot find volume setup.v01\ndata/big.bin         - CRC failed");
  EXPECT_EQ(r.ExitCode, 3);
  // The damaged file is not left behind; nothing after it is extracted.
  EXPECT_EQ(voktest::ListTree(set.Dir / "out/data"), std::vector<std::string>{});
}

// Started by a path through another directory, the program names its
// volumes by that path, shown with '/' like every name.
TEST(VolumeSetFaults, MissingVolumeIsNamedWithSlashes) {
  SKIP_UNLESS_MODULE_FITS();
  VolumeSetRun set(false, DataFor(3));
  ASSERT_EQ(set.Pack().ExitCode, 0);
  ASSERT_EQ(unlink((set.Dir / "out/setup.part3.vok").c_str()), 0);
  ASSERT_TRUE(MakeDir(set.Dir / "work"));
  voktest::ProcessOptions po;
  po.WorkDir = set.Dir / "work";
  po.Argv0 = "../out/setup.part1.sfx";
  const auto r = voktest::RunProcess(set.Dir / "out/setup.part1.sfx", {}, po);
  EXPECT_EQ(r.Out, std::string(BANNER) +
                       "\n\nExtracting from ../out/setup.part1.sfx\n\nCreating    " +
                       Pad56("data") + "  OK\nExtracting  " + Pad56("data/big.bin") +
                       "     \n\nExtracting from ../out/setup.part2.vok\n\n...         " +
                       Pad56("data/big.bin") + "     \nTotal errors: 1\n");
  EXPECT_EQ(r.Err,
            "\nCannot find volume ../out/setup.part3.vok\ndata/big.bin         - CRC failed");
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_EQ(voktest::ListTree(set.Dir / "work"), std::vector<std::string>{"data/"});
}

const std::string DISK_CHOICES = " [C]ontinue, [Q]uit ";

TEST(VolumeSetFaults, UnopenableVolumeAsksAndQuitGivesUp) {
  SKIP_UNLESS_MODULE_FITS();
  VolumeSetRun set(false, DataFor(2));
  ASSERT_EQ(set.Pack().ExitCode, 0);
  // A directory under the volume's name exists but opens as no file, for
  // root as for anyone.
  const std::string second = set.Dir / "out/setup.part2.vok";
  ASSERT_EQ(rename(second.c_str(), (set.Dir / "out/kept").c_str()), 0);
  ASSERT_TRUE(MakeDir(second));
  // An answer that matches no choice asks again; Quit gives up.
  const auto r = set.RunFirst({}, "x\nQ\n");
  const std::string question = "\nInsert disk with setup.part2.vok" + DISK_CHOICES;
  EXPECT_EQ(r.Err, question + question + "\ndata/big.bin         - CRC failed");
  EXPECT_EQ(r.ExitCode, 3);
  EXPECT_EQ(r.Out, std::string(BANNER) + "\n\nExtracting from setup.part1.sfx\n\nCreating    " +
                       Pad56("data") + "  OK\nExtracting  " + Pad56("data/big.bin") +
                       "     \nTotal errors: 1\n");
  EXPECT_FALSE(voktest::FileExists(set.Dir / "out/data/big.bin"));
}

TEST(VolumeSetFaults, UnopenableVolumeAtTheEndOfInputIsQuit) {
  SKIP_UNLESS_MODULE_FITS();
  VolumeSetRun set(false, DataFor(2));
  ASSERT_EQ(set.Pack().ExitCode, 0);
  const std::string second = set.Dir / "out/setup.part2.vok";
  ASSERT_EQ(unlink(second.c_str()), 0);
  ASSERT_TRUE(MakeDir(second));
  const auto r = set.RunFirst({});
  EXPECT_EQ(r.Err, "\nInsert disk with setup.part2.vok" + DISK_CHOICES +
                       "\ndata/big.bin         - CRC failed");
  EXPECT_EQ(r.ExitCode, 3);
}

TEST(VolumeSetFaults, ContinueAfterTheVolumeIsInPlace) {
  SKIP_UNLESS_MODULE_FITS();
  VolumeSetRun set(false, DataFor(2));
  ASSERT_EQ(set.Pack().ExitCode, 0);
  const std::string second = set.Dir / "out/setup.part2.vok";
  const std::string kept = set.Dir / "out/kept";
  ASSERT_EQ(rename(second.c_str(), kept.c_str()), 0);
  ASSERT_TRUE(MakeDir(second));

  int input[2];
  ASSERT_EQ(pipe(input), 0);
  voktest::Spawned child =
      voktest::Spawn(set.Dir / ("out/" + set.First()), {set.First()}, set.Dir / "out", input[0]);
  close(input[0]);
  ASSERT_GT(child.Pid, 0);
  const std::string question = "\nInsert disk with setup.part2.vok" + DISK_CHOICES;
  std::string err = voktest::ReadUntil(child.Err, question);
  ASSERT_EQ(err, question);
  // The disk is inserted: the name becomes the volume, and Continue opens it.
  ASSERT_EQ(rmdir(second.c_str()), 0);
  ASSERT_EQ(rename(kept.c_str(), second.c_str()), 0);
  ASSERT_EQ(write(input[1], "C\n", 2), 2);
  close(input[1]);
  const std::string out = voktest::ReadAll(child.Out);
  err += voktest::ReadAll(child.Err);
  EXPECT_EQ(voktest::WaitFor(child.Pid), 0);
  close(child.Out);
  close(child.Err);
  EXPECT_EQ(err, question);
  EXPECT_EQ(out, set.ExpectedRun(Scheme{false}.Names(2), 'X'));
  set.ExpectExtracted();
}

// A file split over three volumes of a file-by-file set, where a file of
// its name exists: the question is asked once, for the file, and its answer
// holds for the parts in the later volumes. Declined, the file is left as
// it was and the parts after it are passed over; accepted or renamed, the
// file is extracted across the volumes as before. In a solid set a declined
// file is decoded all the same, across the volumes, under its Skipping
// line. The directory exists too, so it shows no line.
struct OverwriteCase {
  const char* Label;
  bool Solid;
  std::string Input;
  std::string Out;  // after the banner and the first volume's line
  std::string Big;  // out/data/big.bin afterwards; "" : the packed one
  std::vector<std::string> Tree;
};

TEST(VolumeSetOverwrite, TheQuestionIsAskedOncePerFile) {
  SKIP_UNLESS_MODULE_FITS();
  const std::string volume2 = "\n\nExtracting from setup.part2.vok\n";
  const std::string volume3 = "\n\nExtracting from setup.part3.vok\n";
  const std::string small = "\nExtracting  " + Pad56("data/small.txt") + "     \b\b\b\b\b  OK ";
  const std::string across = "     " + volume2 + "\n...         " + Pad56("data/big.bin") +
                             "     " + volume3 + "\n...         " + Pad56("data/big.bin") +
                             "     \b\b\b\b\b  OK ";
  const std::string skipped = "\nSkipping    " + Pad56("data/big.bin") + "     " + volume2 +
                              "\n...         " + Pad56("data/big.bin") + "     " + volume3 +
                              "\n...         " + Pad56("data/big.bin") + "     \b\b\b\b\b     ";
  const std::vector<std::string> kept = {"data/", "data/big.bin", "data/small.txt"};
  const OverwriteCase cases[] = {
      {"no", false, "n\n", volume2 + volume3 + small, "old contents", kept},
      {"end of input", false, "", volume2 + volume3 + small, "old contents", kept},
      {"never", false, "e\n", volume2 + volume3 + small, "old contents", kept},
      {"yes", false, "y\n", "\nExtracting  " + Pad56("data/big.bin") + across + small, "", kept},
      {"all", false, "a\n", "\nExtracting  " + Pad56("data/big.bin") + across + small, "", kept},
      {"solid, no", true, "n\n", skipped + small, "old contents", kept},
      {"solid, yes", true, "y\n", "\nExtracting  " + Pad56("data/big.bin") + across + small, "",
       kept},
      {"rename",
       false,
       "r\nnew.bin\n",
       "\nEnter new name: \nExtracting  " + Pad56("data/new.bin") + across + small,
       "old contents",
       {"data/", "data/big.bin", "data/new.bin", "data/small.txt"}},
  };
  for (const OverwriteCase& c : cases) {
    SCOPED_TRACE(c.Label);
    VolumeSetRun set(false, DataFor(3));
    set.Solid = c.Solid;
    ASSERT_EQ(set.Pack().ExitCode, 0);
    ASSERT_TRUE(MakeDir(set.Dir / "out/data"));
    ASSERT_TRUE(WriteFile(set.Dir / "out/data/big.bin", "old contents"));
    const auto r = set.RunFirst({}, c.Input);
    EXPECT_EQ(r.Out,
              std::string(BANNER) + "\n\nExtracting from setup.part1.sfx\n" + c.Out + "\nAll OK\n");
    EXPECT_EQ(r.Err,
              "\n\ndata/big.bin already exists. Overwrite it ?"
              "\n[Y]es, [N]o, [A]ll, n[E]ver, [R]ename, [Q]uit ");
    EXPECT_EQ(r.ExitCode, 0);
    std::vector<std::string> tree;
    for (const std::string& name : voktest::ListTree(set.Dir / "out"))
      if (name.compare(0, 5, "setup") != 0) tree.push_back(name);
    EXPECT_EQ(tree, c.Tree);
    EXPECT_EQ(ReadFile(set.Dir / "out/data/big.bin"), c.Big.empty() ? set.Big : c.Big);
    if (c.Tree.size() == 4) {
      EXPECT_EQ(ReadFile(set.Dir / "out/data/new.bin"), set.Big);
    }
    EXPECT_EQ(ReadFile(set.Dir / "out/data/small.txt"), set.Small);
  }
}

std::string DosTimeText(uint32_t t) {
  char text[32];
  snprintf(text, sizeof text, "%02u-%02u-%02u %02u:%02u", (t >> 16) & 0x1F, (t >> 21) & 0x0F,
           (1980 + (t >> 25)) % 100, (t >> 11) & 0x1F, (t >> 5) & 0x3F);
  return text;
}

TEST(VolumeSetListing, ShowsTheSplitEntryOfTheFirstVolume) {
  SKIP_UNLESS_MODULE_FITS();
  VolumeSetRun set(false, DataFor(2));
  ASSERT_EQ(set.Pack().ExitCode, 0);
  const std::string bytes = ReadFile(set.Dir / "out/setup.part1.sfx");
  const ReadArchive a = ReadBlocks(bytes, ModuleSize());
  ASSERT_TRUE(a.Ok);
  ASSERT_EQ(a.Entries.size(), 2u);
  const ReadEntry& part = a.Entries[1];
  char crc[16];
  snprintf(crc, sizeof crc, "%08X", part.DataCrc);
  const std::string when = DosTimeText(ExpectedDosTime(FILE_TIME));
  char figures[64];
  snprintf(figures, sizeof figures, " %8llu %8llu ", (unsigned long long)set.Big.size(),
           (unsigned long long)part.PackedSize);
  char totals[80];
  snprintf(totals, sizeof totals, "\n%5u %16llu %8llu %3d%%\n", 2u,
           (unsigned long long)set.Big.size(), (unsigned long long)part.PackedSize,
           int(part.PackedSize * 100 / set.Big.size()));
  const std::string rule(79, '-');
  const auto r = set.RunFirst({"-v"});
  EXPECT_EQ(r.Out, std::string(BANNER) + "\nSFX Volume setup.part1.sfx\n" +
                       "\nPathname/Comment\n            " +
                       "      Size   Packed Ratio  Date   Time     Attr      CRC   Meth Ver\n" +
                       rule + "\n data\n" + std::string(13, ' ') + "        0        0   0% " +
                       when + " drwxr-xr-x 00000000 m0  2.0" + "\n data/big.bin\n" +
                       std::string(13, ' ') + figures + " --> " + when + " -rw-r--r-- " + crc +
                       " m0a 2.0\n" + rule + totals + "\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.ExitCode, 0);
}

TEST(VolumeSetPacking, TooSmallAVolumeIsRefused) {
  TempDir dir;
  MakeDir(dir / "d");
  WriteFile(dir / "d/f", "data");
  struct Case {
    const char* size;
    int exitCode;
    std::string err;
  };
  // Below what any volume must hold the command line is refused before the
  // walk; above it, too small for the entry at hand the writer says which.
  const Case cases[] = {
      {"40", 2, "vokpack: volume size 40 is too small: a volume must hold at least 61 bytes\n"},
      {"61", 1, "vokpack: volume size 61 is too small for 'd\\f'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const auto r = Vokpack({"--volume-size", c.size, "out.vok", "d"}, dir.Path());
    EXPECT_EQ(r.ExitCode, c.exitCode);
    EXPECT_EQ(r.Err, c.err);
  }
  // With --sfx the first volume holds the module too: that is the limit named.
  if (ModuleFitsInFront()) {
    const std::string size = std::to_string(ModuleSize() + 60);
    const auto r = Vokpack({"--sfx", "--volume-size", size, "setup", "d"}, dir.Path());
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_EQ(r.Err, "vokpack: volume size " + size +
                         " is too small: the first volume holds the module (" +
                         std::to_string(ModuleSize()) + " bytes) and at least 61 bytes of " +
                         "archive, " + std::to_string(ModuleSize() + 61) + " bytes in all\n");
  }
  // Nothing of the set is left behind.
  EXPECT_EQ(voktest::ListTree(dir.Path()), (std::vector<std::string>{"d/", "d/f"}));
}

// A comment larger than a volume is split across volumes like an entry. The
// module shows it whole, following its data into the next volumes, and then
// goes on with the blocks of the first volume: the entries after the comment
// are tested, listed and extracted, byte for byte. (The module used to leave
// the first volume for good while showing the comment: "No files to
// extract" and "Unexpected end of archive".)
TEST(VolumeSetPacking, CommentLargerThanAVolumeIsSplitAndShown) {
  SKIP_UNLESS_MODULE_FITS();
  TempDir dir;
  std::string comment;
  for (int i = 0; comment.size() < 60000; i++) comment += std::to_string(i * 7919 % 100003) + " ";
  WriteFile(dir / "comment.txt", comment);
  WriteFile(dir / "f", "data\n");
  chmod((dir / "f").c_str(), 0644);
  SetTime(dir / "f", FILE_TIME);
  struct Case {
    const char* Method;
    uint64_t Room;  // bytes of archive beside the module in the first volume
  };
  const Case cases[] = {{"-m0", 4096}, {"-m0", 20000}, {"-m3", 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Method) + " " + std::to_string(c.Room));
    TempDir out;
    const std::string size = std::to_string(ModuleSize() + c.Room);
    const auto packed = Vokpack({"--sfx", "-q", c.Method, "--comment", dir / "comment.txt",
                                 "--volume-size", size, out / "set", "f"},
                                dir.Path());
    ASSERT_EQ(packed.ExitCode, 0) << packed.Err;
    std::vector<std::string> names = voktest::ListTree(out.Path());
    ASSERT_GE(names.size(), 2u);
    std::sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) {
      return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    ASSERT_EQ(names[0], "set.part1.sfx");
    chmod((out / "set.part1.sfx").c_str(), 0755);
    voktest::ProcessOptions po;
    po.WorkDir = out.Path();
    po.Argv0 = "set.part1.sfx";

    const auto t = voktest::RunProcess(out / "set.part1.sfx", {"-t"}, po);
    std::string expected = std::string(BANNER) + "\n\nTesting archive set.part1.sfx\n" + "\n" +
                           comment + "\n";
    // The comment fills the first volumes; the entry stands in the last.
    for (size_t v = 1; v < names.size(); v++)
      expected += "\n\nTesting archive " + names[v] + "\n";
    expected += "\nTesting     " + Pad56("f") + "     \b\b\b\b\b  OK \nAll OK\n";
    EXPECT_EQ(t.Out, expected);
    EXPECT_EQ(t.Err, "");
    EXPECT_EQ(t.ExitCode, 0);

    // The listing shows the comment at the top and at its block, and lists
    // the first volume to its end.
    const auto v = voktest::RunProcess(out / "set.part1.sfx", {"-v"}, po);
    EXPECT_EQ(v.ExitCode, 0) << v.Err;
    EXPECT_EQ(v.Err, "");
    EXPECT_EQ(v.Out.find(std::string(BANNER) + "\n" + comment + "\n"), 0u)
        << v.Out.substr(0, 200);
    EXPECT_NE(v.Out.find("\nComment: " + comment + "\n"), std::string::npos);

    const auto x = voktest::RunProcess(out / "set.part1.sfx", {}, po);
    EXPECT_EQ(x.ExitCode, 0) << x.Out << x.Err;
    EXPECT_EQ(x.Err, "");
    EXPECT_EQ(ReadFile(out / "f"), "data\n");
  }
}

TEST(VolumeSetPacking, PlainSetNamesWithoutTheModule) {
  struct Case {
    std::vector<std::string> Args;
    std::vector<std::string> Files;
  };
  const Case cases[] = {
      {{"--volume-size", "300", "arc.vok", "d"},
       {"arc.part1.vok", "arc.part2.vok", "arc.part3.vok"}},
      {{"--volume-size", "300", "--old-volume-names", "arc.vok", "d"},
       {"arc.v00", "arc.v01", "arc.vok"}},
      {{"--volume-size", "300", "arc", "d"}, {"arc.part1.vok", "arc.part2.vok", "arc.part3.vok"}},
      {{"--volume-size", "300", "arc.part1.vok", "d"},
       {"arc.part1.vok", "arc.part2.vok", "arc.part3.vok"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    MakeDir(dir / "d");
    WriteFile(dir / "d/f", Pattern(500, 3));
    const auto r = Vokpack(c.Args, dir.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    std::vector<std::string> expected = c.Files;
    expected.insert(expected.begin(), {"d/", "d/f"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(voktest::ListTree(dir.Path()), expected) << c.Args[2];
  }
}

}  // namespace
