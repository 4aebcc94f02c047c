// The list command through the real module: every column of a table of
// entries, the totals, and the archive line.
#include <gtest/gtest.h>

#include "e2e_extract_support.h"

using namespace e2e;
using namespace pack;

namespace {


struct Row {
  EntrySpec Spec;
  std::string Data;
  // Empty means the entry goes into the archive but must not show up in the listing or its totals.
  std::string Line;  // "@CRC@" stands for the entry's CRC in hex
};

std::string Hex(uint32_t v) {
  char t[16];
  snprintf(t, sizeof t, "%08X", v);
  return t;
}

std::string WithCrc(std::string line, uint32_t crc) {
  // The five-character marker grows to eight hex digits, so a literal line looks three characters
  // shorter than what is printed.
  const size_t at = line.find("@CRC@");
  if (at != std::string::npos) line.replace(at, 5, Hex(crc));
  return line;
}

EntrySpec Spec(const std::string& name, const std::string& data) {
  return StoredFile(name, data);
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  rows.push_back({Spec("plain.txt", "0123456789"), "0123456789",
                  "\n plain.txt\n" + SECOND +
                      "       10       10 100% 01-01-20 00:00 -rw-r--r-- @CRC@ m0a 2.0"});
  {
    EntrySpec s = DirectoryEntry("dosdir");
    s.HostSystem = HOST_DOS;
    s.Attributes = 0x10;
    rows.push_back({s, "",
                    "\n dosdir\n" + SECOND +
                        "        0        0   0% 01-01-20 00:00   .D....   @CRC@ m0  2.0"});
  }
  {
    EntrySpec s = Spec("dosfile", "x");
    s.HostSystem = HOST_WIN32;
    s.Attributes = 0x27;
    rows.push_back({s, "x",
                    "\n dosfile\n" + SECOND +
                        "        1        1 100% 01-01-20 00:00   ..RHSA   @CRC@ m0a 2.0"});
  }
  {
    EntrySpec s = Spec("secret", "abcd");
    s.Flags = EF_ENCRYPTED;
    rows.push_back({s, "abcd",
                    "\n*secret\n" + SECOND +
                        "        4        4 100% 01-01-20 00:00 -rw-r--r-- @CRC@ m0a 2.0"});
  }
  {
    EntrySpec s = Spec("quarter", std::string(250, 'q'));
    s.Size = 1000;
    s.Method = '3';
    s.Version = 29;
    s.Flags = 0x40;  // dictionary class c
    s.Attributes = 0x89ED;
    rows.push_back({s, std::string(250, 'q'),
                    "\n quarter\n" + SECOND +
                        "     1000      250  25% 01-01-20 00:00 -rwsr-xr-x @CRC@ m3c 2.9"});
  }
  {
    EntrySpec s = Spec("huge", "");
    s.Size = (uint64_t(5) << 30);
    s.PackedSize = 0;
    s.Flags = 0xC0;  // class g
    s.Attributes = 0x0C00;
    rows.push_back({s, "",
                    "\n huge\n" + SECOND +
                        " 5368709120        0   0% 01-01-20 00:00 ---S--S--- @CRC@ m0g 2.0"});
  }
  {
    EntrySpec s = Spec("out", "12345");
    s.Flags = EF_SPLIT_AFTER;
    s.Attributes = 0xA1FF;
    rows.push_back(
        {s, "12345",
         "\n out\n" + SECOND + "        5        5  --> 01-01-20 00:00 lrwxrwxrwx @CRC@ m0a 2.0"});
  }
  {
    EntrySpec s = Spec("in", "678");
    s.Flags = EF_SPLIT_BEFORE;
    s.Size = 8;
    rows.push_back(
        {s, "678",
         "\n in\n" + SECOND + "        8        3  <-- 01-01-20 00:00 -rw-r--r-- @CRC@ m0a 2.0"});
  }
  {
    EntrySpec s = Spec("both", "9");
    s.Flags = EF_SPLIT_BEFORE | EF_SPLIT_AFTER;
    rows.push_back(
        {s, "9",
         "\n both\n" + SECOND + "        1        1  <-> 01-01-20 00:00 -rw-r--r-- @CRC@ m0a 2.0"});
  }
  {
    EntrySpec s = Spec("bigger", "too long");
    s.Size = 4;
    s.HostSystem = 9;  // no attribute convention: the column is left out
    s.ModTime = (44u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    rows.push_back(
        {s, "too long",
         "\n bigger\n" + SECOND + "        4        8 100% 31-12-24 23:59  @CRC@ m0a 2.0"});
  }
  {
    EntrySpec s = Spec("wide\\caf\xc3\xa9", "w");
    s.WideName = u"wide\\caf\u00e9";
    rows.push_back({s, "w",
                    "\n wide/caf\xc3\xa9\n" + SECOND +
                        "        1        1 100% 01-01-20 00:00 -rw-r--r-- @CRC@ m0a 2.0"});
  }
  {
    EntrySpec s = Spec("__vok_hidden", "h");
    rows.push_back({s, "h", ""});  // never selected, never listed
  }
  return rows;
}

TEST(List, EveryColumnOfATableOfEntries) {
  SKIP_UNLESS_MODULE_FITS();
  ArchiveBuild a;
  std::string expected = std::string(BANNER) + "\nSFX Archive prog\n" + TITLE;
  for (const Row& row : Rows()) {
    a.Add(row.Spec, row.Data);
    if (row.Line.empty()) continue;
    const uint32_t crc =
        row.Spec.DataCrc ? *row.Spec.DataCrc : DataCrc32(row.Data.data(), row.Data.size());
    expected += WithCrc(row.Line, crc);
  }
  a.End();
  // Nine files (a continued part counts once) of more than 4 GiB in all, and
  // a ratio cut to 0%.
  expected += "\n" + RULE + "\n    9       5368710145      283   0%\n" + "\n";
  for (const char* sw : {"-v", "/V"}) {
    const Result r = RunSfx(a.Bytes(), {sw});
    EXPECT_EQ(r.Out, expected) << sw;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Exit, 0);
    EXPECT_TRUE(r.Tree.empty());
  }
}

struct ArchiveLineCase {
  std::string Label;
  uint16_t Flags;
  std::string Line;
};

class ListArchiveLine : public testing::TestWithParam<ArchiveLineCase> {};

TEST_P(ListArchiveLine, NamesTheKindOfArchive) {
  SKIP_UNLESS_MODULE_FITS();
  const ArchiveLineCase& c = GetParam();
  ArchiveBuild a(c.Flags);
  a.End();
  const Result r = RunSfx(a.Bytes(), {"-v"});
  // With no entries, the title, rules and totals give way to a bare file count.
  EXPECT_EQ(r.Out, std::string(BANNER) + "\n" + c.Line + " prog\n  0 files\n\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Exit, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListArchiveLine,
    testing::Values(ArchiveLineCase{"Plain", 0, "SFX Archive"},
                    ArchiveLineCase{"Solid", AF_SOLID, "Solid SFX archive"},
                    ArchiveLineCase{"Volume", AF_VOLUME, "SFX Volume"},
                    ArchiveLineCase{"SolidVolume", AF_SOLID | AF_VOLUME, "Solid SFX volume"}),
    [](const testing::TestParamInfo<ArchiveLineCase>& i) { return i.param.Label; });

TEST(List, NotAnArchive) {
  SKIP_UNLESS_MODULE_FITS();
  // Empty archive bytes leave just the module; listing reports that on standard output and still
  // exits with 0.
  const Result r = RunSfx("", {"-v"});
  EXPECT_EQ(r.Out, std::string(BANNER) + "\nprog is not VOK archive\n");
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Exit, 0);
}

TEST(List, CorruptHeaderEndsTheListing) {
  SKIP_UNLESS_MODULE_FITS();
  RawBlockSpec bad;
  bad.Kind = BK_ENTRY;
  bad.Head.Length = 3;
  ArchiveBuild a;
  // The bad block sits in the middle, so "second" must stay unlisted while the totals still cover
  // "first".
  a.File("first", "1").Raw(EncodeRawBlock(bad)).File("second", "2").End();
  const Result r = RunSfx(a.Bytes(), {"-v"});
  const std::string line = WithCrc(
      "\n first\n" + SECOND + "        1        1 100% 01-01-20 00:00 -rw-r--r-- @CRC@ m0a 2.0",
      DataCrc32("1", 1));
  EXPECT_EQ(r.Out, std::string(BANNER) + "\nSFX Archive prog\n" + TITLE + line + "\n" + RULE +
                       "\n    1                1        1 100%\n\n");
  EXPECT_EQ(r.Err, "\n - the file header is corrupt");
  EXPECT_EQ(r.Exit, 3);
}

}  // namespace
