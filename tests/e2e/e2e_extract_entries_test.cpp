// Which entries are extracted and where: hostile names, entries that are
// passed over, solid archives and wide names, through the real module.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e_extract_support.h"

using namespace e2e;
using namespace pack;

namespace {

// Checks which entries of an archive end up on disk, under which name, and with which time and
// mode. HostileName runs the module one directory below a watched one and compares both the output
// name and the state of the outer directory. PassOver puts an entry that must not be extracted in
// front of a normal one, which shows whether the walk finds the next block. The single tests cover
// a declined file in a solid archive, wide names, an existing directory and file attributes.
struct NameCase {
  std::string Label;
  std::string Stored;  // the name as stored in the archive
  bool Directory;
  std::string Shown;              // the output name; empty: nothing is made
  std::vector<std::string> Made;  // parent directories announced
  std::vector<std::string> Tree;
};

class HostileName : public testing::TestWithParam<NameCase> {};

TEST_P(HostileName, StaysInsideTheCurrentDirectory) {
  SKIP_UNLESS_MODULE_FITS();
  const NameCase& c = GetParam();
  ArchiveBuild a;
  if (c.Directory)
    a.Dir(c.Stored);
  else
    a.File(c.Stored, "x");
  a.End();
  // The run happens in dir/work; dir itself must stay untouched.
  voktest::TempDir outer;
  const std::string work = outer / "work";
  mkdir(work.c_str(), 0755);
  // The unusual mode makes a change visible if an entry such as ".." were applied to the outer
  // directory. It has to be set before the first stat, as must the creation of work.
  chmod(outer.Path().c_str(), 0750);
  struct stat before;
  ASSERT_EQ(stat(outer.Path().c_str(), &before), 0);

  const std::string program = work + "/" + PROGRAM;
  ASSERT_TRUE(voktest::WriteFile(program, ModuleBytes() + a.Bytes()));
  chmod(program.c_str(), 0755);
  voktest::ProcessOptions options;
  options.WorkDir = work;
  options.Argv0 = PROGRAM;
  // The module is started directly and not through RunSfx, because the test needs a directory of
  // its own above the working directory.
  const voktest::ProcessResult r = voktest::RunProcess(program, {}, options);

  std::string expected = ExtractHead();
  for (const std::string& d : c.Made) expected += Created(d);
  // A name with nothing left after cleaning counts as no entry at all, for files and directories
  // alike: the run reports no files and ends with 1.
  if (c.Shown.empty())
    expected += "\nNo files to extract\n";
  else if (c.Directory)
    expected += Created(c.Shown) + "\nAll OK\n";
  else
    expected += Extracted(c.Shown, a.PercentAfter(0, ModuleBytes().size())) + "\nAll OK\n";
  EXPECT_EQ(r.Out, expected);
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.ExitCode, c.Shown.empty() ? 1 : 0);
  std::vector<std::string> tree = voktest::ListTree(outer.Path());
  std::vector<std::string> expectedTree = {"work/"};
  for (const std::string& t : c.Tree) expectedTree.push_back("work/" + t);
  expectedTree.push_back(std::string("work/") + PROGRAM);
  // The program's place among the files depends on the case: "work/.profile" sorts before
  // "work/prog", "work/x.txt" after it.
  std::sort(expectedTree.begin(), expectedTree.end());
  EXPECT_EQ(tree, expectedTree);
  struct stat after;
  ASSERT_EQ(stat(outer.Path().c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  // Creating or removing anything directly in the outer directory changes its modification time,
  // so this also catches a file that was made there and deleted again, which the tree would not
  // show.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileName,
    testing::Values(
        NameCase{"DriveLetter", "C:\\evil.txt", false, "evil.txt", {}, {"evil.txt"}},
        NameCase{"DriveRelative", "C:..\\x.txt", false, "x.txt", {}, {"x.txt"}},
        NameCase{"NetworkShare",
                 "\\\\server\\share\\dir\\f",
                 false,
                 "dir/f",
                 {"dir"},
                 {"dir/", "dir/f"}},
        NameCase{"LeadingSeparator", "\\abs.txt", false, "abs.txt", {}, {"abs.txt"}},
        NameCase{"AbsoluteWithSlash",
                 "/etc/passwd_x",
                 false,
                 "etc/passwd_x",
                 {"etc"},
                 {"etc/", "etc/passwd_x"}},
        NameCase{"ParentsInFront", "..\\..\\up.txt", false, "up.txt", {}, {"up.txt"}},
        NameCase{"ParentsInside", "a\\..\\..\\b.txt", false, "b.txt", {}, {"b.txt"}},
        NameCase{"ParentsWithSlashes", "a/../../../c.txt", false, "c.txt", {}, {"c.txt"}},
        NameCase{"ParentBetweenNames", "..\\x\\..\\y", false, "y", {}, {"y"}},
        NameCase{"DotsBeforeANameStay", "..hidden", false, "..hidden", {}, {"..hidden"}},
        NameCase{"DotName", ".profile", false, ".profile", {}, {".profile"}},
        NameCase{"FileNamedParent", "..", false, "", {}, {}},
        NameCase{"FileEndingInParent", "sub\\..", false, "", {}, {}},
        NameCase{"DirectoryNamedParent", "..", true, "", {}, {}},
        NameCase{"DirectoryDriveParent", "C:..", true, "", {}, {}},
        NameCase{"DirectoryRootParent", "\\..", true, "", {}, {}},
        NameCase{"DirectoryDoubleParent", "a\\..\\..", true, "", {}, {}},
        NameCase{"DirectoryNamedDot", ".", true, "", {}, {}},
        NameCase{"DirectoryInsideParent", "..\\ok", true, "ok", {}, {"ok/"}}),
    [](const testing::TestParamInfo<NameCase>& i) { return i.param.Label; });

TEST(ExtractEntries, SolidArchiveWithADeclinedFile) {
  SKIP_UNLESS_MODULE_FITS();
  ArchiveBuild a(AF_SOLID);
  EntrySpec second = StoredFile("b.txt", "second");
  // In a solid archive the entries after the first carry the flag as well, because their data
  // continues that of the entries before them.
  second.Flags = EF_SOLID;
  EntrySpec third = StoredFile("c.txt", "third");
  third.Flags = EF_SOLID;
  a.File("a.txt", "first").Add(second, "second").Add(third, "third").End();
  const size_t image = ModuleBytes().size();
  // b.txt is put in place before the run, so that the overwrite question comes up for it; the
  // single "n" is the answer.
  const Result r = RunSfx(
      a.Bytes(), {}, "n\n",
      [](const voktest::TempDir& d) { voktest::WriteFile(d / "b.txt", "kept"); }, 0,
      [](const voktest::TempDir& d) {
        EXPECT_EQ(voktest::ReadFile(d / "a.txt"), "first");
        EXPECT_EQ(voktest::ReadFile(d / "b.txt"), "kept");
        EXPECT_EQ(voktest::ReadFile(d / "c.txt"), "third");
      });
  // The declined entry still gets a line and a percentage, as its data has to be run through
  // before c.txt can be decoded.
  EXPECT_EQ(r.Out, ExtractHead() + Extracted("a.txt", a.PercentAfter(0, image)) +
                       Skipped("b.txt", a.PercentAfter(1, image)) +
                       Extracted("c.txt", a.PercentAfter(2, image)) + "\nAll OK\n");
  EXPECT_EQ(r.Err, OverwriteQuestion("b.txt"));
  EXPECT_EQ(r.Exit, 0);
}

struct PassOverCase {
  std::string Label;
  bool Solid;
  EntrySpec Spec;
  std::string Data;
  bool SkippingLine;  // solid archives decode the entry under a Skipping line
  std::string Err;
  int Exit;
};

// Bit 0x08 is the volume label among the DOS attributes, so it needs HOST_DOS beside it to be read
// that way.
EntrySpec Label(const std::string& name) {
  EntrySpec s = StoredFile(name, "");
  s.HostSystem = HOST_DOS;
  s.Attributes = 0x08;
  return s;
}

// The old version is marked twice, by the ";2" behind the name and by EF_OLD.
EntrySpec OldEntry() {
  EntrySpec s = StoredFile("old.txt;2", "");
  s.Flags = EF_OLD;
  return s;
}

// Carries the same "__vok_" prefix as the file cases, but as a directory.
EntrySpec UnselectedDirectory() {
  EntrySpec s = DirectoryEntry("__vok_dir");
  return s;
}

// Unlike the other entries in the table, this one is reported as an error and not passed over
// silently.
EntrySpec UnknownMethodDirectory() {
  EntrySpec s = DirectoryEntry("odd");
  s.Method = '3';
  s.Version = 20;
  return s;
}

// Each entry is followed by "next.txt", which must come out whole: an entry
// that is passed over leaves the walk at the block after it, even when it
// carries packed data.
std::vector<PassOverCase> PassOverCases() {
  // Data that would read as a broken header if the walk stayed inside it.
  const std::string trap = std::string("\x00\x00\x74\x00\x00\x03\x00", 7) + "trapdata";
  // Solid archives print a Skipping line for files with the service prefix and for old versions,
  // but not for labels or directories, even when these carry data.
  return {
      {"ServiceNamePrefix", false, StoredFile("__vok_x", "s"), "s", false, "", 0},
      {"ServiceNamePrefixInDirectory", false, StoredFile("dir\\__vok_y", "s"), "s", false, "", 0},
      {"ServiceNamePrefixSolid", true, StoredFile("__vok_x", "s"), "s", true, "", 0},
      {"OldVersionEntry", false, OldEntry(), "o", false, "", 0},
      {"OldVersionEntrySolid", true, OldEntry(), "o", true, "", 0},
      {"VolumeLabel", false, Label("LABEL"), "", false, "", 0},
      {"VolumeLabelWithData", false, Label("LABEL"), trap, false, "", 0},
      {"VolumeLabelWithDataSolid", true, Label("LABEL"), trap, false, "", 0},
      {"UnselectedDirectoryWithDataSolid", true, UnselectedDirectory(), trap, false, "", 0},
      {"UnknownMethodDirectoryWithData", false, UnknownMethodDirectory(), trap, false,
       "\nUnknown method in odd", 1},
  };
}

class PassOver : public testing::TestWithParam<PassOverCase> {};

TEST_P(PassOver, EntryIsNotExtractedAndTheWalkGoesOn) {
  SKIP_UNLESS_MODULE_FITS();
  const PassOverCase& c = GetParam();
  ArchiveBuild a(c.Solid ? AF_SOLID : 0);
  EntrySpec next = StoredFile("next.txt", "next");
  // The flag must agree with the archive, so the entry that follows is marked solid only in solid
  // cases.
  if (c.Solid) next.Flags = EF_SOLID;
  a.Add(c.Spec, c.Data).Add(next, "next").End();
  const size_t image = ModuleBytes().size();
  const Result r = RunSfx(a.Bytes(), {}, "", nullptr, 0, [](const voktest::TempDir& d) {
    EXPECT_EQ(voktest::ReadFile(d / "next.txt"), "next");
  });
  std::string shown;
  if (c.SkippingLine) {
    char safe[64];
    snprintf(safe, sizeof safe, "%s", c.Spec.Name.c_str());
    shown = Skipped(safe, a.PercentAfter(0, image));
  }
  // next.txt is entry 1 whether or not the entry before it printed a line, so its percentage
  // includes the data passed over.
  EXPECT_EQ(r.Out, ExtractHead() + shown + Extracted("next.txt", a.PercentAfter(1, image)) +
                       (c.Exit == 0 ? "\nAll OK\n" : "\nTotal errors: 1\n"));
  EXPECT_EQ(r.Err, c.Err);
  EXPECT_EQ(r.Exit, c.Exit);
  EXPECT_EQ(r.Tree, std::vector<std::string>{"next.txt"});
}

INSTANTIATE_TEST_SUITE_P(Cases, PassOver, testing::ValuesIn(PassOverCases()),
                         [](const testing::TestParamInfo<PassOverCase>& i) {
                           // GoogleTest makes the test name from the label, so labels must be
                           // unique and hold only letters, digits and underscores.
                           return i.param.Label;
                         });

TEST(ExtractEntries, WideNamesComeOutAsTheirUtf8Bytes) {
  SKIP_UNLESS_MODULE_FITS();
  EntrySpec s = StoredFile("d\xc3\xa9j\xc3\xa0\\caf\xc3\xa9 \xe2\x82\xac.txt", "wide");
  s.WideName = u"d\u00e9j\u00e0\\caf\u00e9 \u20ac.txt";
  ArchiveBuild a;
  a.Add(s, "wide").End();
  const Result r = RunSfx(a.Bytes(), {}, "", nullptr, 0, [](const voktest::TempDir& d) {
    EXPECT_EQ(voktest::ReadFile(d / "d\xc3\xa9j\xc3\xa0/caf\xc3\xa9 \xe2\x82\xac.txt"), "wide");
  });
  EXPECT_EQ(r.Out, ExtractHead() + Created("d\xc3\xa9j\xc3\xa0") +
                       Extracted("d\xc3\xa9j\xc3\xa0/caf\xc3\xa9 \xe2\x82\xac.txt",
                                 a.PercentAfter(0, ModuleBytes().size())) +
                       "\nAll OK\n");
  EXPECT_EQ(r.Exit, 0);
}

TEST(ExtractEntries, ExistingDirectoryIsTakenAsItIs) {
  SKIP_UNLESS_MODULE_FITS();
  ArchiveBuild a;
  EntrySpec dir = DirectoryEntry("d");
  // DOS time packs the years since 1980 from bit 25, the month from bit 21, the day from bit 16
  // and the hour from bit 11, so 30 means 2010.
  dir.ModTime = (30u << 25) | (6u << 21) | (15u << 16) | (12u << 11);  // 15 June 2010, 12:00
  // The file lies beside d and not in it, because creating a file inside would change the
  // directory time checked below.
  a.Add(dir, "").File("other", "beside d").End();
  const Result r = RunSfx(
      a.Bytes(), {}, "", [](const voktest::TempDir& d) { mkdir((d / "d").c_str(), 0700); }, 0,
      [](const voktest::TempDir& d) {
        struct stat st;
        ASSERT_EQ(stat((d / "d").c_str(), &st), 0);
        struct tm when = {};
        localtime_r(&st.st_mtim.tv_sec, &when);
        // tm_year counts from 1900 and tm_mon from zero, so June 2010 reads as 110 and 5.
        EXPECT_EQ(when.tm_year, 110);
        EXPECT_EQ(when.tm_mon, 5);
        EXPECT_EQ(when.tm_mday, 15);
      });
  // No Created line for d, since it was there before the run, yet its time is still set from the
  // entry.
  EXPECT_EQ(r.Out, ExtractHead() + Extracted("other", a.PercentAfter(1, ModuleBytes().size())) +
                       "\nAll OK\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Exit, 0);
}

TEST(ExtractEntries, FileTimeAndModeFollowTheEntry) {
  SKIP_UNLESS_MODULE_FITS();
  EntrySpec ro = StoredFile("ro.txt", "read only");
  ro.HostSystem = HOST_DOS;
  // 0x21 is the DOS read-only bit 0x01 together with the archive bit 0x20; the first must clear
  // all write permissions.
  ro.Attributes = 0x21;
  // DOS time stores seconds in steps of two, so 5 in the lowest bits stands for 10 seconds.
  ro.ModTime = (25u << 25) | (3u << 21) | (9u << 16) | (8u << 11) | (30u << 5) |
               5u;  // 9 March 2005 08:30:10
  ArchiveBuild a;
  a.Add(ro, "read only").End();
  const Result r = RunSfx(a.Bytes(), {}, "", nullptr, 0, [](const voktest::TempDir& d) {
    struct stat st;
    ASSERT_EQ(stat((d / "ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    struct tm when = {};
    // DOS times carry no time zone, so they are compared as local time.
    localtime_r(&st.st_mtim.tv_sec, &when);
    EXPECT_EQ(when.tm_year, 105);
    EXPECT_EQ(when.tm_mon, 2);
    EXPECT_EQ(when.tm_mday, 9);
    EXPECT_EQ(when.tm_hour, 8);
    EXPECT_EQ(when.tm_min, 30);
    EXPECT_EQ(when.tm_sec, 10);
  });
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Tree, std::vector<std::string>{"ro.txt"});
}

}  // namespace
