// The overwrite question, answered through standard input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e_extract_support.h"

using namespace e2e;

namespace {

// Checks what a self-extracting program does when files it would write already exist and the
// answers come from standard input. Each row of a table pairs the typed input with the expected
// output, exit code, file contents and directory tree, and one parameterized test runs the program
// for it. The rows and the runs share one archive, so the percentages worked out for the table
// match the bytes that are run. A separate test covers an existing file without write permission.
struct OverwriteCase {
  std::string Label;
  std::string Input;
  // The test puts ExtractHead() in front, so a run that stops at the first question expects an
  // empty string here.
  std::string Out;  // after the head
  std::string Err;
  int Exit;
  // Need not name every file, since only those listed are read back; Tree is compared whole.
  std::vector<std::pair<std::string, std::string>> Files;  // contents afterwards
  std::vector<std::string> Tree;
};

// a.txt and b.txt exist before the run; c.txt does not.
const ArchiveBuild& ThreeFiles() {
  // Built once on the first call and never deleted, so the reference stays valid for the table and
  // for every test run.
  static const ArchiveBuild* const built = [] {
    ArchiveBuild* a = new ArchiveBuild;
    a->File("a.txt", "NEW-A").File("b.txt", "NEW-B").File("c.txt", "NEW-C").End();
    return a;
  }();
  return *built;
}

std::vector<OverwriteCase> Cases() {
  const ArchiveBuild& a = ThreeFiles();
  const size_t image = ModuleBytes().size();
  const std::string qa = OverwriteQuestion("a.txt");
  const std::string qb = OverwriteQuestion("b.txt");
  const std::string exA = Extracted("a.txt", a.PercentAfter(0, image));
  const std::string exB = Extracted("b.txt", a.PercentAfter(1, image));
  const std::string exC = Extracted("c.txt", a.PercentAfter(2, image));
  const std::vector<std::string> three = {"a.txt", "b.txt", "c.txt"};
  const std::string allOk = "\nAll OK\n";
  return {
      {"YesYes",
       "y\ny\n",
       exA + exB + exC + allOk,
       qa + qb,
       0,
       {{"a.txt", "NEW-A"}, {"b.txt", "NEW-B"}, {"c.txt", "NEW-C"}},
       three},
      {"NoYes",
       "n\ny\n",
       exB + exC + allOk,
       qa + qb,
       0,
       {{"a.txt", "old-a"}, {"b.txt", "NEW-B"}},
       three},
      {"NoNo", "n\nN\n", exC + allOk, qa + qb, 0, {{"a.txt", "old-a"}, {"b.txt", "old-b"}}, three},
      {"All",
       "a\n",
       exA + exB + exC + allOk,
       qa,
       0,
       {{"a.txt", "NEW-A"}, {"b.txt", "NEW-B"}},
       three},
      {"Never",
       "e\n",
       exC + allOk,
       qa,
       0,
       {{"a.txt", "old-a"}, {"b.txt", "old-b"}, {"c.txt", "NEW-C"}},
       three},
      {"RenameBareName",
       "r\nrenamed.txt\nn\n",
       "\nEnter new name: " + Extracted("renamed.txt", a.PercentAfter(0, image)) + exC + allOk,
       qa + qb,
       0,
       {{"a.txt", "old-a"}, {"renamed.txt", "NEW-A"}, {"b.txt", "old-b"}},
       {"a.txt", "b.txt", "c.txt", "renamed.txt"}},
      {"RenameToPath",
       "r\nnew/dir/x.txt\nn\n",
       "\nEnter new name: " + Created("new") + Created("new/dir") +
           Extracted("new/dir/x.txt", a.PercentAfter(0, image)) + exC + allOk,
       qa + qb,
       0,
       {{"new/dir/x.txt", "NEW-A"}, {"a.txt", "old-a"}},
       {"a.txt", "b.txt", "c.txt", "new/", "new/dir/", "new/dir/x.txt"}},
      {"RenameToAnExistingName",
       "r\nb.txt\ny\nn\n",
       "\nEnter new name: " + Extracted("b.txt", a.PercentAfter(0, image)) + exC + allOk,
       qa + qb + qb,
       0,
       {{"a.txt", "old-a"}, {"b.txt", "NEW-A"}},
       three},
      // A rename answer cannot leave the current directory either.
      {"RenameOutsideStaysInside",
       "r\n../../escape.txt\nn\n",
       "\nEnter new name: " + Extracted("escape.txt", a.PercentAfter(0, image)) + exC + allOk,
       qa + qb,
       0,
       {{"escape.txt", "NEW-A"}},
       {"a.txt", "b.txt", "c.txt", "escape.txt"}},
      {"Quit", "q\n", "", qa, 255, {{"a.txt", "old-a"}, {"b.txt", "old-b"}}, {"a.txt", "b.txt"}},
      {"EnterAloneAsksAgain",
       "\ny\nn\n",
       exA + exC + allOk,
       qa + qa + qb,
       0,
       {{"a.txt", "NEW-A"}, {"b.txt", "old-b"}},
       three},
      // The end of input answers No, once per file: nothing is overwritten.
      {"EndOfInputMeansNo",
       "",
       exC + allOk,
       qa + qb,
       0,
       {{"a.txt", "old-a"}, {"b.txt", "old-b"}},
       three},
      {"EndOfInputAtRename",
       "r\n",
       "\nEnter new name: " + exC + allOk,
       qa + qb,
       0,
       {{"a.txt", "old-a"}},
       three},
  };
}

class OverwriteAnswer : public testing::TestWithParam<OverwriteCase> {};

TEST_P(OverwriteAnswer, Table) {
  SKIP_UNLESS_MODULE_FITS();
  const OverwriteCase& c = GetParam();
  // Existing files are made before the program starts. Contents are read in the last callback
  // because the directory is local to RunSfx; the 0 between the callbacks means no padding after
  // the module.
  const Result r = RunSfx(
      ThreeFiles().Bytes(), {}, c.Input,
      [](const voktest::TempDir& d) {
        voktest::WriteFile(d / "a.txt", "old-a");
        voktest::WriteFile(d / "b.txt", "old-b");
      },
      0,
      [&](const voktest::TempDir& d) {
        for (const auto& f : c.Files)
          EXPECT_EQ(voktest::ReadFile(d / f.first), f.second) << f.first;
      });
  // The questions are expected on stderr but "Enter new name: " on stdout, so the order between
  // the two streams is not checked.
  EXPECT_EQ(r.Out, ExtractHead() + c.Out);
  EXPECT_EQ(r.Err, c.Err);
  EXPECT_EQ(r.Exit, c.Exit);
  EXPECT_EQ(r.Tree, c.Tree);
}

// The label becomes part of the test name, so it must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, OverwriteAnswer, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<OverwriteCase>& i) {
                           return i.param.Label;
                         });

