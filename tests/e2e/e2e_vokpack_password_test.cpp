// vokpack's password: typed twice on a terminal (a pseudo-terminal here, so
// that what the terminal shows can be read back and checked for the echo),
// or read from the first line of a file; and the errors when neither works.
// Every archive made is opened by the real module with the password typed
// on its standard input.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e_vokpack_support.h"

namespace {

using namespace vokpacktest;
using voktest::ListTree;
using voktest::ReadFile;
using voktest::TempDir;
using voktest::WriteFile;

// Runs the module carrying `program` with `input`: it must extract "f.txt"
// with `data` and report All OK.
void ExpectOpens(const std::string& program, const std::string& input, const std::string& data) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "prog", program));
  chmod((dir / "prog").c_str(), 0755);
  voktest::ProcessOptions po;
  po.WorkDir = dir.Path();
  po.Argv0 = "prog";
  po.Input = input;
  const auto r = voktest::RunProcess(dir / "prog", {}, po);
  EXPECT_EQ(r.ExitCode, 0) << r.Out << r.Err;
  EXPECT_NE(r.Out.find("\nAll OK"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Err, "\nEnter password for f.txt: ");
  EXPECT_TRUE(ReadFile(dir / "f.txt") == data);
}

struct FailCase {
  const char* Label;
  std::vector<std::string> Args;
  std::string Err;
};

TEST(VokpackPassword, NoPasswordNoArchive) {
  TempDir work;
  ASSERT_TRUE(WriteFile(work / "f.txt", "data"));
  ASSERT_TRUE(MakeDir(work / "dir"));
  ASSERT_TRUE(WriteFile(work / "empty", ""));
  ASSERT_TRUE(WriteFile(work / "blank", "\n"));
  ASSERT_TRUE(WriteFile(work / "long", std::string(126, 'p') + "\n"));
  ASSERT_TRUE(WriteFile(work / "nul", std::string("pass\0word\n", 10)));
  const FailCase cases[] = {
      // Standard input is /dev/null: no terminal to ask on.
      {"no terminal",
       {"--password", "out.vok", "f.txt"},
       "vokpack: --password asks on the terminal, and standard input is not one; use "
       "--password-file FILE\n"},
      {"no terminal for the headers",
       {"--password", "--encrypt-headers", "out.vok", "f.txt"},
       "vokpack: --password asks on the terminal, and standard input is not one; use "
       "--password-file FILE\n"},
      {"missing file",
       {"--password-file", "missing", "out.vok", "f.txt"},
       "vokpack: cannot read password file 'missing': No such file or directory\n"},
      {"a directory",
       {"--password-file", "dir", "out.vok", "f.txt"},
       "vokpack: cannot read password file 'dir': Is a directory\n"},
      {"empty file",
       {"--password-file", "empty", "out.vok", "f.txt"},
       "vokpack: password file 'empty': the password is empty\n"},
      {"empty first line",
       {"--password-file", "blank", "out.vok", "f.txt"},
       "vokpack: password file 'blank': the password is empty\n"},
      {"too long to type back",
       {"--password-file", "long", "out.vok", "f.txt"},
       "vokpack: password file 'long': the password is longer than 125 characters\n"},
      {"zero byte",
       {"--password-file", "nul", "out.vok", "f.txt"},
       "vokpack: password file 'nul': the password holds a zero byte\n"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.Label);
    const auto r = Vokpack(c.Args, work.Path());
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, c.Err);
    // Nothing is left behind, not even the temporary file.
    EXPECT_EQ(ListTree(work.Path()),
              (std::vector<std::string>{"blank", "dir/", "empty", "f.txt", "long", "nul"}));
  }
}

struct FileCase {
  const char* Label;
  std::string FileBytes;
  std::string Typed;  // what the user types into the module
};

TEST(VokpackPassword, FirstLineOfTheFileIsThePassword) {
  if (!ModuleFitsInFront()) GTEST_SKIP() << "the module is too large to carry an archive";
  const std::string longest(125, 'L');
  const FileCase cases[] = {
      {"first line only", "first\nsecond\n", "first"},
      {"line end of another system", "crlf\r\nrest", "crlf"},
      {"no line end", "  spaces kept ", "  spaces kept "},
      {"longest that can be typed", longest + "\n", longest},
      {"bytes above 0x7F", "\xE9t\xE9 \xFC\n", "\xE9t\xE9 \xFC"},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TempDir work;
    ASSERT_TRUE(WriteFile(work / "pw", c.FileBytes));
    const std::string data = "contents " + std::string(c.Label);
    ASSERT_TRUE(WriteFile(work / "f.txt", data));
    const auto r = Vokpack({"--sfx", "--password-file", "pw", "prog", "f.txt"}, work.Path());
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    ExpectOpens(ReadFile(work / "prog"), c.Typed + "\n", data);
  }
}

