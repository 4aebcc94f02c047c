// The order of everything the module prints, standard output and standard
// error in one stream, as a terminal shows them: questions, a CRC error and a
// user break in the middle of a tree, extracted and tested. Tested lines are
// held until they end, so this is where a question or an error shown ahead of
// the text printed before it, or a held line lost at the break, would show.
//
// The break comes while the module waits for the answer to its last
// question: the test waits until the question is out, then sends the signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_extract_support.h"

using namespace e2e;

namespace {

// An entry the module asks the password for; its data is never read.
pack::EntrySpec Encrypted(const std::string& name) {
  pack::EntrySpec s = pack::StoredFile(name, std::string(16, 'x'));
  s.Flags = EF_ENCRYPTED;
  s.Version = 29;
  s.Salt = "saltsalt";
  return s;
}

TEST(ExtractionTranscript, QuestionErrorAndBreakKeepTheirPlaceInOneStream) {
  SKIP_UNLESS_MODULE_FITS();
  ArchiveBuild a;
  a.File("tree/a.txt", "alpha").File("tree/b.txt", "bravo, the new one");
  pack::EntrySpec damaged = pack::StoredFile("tree/c.txt", "charlie");
  damaged.DataCrc = 0x12345678;
  a.Add(damaged, "charlie").File("tree/d.txt", "delta, never written").File("e.txt", "echo");
  a.End();

  voktest::TempDir dir;
  ASSERT_TRUE(voktest::WriteFile(dir / PROGRAM, ModuleBytes() + a.Bytes()));
  chmod((dir / PROGRAM).c_str(), 0755);
  ASSERT_EQ(mkdir((dir / "tree").c_str(), 0755), 0);
  ASSERT_TRUE(voktest::WriteFile(dir / "tree/b.txt", "old b"));
  ASSERT_TRUE(voktest::WriteFile(dir / "tree/d.txt", "old d"));

  const size_t image = ModuleBytes().size();
  // Yes to the first question; the second stays unanswered.
  const std::string beforeBreak =
      ExtractHead() + Extracted("tree/a.txt", a.PercentAfter(0, image)) +
      OverwriteQuestion("tree/b.txt") + Extracted("tree/b.txt", a.PercentAfter(1, image)) +
      StartedLine("Extracting  ", "tree/c.txt", a.PercentAfter(2, image)) +
      "\ntree/c.txt           - CRC failed" + OverwriteQuestion("tree/d.txt");
  const BrokenRun run = RunAndBreak(dir, {}, "y\n", beforeBreak);

  ASSERT_TRUE(WIFEXITED(run.Status));
  EXPECT_EQ(WEXITSTATUS(run.Status), 255);
  EXPECT_EQ(run.Console, beforeBreak + "\nUser break\n");
  // The damaged file is removed; the one asked about keeps its old bytes.
  std::vector<std::string> tree = voktest::ListTree(dir.Path());
  EXPECT_EQ(tree,
            (std::vector<std::string>{PROGRAM, "tree/", "tree/a.txt", "tree/b.txt", "tree/d.txt"}));
  EXPECT_EQ(voktest::ReadFile(dir / "tree/a.txt"), "alpha");
  EXPECT_EQ(voktest::ReadFile(dir / "tree/b.txt"), "bravo, the new one");
  EXPECT_EQ(voktest::ReadFile(dir / "tree/d.txt"), "old d");
}

// Testing holds each line until it ends: the CRC error still follows its
// line's start, and the break at the password question keeps every line.
TEST(ExtractionTranscript, TestedLinesKeepTheirPlaceBesideErrorsAndTheBreak) {
  SKIP_UNLESS_MODULE_FITS();
  ArchiveBuild a;
  a.Dir("tree").File("tree/a.txt", "alpha");
  pack::EntrySpec damaged = pack::StoredFile("tree/c.txt", "charlie");
  damaged.DataCrc = 0x12345678;
  a.Add(damaged, "charlie").File("tree/b.txt", "bravo");
  a.Add(Encrypted("tree/d.txt"), std::string(16, 'x')).File("e.txt", "echo");
  a.End();

  voktest::TempDir dir;
  ASSERT_TRUE(voktest::WriteFile(dir / PROGRAM, ModuleBytes() + a.Bytes()));
  chmod((dir / PROGRAM).c_str(), 0755);

  const size_t image = ModuleBytes().size();
  const std::string beforeBreak =
      TestHead() + "\nTesting     " + Pad56("tree") + "  OK" +
      Tested("tree/a.txt", a.PercentAfter(1, image)) +
      StartedLine("Testing     ", "tree/c.txt", a.PercentAfter(2, image)) +
      "\ntree/c.txt           - CRC failed" + Tested("tree/b.txt", a.PercentAfter(3, image)) +
      "\nEnter password for d.txt: ";
  const BrokenRun run = RunAndBreak(dir, {"-t"}, "", beforeBreak);

  ASSERT_TRUE(WIFEXITED(run.Status));
  EXPECT_EQ(WEXITSTATUS(run.Status), 255);
  EXPECT_EQ(run.Console, beforeBreak + "\nUser break\n");
  EXPECT_EQ(voktest::ListTree(dir.Path()), (std::vector<std::string>{PROGRAM}));
}

}  // namespace
