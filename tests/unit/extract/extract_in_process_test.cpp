// The extract, test and list commands run inside the test process on plain
// archive files, so that the sanitizers watch the whole walk (the end-to-end
// tests run the module as its own program).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/error_state.h"
#include "extract/extractor.h"
#include "extract/lister.h"
#include "extract/run_options.h"
#include "pack/archive_writer.h"
#include "support/run_process.h"

using namespace pack;

namespace {

// What one run of a command printed, reported and left on disk. ExitCode and Errors have no
// initial value, so an Outcome is meaningful only once RunCommand has filled it.
struct Outcome {
  std::string Out;
  std::string Err;
  int ExitCode;
  int Errors;
  std::vector<std::string> Tree;
};

// Writes the archive as arc.vok into a fresh directory, runs the command
// there and collects what it printed and left behind.
Outcome RunCommand(const std::string& archive, char command) {
  voktest::TempDir dir;
  EXPECT_TRUE(voktest::WriteFile(dir / "arc.vok", archive));
  char saved[4096];
  EXPECT_NE(getcwd(saved, sizeof saved), nullptr);
  EXPECT_EQ(chdir(dir.Path().c_str()), 0);
  // ErrState is global: without the reset, the errors and exit code of an earlier run would show
  // up in this one.
  ErrState.Reset();
  Outcome o;
  {
    RunOptions options;
    options.Command = command;
    options.Archives.Add("arc.vok", nullptr);
    options.Masks.Add("*", nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // 'V' takes the listing path; any other letter goes to the Extractor, which tells 'X' from 'T'
    // through options.Command.
    if (command == 'V') {
      ListCommand(&options);
    } else {
      Extractor extractor;
      extractor.Run(&options);
    }
    o.Out = testing::internal::GetCapturedStdout();
    o.Err = testing::internal::GetCapturedStderr();
  }
  o.ExitCode = ErrState.ExitCode;
  o.Errors = ErrState.Errors;
  // The archive itself lies in the same directory, so it is left out and Tree holds only what the
  // command created.
  for (const std::string& p : voktest::ListTree(dir.Path()))
    if (p != "arc.vok") o.Tree.push_back(p);
  // Go back before dir is destroyed, so that the process does not stay in a temporary directory
  // and later tests start where this one did.
  EXPECT_EQ(chdir(saved), 0);
  return o;
}

// Pads a name to the 56 columns of the progress lines. The test on the size matters because 56 -
// s.size() is unsigned and would wrap for a longer name, which is returned unchanged.
std::string Pad56(const std::string& s) {
  return s + std::string(s.size() < 56 ? 56 - s.size() : 0, ' ');
}

// Four backspaces and a four-column figure, so each one overwrites the last: 7 gives "  7%" after
// the backspaces.
std::string Percent(int p) {
  char t[16];
  snprintf(t, sizeof t, "\b\b\b\b%3d%%", p);
  return t;
}

// The archive and, per entry, the position the progress figure counts to.
struct Built {
  std::string Bytes;
  std::vector<uint64_t> Heads;
  // Integer division rounds down: position 150 in a 200-byte archive gives 75, position 199 gives
  // 99. The index is the entry's place in the list given to Build.
  int PercentAt(size_t i) const { return int(Heads.at(i) * 100 / Bytes.size()); }
};

Built Build(const std::vector<std::pair<EntrySpec, std::string>>& entries, uint16_t flags = 0) {
  ArchiveWriter w;
  w.WriteMarker();
  w.WriteArchiveHeader(flags);
  Built b;
  for (const auto& e : entries) {
    // The progress figure after an entry: its block start plus the packed
    // bytes read, over the archive's size.
    b.Heads.push_back(w.Position() + e.second.size());
    w.WriteEntry(e.first, e.second);
  }
  w.WriteEnd(0);
  b.Bytes = w.Bytes();
  return b;
}

TEST(ExtractInProcess, FilesDirectoriesAndHostileNames) {
  const Built b = Build({{StoredFile("a.txt", "alpha"), "alpha"},
                         {DirectoryEntry("d"), ""},
                         {StoredFile("..\\..\\up.txt", "up"), "up"},
                         {StoredFile("C:\\x\\y.txt", "why"), "why"},
                         {StoredFile("..", "dots"), "dots"},
                         {StoredFile("__vok_private", "p"), "p"}});
  const Outcome o = RunCommand(b.Bytes, 'X');
  EXPECT_EQ(o.Out, "\n\nExtracting from arc.vok\n\nExtracting  " + Pad56("a.txt") + "     " +
                       Percent(b.PercentAt(0)) + "\b\b\b\b\b  OK \nCreating    " + Pad56("d") +
                       "  OK\nExtracting  " + Pad56("up.txt") + "     " + Percent(b.PercentAt(2)) +
                       "\b\b\b\b\b  OK \nCreating    " + Pad56("x") + "  OK\nExtracting  " +
                       Pad56("x/y.txt") + "     " + Percent(b.PercentAt(3)) +
                       "\b\b\b\b\b  OK \nAll OK");
  EXPECT_EQ(o.Err, "");
  EXPECT_EQ(o.ExitCode, XC_OK);
  EXPECT_EQ(o.Tree, (std::vector<std::string>{"a.txt", "d/", "up.txt", "x/", "x/y.txt"}));
}

TEST(ExtractInProcess, DamagedEntryLeavesNoFile) {
  EntrySpec bad = StoredFile("bad.bin", "0123456789");
  // A CRC that does not match the data. The entry after it must still be extracted, with one error
  // counted.
  bad.DataCrc = 1;
  const Built b = Build({{bad, "0123456789"}, {StoredFile("good.bin", "g"), "g"}});
  const Outcome o = RunCommand(b.Bytes, 'X');
  EXPECT_EQ(o.Err, "\nbad.bin              - CRC failed");
  EXPECT_EQ(o.ExitCode, XC_BADCRC);
  EXPECT_EQ(o.Errors, 1);
  EXPECT_EQ(o.Tree, std::vector<std::string>{"good.bin"});
}

TEST(ExtractInProcess, SolidArchiveDecodesUnselectedEntries) {
  EntrySpec hidden = StoredFile("__vok_x", "hidden");
  hidden.Flags = EF_SOLID;
  EntrySpec after = StoredFile("after", "after");
  after.Flags = EF_SOLID;
  const Built b = Build(
      {{StoredFile("before", "before"), "before"}, {hidden, "hidden"}, {after, "after"}}, AF_SOLID);
  // The "__vok_x" entry is skipped by name, yet its data is read because "after" continues the
  // same solid stream. Its progress figure therefore advances, but blanks stand where "OK" would
  // be.
  const Outcome o = RunCommand(b.Bytes, 'T');
  EXPECT_EQ(o.Out, "\n\nTesting archive arc.vok\n\nTesting     " + Pad56("before") + "     " +
                       Percent(b.PercentAt(0)) + "\b\b\b\b\b  OK \nSkipping    " +
                       Pad56("__vok_x") + "     " + Percent(b.PercentAt(1)) +
                       "\b\b\b\b\b     \nTesting     " + Pad56("after") + "     " +
                       Percent(b.PercentAt(2)) + "\b\b\b\b\b  OK \nAll OK");
  EXPECT_EQ(o.ExitCode, XC_OK);
  EXPECT_TRUE(o.Tree.empty());
}

TEST(ExtractInProcess, ListingWithAStoredComment) {
  ArchiveWriter w;
  w.WriteMarker();
  w.WriteArchiveHeader(uint16_t(0));
  EntrySpec cmt;
  cmt.Name = "CMT";
  // The 0x1A byte ends the comment where it is shown first, above the archive name; the "Comment:"
  // line prints all of it.
  w.WriteService(cmt, "Hello\x1aignored");
  w.WriteEntry(StoredFile("f", "1"), "1");
  EntrySpec wide;
  wide.Name = "CMT";
  wide.Attributes = SF_WIDE_TEXT;
  // Two-byte characters, low byte first, with a zero terminator. The length 6 is needed because a
  // plain C string would end at the first zero byte.
  w.WriteService(wide, std::string("h\0i\0\0\0", 6));
  w.WriteEnd(0);
  const Outcome o = RunCommand(w.Bytes(), 'V');
  char crc[16];
  snprintf(crc, sizeof crc, "%08X", DataCrc32("1", 1));
  const std::string rule(79, '-');
  // The totals count the file alone: neither comment block adds to the entries or the sizes.
  EXPECT_EQ(
      o.Out,
      "\nHello\n\nArchive arc.vok\n\nComment: Hello\x1aignored\n\nPathname/Comment\n            "
      "      Size   Packed Ratio  Date   Time     Attr      CRC   Meth Ver\n" +
          rule + "\n f\n             " + "        1        1 100% 01-01-20 00:00 -rw-r--r-- " +
          crc + " m0a 2.0\nComment: hi\n\n" + rule + "\n    1                1        1 100%\n");
  EXPECT_EQ(o.Err, "");
}

TEST(ExtractInProcess, CommentWithAWrongCrc) {
  ArchiveWriter w;
  w.WriteMarker();
  w.WriteArchiveHeader(uint16_t(0));
  EntrySpec cmt;
  cmt.Name = "CMT";
  cmt.DataCrc = 7;
  w.WriteService(cmt, "text");
  w.WriteEntry(StoredFile("f", "1"), "1");
  w.WriteEnd(0);
  // A damaged comment sets the exit code but does not stop the extraction of f.
  const Outcome o = RunCommand(w.Bytes(), 'X');
  EXPECT_EQ(o.Err, "\nERROR: Corrupt CMT data block");
  EXPECT_EQ(o.ExitCode, XC_BADCRC);
  EXPECT_EQ(o.Tree, std::vector<std::string>{"f"});
}

struct NumberCase {
  int64_t Value;
  const char* Text;
};

TEST(Int64ToText, Table) {
  // The rows cross the 32-bit boundary: 4294967295 is the last value with an empty high half, and
  // 5368709120 has both halves in use (1 and 0x40000000).
  const NumberCase cases[] = {{0, "0"},
                              {4294967295LL, "4294967295"},
                              {4294967296LL, "4294967296"},
                              {5368709120LL, "5368709120"},
                              {INT64_MAX, "9223372036854775807"},
                              // A negative high half is shown by its low 32 bits.
                              {-1, "4294967295"},
                              {int64_t(0x8000000000000005ULL), "5"}};
  for (const NumberCase& c : cases) {
    char text[24];
    Int64ToText(c.Value, text);
    EXPECT_STREQ(text, c.Text) << c.Value;
  }
}

// Two extractions in one process, each in a directory of its own: the
// second lands in its own directory, not in the one the first run walked
// last (the walk keeps the last parent open within a run only).
TEST(ExtractInProcess, EachRunWalksFromItsOwnDirectory) {
  ArchiveWriter w;
  w.WriteMarker();
  w.WriteArchiveHeader(0);
  w.WriteEntry(DirectoryEntry("sub"), "");
  w.WriteEntry(StoredFile("sub\\deep\\a.txt", "first\n"), "first\n");
  w.WriteEnd(0);
  for (int run = 0; run < 2; run++) {
    const Outcome o = RunCommand(w.Bytes(), 'X');
    EXPECT_EQ(o.ExitCode, 0) << run << o.Err;
    EXPECT_EQ(o.Tree, (std::vector<std::string>{"sub/", "sub/deep/", "sub/deep/a.txt"})) << run;
  }
}

struct AttrCase {
  uint32_t Attributes;
  int Host;
  const char* Text;
};

TEST(FormatAttributes, Table) {
  // DOS-like hosts show one letter per bit: 0x21 is 0x01 (R) plus 0x20 (A). Unix-like hosts show
  // the file mode: 0x89ED is a regular file (0x8000) with set-user-ID (0x800) and 0755 (0x1ED). In
  // 0x0C00 the set-ID bits come without execute bits, hence the capital S. Host 6 prints nothing.
  const AttrCase cases[] = {{0x10, HOST_DOS, "  .D....  "},    {0x3F, HOST_WIN32, "  VDRHSA  "},
                            {0x00, HOST_OS2, "  ......  "},    {0x21, HOST_MACOS, "  ..R..A  "},
                            {0x41ED, HOST_UNIX, "drwxr-xr-x"}, {0x89ED, HOST_UNIX, "-rwsr-xr-x"},
                            {0x0C00, HOST_UNIX, "---S--S---"}, {0x8DFF, HOST_BEOS, "-rwsrwsrwx"},
                            {0xA1FF, HOST_UNIX, "lrwxrwxrwx"}, {0x1234, 6, ""}};
  for (const AttrCase& c : cases) {
    testing::internal::CaptureStdout();
    FormatAttributes(c.Attributes, c.Host);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.Text) << std::hex << c.Attributes;
  }
}

}  // namespace
