// A user break in the middle of writing an entry: the output being written is
// removed and the run ends with 255, for every signal that ends a run from
// outside (SIGINT, SIGTERM, SIGHUP as when the session closes, SIGQUIT).
//
// To catch the module inside an entry without guessing at timing, the child
// runs under a file-size limit of 1 MiB: the write of the 4 MiB entry fails
// part way (the module ignores SIGXFSZ) and the module waits at the
// Retry/Abort question with the partial file on disk. The test sends the
// signal once the question is on standard error, and checks that the name is
// gone and nothing after it was made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_extract_support.h"
#include "e2e_run_spawn.h"

using namespace e2e;

namespace {

const char* const WRITE_QUESTION = "Write error in the file big.bin [R]etry, [A]bort ";

class BreakDuringExtraction : public testing::TestWithParam<int> {};

TEST_P(BreakDuringExtraction, RemovesTheOutputBeingWritten) {
  SKIP_UNLESS_MODULE_FITS();
  const int signal = GetParam();
  const std::string big(4 << 20, 'B');
  ArchiveBuild a;
  a.File("first.txt", "done before the break")
      .File("big.bin", big)
      .File("never.txt", "not reached")
      .End();

  voktest::TempDir dir;
  const std::string program = dir / PROGRAM;
  ASSERT_TRUE(voktest::WriteFile(program, ModuleBytes() + a.Bytes()));
  chmod(program.c_str(), 0755);

  int input[2], out[2], err[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(input[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {input[0], input[1], out[0], out[1], err[0], err[1]}) close(fd);
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 1 << 20;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    // The default action, as a shell that ignores nothing would leave it.
    ::signal(SIGXFSZ, SIG_DFL);
    if (chdir(dir.Path().c_str()) != 0) _exit(126);
    char* argv[] = {const_cast<char*>(PROGRAM), nullptr};
    execv(program.c_str(), argv);
    _exit(127);
  }
  close(input[0]);
  close(out[1]);
  close(err[1]);
  // Standard input stays open and unanswered: the module waits at the question.
  const std::string asked = voktest::ReadUntil(err[0], WRITE_QUESTION);
  ASSERT_EQ(asked, WRITE_QUESTION);
  struct stat st;
  ASSERT_EQ(stat((dir / "big.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1 << 20) << "the partial file is there while the question waits";
  ASSERT_EQ(kill(pid, signal), 0);
  const std::string output = voktest::ReadAll(out[0]);
  const std::string rest = voktest::ReadAll(err[0]);
  int bySignal = 0;
  EXPECT_EQ(voktest::WaitFor(pid, &bySignal), 255);
  EXPECT_EQ(bySignal, 0);
  close(input[1]);
  close(out[0]);
  close(err[0]);

  EXPECT_EQ(rest, "");
  const size_t image = ModuleBytes().size();
  // Between the line of the entry and the question only percentages appear;
  // how many depends on how far the write got.
  const std::string head = ExtractHead() + Extracted("first.txt", a.PercentAfter(0, image)) +
                           "\nExtracting  " + Pad56("big.bin") + "     ";
  const std::string tail = "\n\nUser break\n";
  ASSERT_GE(output.size(), head.size() + tail.size());
  EXPECT_EQ(output.substr(0, head.size()), head);
  EXPECT_EQ(output.substr(output.size() - tail.size()), tail);
  const std::string middle = output.substr(head.size(), output.size() - head.size() - tail.size());
  ASSERT_EQ(middle.size() % 8, 0u) << middle;
  for (size_t at = 0; at < middle.size(); at += 8) {
    const std::string field = middle.substr(at, 8);
    EXPECT_EQ(field.substr(0, 4), "\b\b\b\b");
    EXPECT_EQ(field[7], '%');
    const int percent = atoi(field.substr(4, 3).c_str());
    EXPECT_GE(percent, a.PercentAfter(0, image));
    EXPECT_LT(percent, a.PercentAfter(1, image));
  }
  // The finished file stays; the one being written is gone; nothing follows.
  std::vector<std::string> tree = voktest::ListTree(dir.Path());
  EXPECT_EQ(tree, (std::vector<std::string>{"first.txt", PROGRAM}));
}

INSTANTIATE_TEST_SUITE_P(Signals, BreakDuringExtraction,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int>& i) {
                           return std::string(i.param == SIGINT    ? "Interrupt"
                                              : i.param == SIGTERM ? "Terminate"
                                              : i.param == SIGHUP  ? "Hangup"
                                                                   : "Quit");
                         });

}  // namespace
