// A user break in the middle of writing an entry: the output being written is
// removed and the run ends with 255.
//
// To catch the module inside a write without guessing at timing, the entry's
// output name already exists as a named pipe that nobody reads: after the Yes
// to the overwrite question the module opens it, fills the pipe's buffer and
// blocks in the next write. The test waits until the pipe is full, sends the
// signal, and checks that the name is gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_extract_support.h"

using namespace e2e;

namespace {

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
  voktest::TempDir logs;
  const std::string program = dir / PROGRAM;
  ASSERT_TRUE(voktest::WriteFile(program, ModuleBytes() + a.Bytes()));
  chmod(program.c_str(), 0755);
  ASSERT_EQ(mkfifo((dir / "big.bin").c_str(), 0644), 0);

  int input[2];
  ASSERT_EQ(pipe(input), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(input[0], 0);
    close(input[0]);
    close(input[1]);
    const int out = open((logs / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((logs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(dir.Path().c_str()) != 0) _exit(126);
    char* argv[] = {const_cast<char*>(PROGRAM), nullptr};
    execv(program.c_str(), argv);
    _exit(127);
  }
  close(input[0]);
  ASSERT_EQ(write(input[1], "y\n", 2), 2);
  close(input[1]);

  // A reader end of our own, never read: it shows how full the pipe is.
  const int probe = open((dir / "big.bin").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(probe, 0);
  const int capacity = fcntl(probe, F_GETPIPE_SZ);
  int queued = 0;
  int status = 0;
  bool exited = false;
  // Generous safety limit only; the loop normally ends within milliseconds.
  for (int round = 0; round < 60000 && queued < capacity; round++) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    ioctl(probe, FIONREAD, &queued);
    if (queued < capacity) usleep(1000);
  }
  ASSERT_FALSE(exited) << "the module ended before the break";
  ASSERT_EQ(queued, capacity);
  ASSERT_EQ(kill(pid, signal), 0);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(probe);

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  const size_t image = ModuleBytes().size();
  // Between the line of the entry and the break only percentages appear;
  // how many depends on how much the pipe took before it blocked.
  const std::string out = voktest::ReadFile(logs / "out");
  const std::string head = ExtractHead() + Extracted("first.txt", a.PercentAfter(0, image)) +
                           "\nExtracting  " + Pad56("big.bin") + "     ";
  const std::string tail = "\nUser break\n";
  ASSERT_GE(out.size(), head.size() + tail.size());
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  const std::string middle = out.substr(head.size(), out.size() - head.size() - tail.size());
  ASSERT_EQ(middle.size() % 8, 0u) << middle;
  for (size_t at = 0; at < middle.size(); at += 8) {
    const std::string field = middle.substr(at, 8);
    EXPECT_EQ(field.substr(0, 4), "\b\b\b\b");
    EXPECT_EQ(field[7], '%');
    const int percent = atoi(field.substr(4, 3).c_str());
    EXPECT_GE(percent, a.PercentAfter(0, image));
    EXPECT_LT(percent, a.PercentAfter(1, image));
  }
  EXPECT_EQ(voktest::ReadFile(logs / "err"), OverwriteQuestion("big.bin"));
  // The finished file stays; the one being written is gone; nothing follows.
  std::vector<std::string> tree = voktest::ListTree(dir.Path());
  EXPECT_EQ(tree, (std::vector<std::string>{"first.txt", PROGRAM}));
}

INSTANTIATE_TEST_SUITE_P(Signals, BreakDuringExtraction, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& i) {
                           return std::string(i.param == SIGINT ? "Interrupt" : "Terminate");
                         });

}  // namespace