struct Terminal {
  std::string Shown;  // everything the terminal displayed
  int Exit = -1;
  int Signal = 0;          // the signal that ended the program, 0 if none
  bool EchoAfter = false;  // the terminal echoes again once it is over
};

// Runs vokpack with `args` in `dir` on a pseudo-terminal (standard input,
// output and error) and types each line of `lines` once the prompt before
// it has appeared; with `interrupt`, sends SIGINT at the first prompt instead.
Terminal RunOnTerminal(const std::vector<std::string>& args, const std::string& dir,
                       const std::vector<std::string>& lines, bool interrupt = false) {
  Terminal t;
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty: " << strerror(errno);
    return t;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(master);
    if (slave > 2) close(slave);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(VOK_VOKPACK));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VOK_VOKPACK, argv.data());
    _exit(127);
  }
  close(slave);
  const char* const prompts[] = {"Enter password: ", "Enter password again: "};
  size_t typed = 0;
  for (;;) {
    struct pollfd p = {master, POLLIN, 0};
    // A safety limit against a hang, not a measurement.
    if (poll(&p, 1, 60000) <= 0) {
      ADD_FAILURE() << "the terminal stayed silent; shown so far: " << t.Shown;
      kill(pid, SIGKILL);
      break;
    }
    char buf[256];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the program has closed the terminal
    t.Shown.append(buf, size_t(n));
    size_t seen = 0;
    for (size_t i = 0; i < 2; i++)
      for (size_t at = t.Shown.find(prompts[i]); at != std::string::npos;
           at = t.Shown.find(prompts[i], at + 1))
        seen++;
    if (interrupt && seen > 0) {
      kill(pid, SIGINT);
      interrupt = false;
    }
    while (typed < lines.size() && typed < seen) {
      const std::string line = lines[typed++] + "\n";
      if (write(master, line.data(), line.size()) != ssize_t(line.size()))
        ADD_FAILURE() << "cannot type on the terminal";
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  struct termios now;
  t.EchoAfter = tcgetattr(master, &now) == 0 && (now.c_lflag & ECHO) != 0;
  close(master);
  t.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  t.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return t;
}

TEST(VokpackPassword, AskedTwiceOnTheTerminalWithoutEcho) {
  if (!ModuleFitsInFront()) GTEST_SKIP() << "the module is too large to carry an archive";
  TempDir work;
  ASSERT_TRUE(WriteFile(work / "f.txt", "typed, not shown"));
  const Terminal t = RunOnTerminal({"--sfx", "-q", "--password", "prog", "f.txt"}, work.Path(),
                                   {"hunter two", "hunter two"});
  EXPECT_EQ(t.Exit, 0) << t.Shown;
  // The prompts, and the line feeds of the answers; never the password.
  EXPECT_EQ(t.Shown, "Enter password: \r\nEnter password again: \r\n");
  ExpectOpens(ReadFile(work / "prog"), "hunter two\n", "typed, not shown");
}

TEST(VokpackPassword, TwoDifferentAnswersMakeNoArchive) {
  TempDir work;
  ASSERT_TRUE(WriteFile(work / "f.txt", "data"));
  const Terminal t =
      RunOnTerminal({"--password", "out.vok", "f.txt"}, work.Path(), {"first try", "first tyr"});
  EXPECT_EQ(t.Exit, 1);
  EXPECT_EQ(
      t.Shown,
      "Enter password: \r\nEnter password again: \r\nvokpack: the passwords do not match\r\n");
  EXPECT_EQ(ListTree(work.Path()), std::vector<std::string>{"f.txt"});
}

// A break at the prompt ends the program as the signal does, with the
// terminal's echo back on and no archive left.
TEST(VokpackPassword, BreakAtThePromptRestoresTheEcho) {
  TempDir work;
  ASSERT_TRUE(WriteFile(work / "f.txt", "data"));
  const Terminal t = RunOnTerminal({"--password", "out.vok", "f.txt"}, work.Path(), {}, true);
  EXPECT_EQ(t.Signal, SIGINT);
  EXPECT_EQ(t.Shown, "Enter password: ");
  EXPECT_TRUE(t.EchoAfter);
  EXPECT_EQ(ListTree(work.Path()), std::vector<std::string>{"f.txt"});
}

}  // namespace