// The question after a Rename names the new path, shown with '/' like every
// name: a bare answer keeps the entry's directory.
TEST(Overwrite, QuestionAfterRenameShowsThePathWithSlashes) {
  SKIP_UNLESS_MODULE_FITS();
  ArchiveBuild a;
  a.File("d\\f.txt", "NEW").End();
  const Result r = RunSfx(
      a.Bytes(), {}, "r\ng.txt\ny\n",
      [](const voktest::TempDir& d) {
        mkdir((d / "d").c_str(), 0755);
        voktest::WriteFile(d / "d/f.txt", "old-f");
        voktest::WriteFile(d / "d/g.txt", "old-g");
      },
      0,
      [](const voktest::TempDir& d) {
        EXPECT_EQ(voktest::ReadFile(d / "d/f.txt"), "old-f");
        EXPECT_EQ(voktest::ReadFile(d / "d/g.txt"), "NEW");
      });
  EXPECT_EQ(r.Out, ExtractHead() + "\nEnter new name: " +
                       Extracted("d/g.txt", a.PercentAfter(0, ModuleBytes().size())) +
                       "\nAll OK\n");
  EXPECT_EQ(r.Err, OverwriteQuestion("d/f.txt") + OverwriteQuestion("d/g.txt"));
  EXPECT_EQ(r.Exit, 0);
  EXPECT_EQ(r.Tree, (std::vector<std::string>{"d/", "d/f.txt", "d/g.txt"}));
}

TEST(Overwrite, ReadOnlyFileIsOverwrittenAfterYes) {
  SKIP_UNLESS_MODULE_FITS();
  ArchiveBuild a;
  a.File("ro.txt", "fresh").End();
  const size_t image = ModuleBytes().size();
  const Result r = RunSfx(
      a.Bytes(), {}, "y\n",
      [](const voktest::TempDir& d) {
        voktest::WriteFile(d / "ro.txt", "stale");
        // Set after the content is written, as the mode would otherwise stop an ordinary user from
        // writing it.
        chmod((d / "ro.txt").c_str(), 0444);
      },
      0,
      [](const voktest::TempDir& d) {
        EXPECT_EQ(voktest::ReadFile(d / "ro.txt"), "fresh");
        struct stat st;
        // A failed ASSERT leaves only this lambda, which is enough to keep the unfilled st from
        // being read below.
        ASSERT_EQ(stat((d / "ro.txt").c_str(), &st), 0);
        // The entry's attributes (a plain file) leave it writable again.
        EXPECT_EQ(st.st_mode & 0777, 0644u);
      });
  EXPECT_EQ(r.Out, ExtractHead() + Extracted("ro.txt", a.PercentAfter(0, image)) + "\nAll OK\n");
  EXPECT_EQ(r.Err, OverwriteQuestion("ro.txt"));
  EXPECT_EQ(r.Exit, 0);
}

}  // namespace
