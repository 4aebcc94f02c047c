// How the module names entries on the console and on disk, through the real
// module: wide names are created, tested and listed in their UTF-8 form (not
// the 8-bit field, which the writer makes differ), confined like any name;
// columns are padded by terminal columns (East Asian wide and full-width
// characters take two); 8-bit names pass as their bytes; control characters
// in a name reach the disk but are shown as '?'.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_extract_support.h"

using namespace e2e;
using namespace pack;

namespace {


struct NameRow {
  EntrySpec Spec;
  std::string Data;
  std::string Listed;  // the name the listing shows
  std::string Shown;   // the name extraction and test show
  int Columns;         // terminal columns of Shown
  std::string OnDisk;  // the path created
};

EntrySpec Wide(EntrySpec entrySpec, const std::u16string& wide) {
  entrySpec.WideName = wide;
  return entrySpec;
}

std::string Padded(const std::string& name, int columns) {
  return name + std::string(size_t(56 - columns), ' ');
}

std::string FileLine(const char* verb, const std::string& name, int columns, int percent) {
  return std::string("\n") + verb + Padded(name, columns) + "     " + PercentText(percent) +
         "\b\b\b\b\b  OK ";
}

std::string Hex(uint32_t v) {
  char t[16];
  snprintf(t, sizeof t, "%08X", v);
  return t;
}

std::string Figures(const NameRow& row) {
  if (row.Spec.Flags == EF_DIRECTORY)
    return SECOND + "        0        0   0% 01-01-20 00:00 drwxr-xr-x 00000000 m0  2.0";
  char t[64];
  snprintf(t, sizeof t, " %8zu %8zu 100%%", row.Data.size(), row.Data.size());
  return SECOND + t + " 01-01-20 00:00 -rw-r--r-- " +
         Hex(DataCrc32(row.Data.data(), row.Data.size())) + " m0a 2.0";
}

// Runs extraction, test and listing of `rows` and compares every byte of
// their output and the tree extraction leaves.
void CheckNames(const std::vector<NameRow>& rows, const std::vector<std::string>& madeDirs) {
  ArchiveBuild a;
  for (const NameRow& row : rows) a.Add(row.Spec, row.Data);
  a.End();
  const size_t image = ModuleBytes().size();

  std::string extracted = ExtractHead();
  std::string tested = TestHead();
  std::string listed = std::string(BANNER) + "\nSFX Archive prog\n" + TITLE;
  std::vector<std::string> tree;
  size_t bytes = 0;
  for (size_t i = 0; i < rows.size(); i++) {
    const NameRow& row = rows[i];
    listed += "\n " + row.Listed + "\n" + Figures(row);
    bytes += row.Data.size();
    if (row.Spec.Flags == EF_DIRECTORY) {
      extracted += "\nCreating    " + Padded(row.Shown, row.Columns) + "  OK";
      tested += "\nTesting     " + Padded(row.Shown, row.Columns) + "  OK";
      tree.push_back(row.OnDisk + "/");
      continue;
    }
    if (!madeDirs[i].empty()) {
      extracted += "\nCreating    " + Pad56(madeDirs[i]) + "  OK";
      tree.push_back(madeDirs[i] + "/");
    }
    extracted += FileLine("Extracting  ", row.Shown, row.Columns, a.PercentAfter(i, image));
    tested += FileLine("Testing     ", row.Shown, row.Columns, a.PercentAfter(i, image));
    tree.push_back(row.OnDisk);
  }
  char totals[96];
  snprintf(totals, sizeof totals, "\n%5zu %16zu %8zu %3d%%\n", rows.size(), bytes, bytes,
           bytes == 0 ? 0 : 100);
  listed += "\n" + RULE + totals + "\n";
  std::sort(tree.begin(), tree.end());

  const Result x = RunSfx(a.Bytes(), {}, "", nullptr, 0, [&](const voktest::TempDir& d) {
    for (const NameRow& row : rows) {
      if (row.Spec.Flags != EF_DIRECTORY) {
        EXPECT_EQ(voktest::ReadFile(d / row.OnDisk), row.Data);
      }
    }
  });
  EXPECT_EQ(x.Out, extracted + "\nAll OK\n");
  EXPECT_EQ(x.Err, "");
  EXPECT_EQ(x.Exit, 0);
  EXPECT_EQ(x.Tree, tree);

  const Result t = RunSfx(a.Bytes(), {"-t"});
  EXPECT_EQ(t.Out, tested + "\nAll OK\n");
  EXPECT_EQ(t.Err, "");
  EXPECT_EQ(t.Exit, 0);
  EXPECT_TRUE(t.Tree.empty());

  const Result v = RunSfx(a.Bytes(), {"-v"});
  EXPECT_EQ(v.Out, listed);
  EXPECT_EQ(v.Err, "");
  EXPECT_EQ(v.Exit, 0);
}

const std::string DOCS = "\xd0\x94\xd0\xbe\xd0\xba\xd1\x83\xd0\xbc\xd0\xb5\xd0\xbd\xd1\x82\xd1\x8b";
const std::string NIHONGO = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";
const std::string SMILE = "\xf0\x9f\x98\x80";
const std::string NAKA = "\xe4\xb8\xad";
const std::string FULL = "\xef\xbd\x86\xef\xbd\x95\xef\xbd\x8c\xef\xbd\x8c";

TEST(Names, WideNamesAreCreatedTestedAndListedAsUtf8) {
  SKIP_UNLESS_MODULE_FITS();
  const std::vector<NameRow> rows = {
      // Cyrillic directory; a CJK file in it (9 + 1 + 3 x 2 + 4 columns).
      {Wide(DirectoryEntry("Dok______"), u"\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b"),
       "", DOCS, DOCS, 9, DOCS},
      {Wide(StoredFile("Dok______\\___.txt", "ja"),
            u"\u0414\u043e\u043a\u0443\u043c\u0435\u043d\u0442\u044b\\\u65e5\u672c\u8a9e.txt"),
       "ja", DOCS + "/" + NIHONGO + ".txt", DOCS + "/" + NIHONGO + ".txt", 20,
       DOCS + "/" + NIHONGO + ".txt"},
      // A surrogate pair: one character of two columns.
      {Wide(StoredFile("smile__.txt", "smile"), u"smile\U0001F600.txt"), "smile",
       "smile" + SMILE + ".txt", "smile" + SMILE + ".txt", 11, "smile" + SMILE + ".txt"},
      // A wide name that climbs out with '/' is confined like any name; the
      // listing shows it as stored.
      {Wide(StoredFile("safe.txt", "confined"), u"../../escape/\u4e2d.txt"), "confined",
       "../../escape/" + NAKA + ".txt", "escape/" + NAKA + ".txt", 13, "escape/" + NAKA + ".txt"},
      // Full-width letters take two columns each.
      {Wide(StoredFile("full.txt", "wide"), u"\uff46\uff55\uff4c\uff4c.txt"), "wide", FULL + ".txt",
       FULL + ".txt", 12, FULL + ".txt"},
      // An 8-bit name without a wide twin passes as its bytes.
      {StoredFile("latin\xe9.txt", "8-bit"), "8-bit", "latin\xe9.txt", "latin\xe9.txt", 10,
       "latin\xe9.txt"},
  };
  CheckNames(rows, {"", "", "", "escape", "", ""});
}

TEST(Names, ControlBytesAreShownAsQuestionMarks) {
  SKIP_UNLESS_MODULE_FITS();
  const std::string escapes = "ctl\x1b[31mRED\x1b]0;TITLE\x07\x1b[2J.txt";
  const std::string shownEscapes = "ctl?[31mRED?]0;TITLE??[2J.txt";
  const std::string forged = "line\nExtracting  forged.txt";
  const std::string shownForged = "line?Extracting  forged.txt";
  const std::vector<NameRow> rows = {
      {StoredFile(escapes, "esc"), "esc", shownEscapes, shownEscapes, int(shownEscapes.size()),
       escapes},
      {StoredFile(forged, "lf"), "lf", shownForged, shownForged, int(shownForged.size()), forged},
      // In a wide name too; the 8-bit field is harmless.
      {Wide(StoredFile("bell__.txt", "bel"), u"bell\u0007\u007f.txt"), "bel", "bell??.txt",
       "bell??.txt", 10, "bell\x07\x7f.txt"},
      // A C1 control (CSI, U+009B) in UTF-8 is one '?'.
      {Wide(StoredFile("csi__.txt", "csi"), u"csi\u009b2J.txt"), "csi", "csi?2J.txt", "csi?2J.txt",
       10,
       "csi\xc2\x9b"
       "2J.txt"},
  };
  CheckNames(rows, {"", "", "", ""});
}

}  // namespace
