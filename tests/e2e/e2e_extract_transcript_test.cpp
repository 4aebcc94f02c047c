// The order of everything the module prints, standard output and standard
// error in one stream, as a terminal shows them: an overwrite question, a CRC
// error and a user break in the middle of a tree. Entry lines are held until
// they end, so this is where a question or an error shown ahead of the text
// printed before it, or a held line lost at the break, would show.
//
// The break comes while the module waits for the answer to the second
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

TEST(ExtractionTranscript, QuestionErrorAndBreakKeepTheirPlaceInOneStream) {
  SKIP_UNLESS_MODULE_FITS();
  ArchiveBuild a;
  a.File("tree/a.txt", "alpha").File("tree/b.txt", "bravo, the new one");
  pack::EntrySpec damaged = pack::StoredFile("tree/c.txt", "charlie");
  damaged.DataCrc = 0x12345678;
  a.Add(damaged, "charlie").File("tree/d.txt", "delta, never written").File("e.txt", "echo");
  a.End();

  voktest::TempDir dir;
  voktest::TempDir logs;
  const std::string program = dir / PROGRAM;
  ASSERT_TRUE(voktest::WriteFile(program, ModuleBytes() + a.Bytes()));
  chmod(program.c_str(), 0755);
  ASSERT_EQ(mkdir((dir / "tree").c_str(), 0755), 0);
  ASSERT_TRUE(voktest::WriteFile(dir / "tree/b.txt", "old b"));
  ASSERT_TRUE(voktest::WriteFile(dir / "tree/d.txt", "old d"));

  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const std::string log = logs / "console";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(input[0], 0);
    close(input[0]);
    close(input[1]);
    // One open file for both streams: their writes land in the order made.
    const int console = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(console, 1);
    dup2(console, 2);
    if (chdir(dir.Path().c_str()) != 0) _exit(126);
    char* argv[] = {const_cast<char*>(PROGRAM), nullptr};
    execv(program.c_str(), argv);
    _exit(127);
  }
  close(input[0]);
  // Yes to the first question; the second stays unanswered (the pipe stays open).
  ASSERT_EQ(write(input[1], "y\n", 2), 2);

  const size_t image = ModuleBytes().size();
  const std::string beforeBreak =
      ExtractHead() + Extracted("tree/a.txt", a.PercentAfter(0, image)) +
      OverwriteQuestion("tree/b.txt") + Extracted("tree/b.txt", a.PercentAfter(1, image)) +
      StartedLine("Extracting  ", "tree/c.txt", a.PercentAfter(2, image)) +
      "\ntree/c.txt           - CRC failed" + OverwriteQuestion("tree/d.txt");
  int status = 0;
  bool exited = false;
  std::string shown;
  // Generous safety limit only; the question is normally out within milliseconds.
  for (int round = 0; round < 30000 && shown.size() < beforeBreak.size(); round++) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    usleep(1000);
    shown = voktest::ReadFile(log);
  }
  ASSERT_FALSE(exited) << "the module ended before the break: " << shown;
  ASSERT_EQ(shown, beforeBreak);
  ASSERT_EQ(kill(pid, SIGINT), 0);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(input[1]);

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(voktest::ReadFile(log), beforeBreak + "\nUser break\n");
  std::vector<std::string> tree = voktest::ListTree(dir.Path());
  // The damaged file is removed; the one asked about keeps its old bytes.
  EXPECT_EQ(tree,
            (std::vector<std::string>{PROGRAM, "tree/", "tree/a.txt", "tree/b.txt", "tree/d.txt"}));
  EXPECT_EQ(voktest::ReadFile(dir / "tree/a.txt"), "alpha");
  EXPECT_EQ(voktest::ReadFile(dir / "tree/b.txt"), "bravo, the new one");
  EXPECT_EQ(voktest::ReadFile(dir / "tree/d.txt"), "old d");
}

}  // namespace
