// Faults from outside the archive, through the real module:
// - a write that fails (the file size limit set low; the module ignores
//   SIGXFSZ, so the write returns an error instead of killing the program,
//   whether or not the shell ignored it already) asks Retry/Abort; Abort, an
//   unknown answer or the end of input ends the run with 5 and the partial
//   file is removed;
// - an address-space limit too small for the 4 MiB window ends the run with
//   "Not enough memory" and 8 (not in the sanitizer build, whose shadow
//   memory needs more address space than any such limit);
// - SIGINT, SIGTERM, SIGHUP and SIGQUIT at a spread of moments of a long
//   extraction: the run either ends with 255 and no partial file, or had
//   finished before;
// - standard input closed at each question: the run goes on or ends, it
//   never asks again and again.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "e2e_hostile_support.h"
#include "e2e_run_spawn.h"

namespace {

using namespace e2e;

std::string Pattern(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t x = seed;
  for (size_t i = 0; i < size; i++) {
    x = x * 1664525 + 1013904223;
    out[i] = char(x >> 24);
  }
  return out;
}

// Writes the program (module + archive) into dir.
void WriteProgram(const voktest::TempDir& dir, const std::string& archive) {
  const std::string program = dir / PROGRAM;
  ASSERT_TRUE(voktest::WriteFile(program, ModuleBytes() + archive));
  chmod(program.c_str(), 0755);
}

// Runs a shell line in dir (for ulimit and trap), with input.
voktest::ProcessResult Shell(const voktest::TempDir& dir, const std::string& line,
                             const std::string& input = "", bool closeStdin = false) {
  voktest::ProcessOptions options;
  options.WorkDir = dir.Path();
  options.Input = input;
  options.CloseStdin = closeStdin;
  options.TimeoutSeconds = 120;
  return voktest::RunProcess("/bin/sh", {"-c", line}, options);
}

// --- write failure ----------------------------------------------------------

struct WriteCase {
  const char* Name;
  const char* Input;
  int Questions;  // how often Retry/Abort is asked
  bool ShellTrap;  // the shell ignores SIGXFSZ before it starts the module
};

class WriteFailure : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteFailure, AbortEndsWith5AndRemovesThePartialFile) {
  SKIP_UNLESS_MODULE_FITS();
  const WriteCase c = GetParam();
  const std::string small = "written before the limit\n";
  const std::string big = Pattern(300000, 5);
  ArchiveBuild a;
  a.File("a.txt", small).File("big.bin", big).File("after.txt", "never reached").End();
  voktest::TempDir dir;
  WriteProgram(dir, a.Bytes());
  // 100 blocks of 512 bytes: a.txt fits, big.bin does not.
  const std::string line =
      std::string(c.ShellTrap ? "trap '' XFSZ; " : "") + "ulimit -f 100 && exec ./prog";
  const voktest::ProcessResult r = Shell(dir, line, c.Input, c.Input[0] == 0);
  EXPECT_EQ(r.Signal, 0) << "ended by a signal";
  EXPECT_EQ(r.ExitCode, 5);
  std::string question;
  for (int i = 0; i < c.Questions; i++)
    question += "Write error in the file big.bin [R]etry, [A]bort ";
  EXPECT_EQ(r.Err, question + "\nWrite error in the file big.bin");
  const std::string tail = std::string(size_t(c.Questions), '\n') + "\nProgram aborted\n";
  // The shell starts the program as "./prog".
  const std::string head = std::string(BANNER) + "\n\nExtracting from ./prog\n" +
                           Extracted("a.txt", a.PercentAfter(0, ModuleBytes().size()));
  ASSERT_GE(r.Out.size(), head.size() + tail.size());
  EXPECT_EQ(r.Out.substr(0, head.size()), head);
  EXPECT_EQ(r.Out.substr(r.Out.size() - tail.size()), tail);
  EXPECT_EQ(voktest::ListTree(dir.Path()), (std::vector<std::string>{"a.txt", PROGRAM}));
  EXPECT_EQ(voktest::ReadFile(dir / "a.txt"), small);
}

INSTANTIATE_TEST_SUITE_P(Answers, WriteFailure,
                         testing::Values(WriteCase{"Abort", "a\n", 1, true},
                                         WriteCase{"RetryThenAbort", "r\nR\na\n", 3, true},
                                         WriteCase{"UnknownKey", "x\n", 1, true},
                                         WriteCase{"EndOfInput", "", 1, true},
                                         // A plain `ulimit -f`: the signal the limit raises
                                         // would end the run with the partial file left.
                                         WriteCase{"LimitAloneAbort", "a\n", 1, false},
                                         WriteCase{"LimitAloneEndOfInput", "", 1, false}),
                         [](const testing::TestParamInfo<WriteCase>& i) {
                           return std::string(i.param.Name);
                         });

// --- memory limit ---------------------------------------------------------

TEST(MemoryLimit, WindowBeyondTheLimitIsNotEnoughMemory) {
  SKIP_UNLESS_MODULE_FITS();
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
#endif
  ArchiveBuild a;
  a.File("a.txt", "some text\n").End();
  voktest::TempDir dir;
  WriteProgram(dir, a.Bytes());
  // The listing needs no window: the smallest limit it runs under is what
  // the module needs without one. One MiB more leaves no room for 4 MiB.
  int base = 0;
  for (int kb = 2048; kb <= 65536 && base == 0; kb += 512) {
    const voktest::ProcessResult list =
        Shell(dir, "ulimit -v " + std::to_string(kb) + " && exec ./prog -v");
    if (list.ExitCode == 0) base = kb;
  }
  ASSERT_NE(base, 0);
  for (const char* command : {"./prog -t", "./prog"}) {
    const voktest::ProcessResult r =
        Shell(dir, "ulimit -v " + std::to_string(base + 1024) + " && exec " + command);
    EXPECT_EQ(r.ExitCode, 8) << command;
    EXPECT_EQ(r.Err, "\nNot enough memory") << command;
    EXPECT_EQ(r.Out, std::string(BANNER) + "\nProgram aborted\n") << command;
  }
  EXPECT_EQ(voktest::ListTree(dir.Path()), (std::vector<std::string>{PROGRAM}));
  // With room for the window the same archive extracts.
  const voktest::ProcessResult ok =
      Shell(dir, "ulimit -v " + std::to_string(base + 16384) + " && exec ./prog -t");
  EXPECT_EQ(ok.ExitCode, 0) << ok.Err;
}

// --- signals at a spread of moments -----------------------------------------

class SignalMoments : public testing::TestWithParam<int> {};

TEST_P(SignalMoments, PartialFileRemovedAndExit255) {
  SKIP_UNLESS_MODULE_FITS();
  const int signal = GetParam();
  const std::string first = "finished before the break\n";
  const std::string big = Pattern(12 << 20, 7);
  const std::string last = "the last file\n";
  ArchiveBuild a;
  a.File("first.txt", first).File("big.bin", big).File("last.txt", last).End();
  voktest::TempDir dir;
  WriteProgram(dir, a.Bytes());
  const std::string program = dir / PROGRAM;

  // One whole run gives the span the moments are spread over.
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  {
    voktest::TempDir whole;
    voktest::ProcessOptions options;
    options.WorkDir = whole.Path();
    options.Argv0 = PROGRAM;
    const voktest::ProcessResult r = voktest::RunProcess(program, {"-t"}, options);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const long spanMicros =
      (end.tv_sec - start.tv_sec) * 1000000L + (end.tv_nsec - start.tv_nsec) / 1000L;

  hostile::Random random(uint64_t(signal) * 977);
  int broken = 0;
  for (int round = 0; round < 8; round++) {
    // Round 0 breaks at once; the others at fixed-seed points of the span.
    const long delay = round == 0 ? 0 : long(random.Below(size_t(spanMicros) + 1));
    voktest::TempDir work;
    const voktest::Spawned child = voktest::Spawn(program, {PROGRAM}, work.Path());
    ASSERT_GT(child.Pid, 0);
    // The moments count from the start of the extraction proper, once the
    // first file is done.
    const std::string marker = "\nExtracting  big.bin";
    std::string out = voktest::ReadUntil(child.Out, marker);
    usleep(useconds_t(delay));
    kill(child.Pid, signal);
    out += voktest::ReadAll(child.Out);
    const std::string err = voktest::ReadAll(child.Err);
    close(child.Out);
    close(child.Err);
    int bySignal = 0;
    const int exit = voktest::WaitFor(child.Pid, &bySignal);
    const std::string context = "signal after " + std::to_string(delay) + " us";
    EXPECT_EQ(bySignal, 0) << context;
    // Killed before the break handler is in place the program would end by
    // the signal itself; the handler is installed first thing, so it
    // always ends with 255, or with 0 when the run was over.
    ASSERT_TRUE(exit == 255 || exit == 0) << context << ": exit " << exit << "\n" << err;
    const std::set<std::string> ok = hostile::ReportedOk(out);
    for (const std::string& path : voktest::ListTree(work.Path())) {
      EXPECT_TRUE(ok.count(path) != 0) << context << ": " << path << " left, not reported OK";
      const std::string expect = path == "first.txt" ? first : path == "big.bin" ? big : last;
      EXPECT_TRUE(voktest::ReadFile(work / path) == expect) << context << ": " << path;
    }
    if (exit == 255) {
      broken++;
      const std::string tail = "\nUser break\n";
      ASSERT_GE(out.size(), tail.size()) << context;
      EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << context;
    } else {
      EXPECT_EQ(ok.size(), 3u) << context;
    }
  }
  EXPECT_GE(broken, 1) << "no round reached the program while it was extracting";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalMoments, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const testing::TestParamInfo<int>& i) {
                           return std::string(i.param == SIGINT    ? "Interrupt"
                                              : i.param == SIGTERM ? "Terminate"
                                              : i.param == SIGHUP  ? "Hangup"
                                                                   : "Quit");
                         });

// --- standard input closed at each question ---------------------------------

struct QuestionCase {
  const char* Name;
  const char* Feature;   // hostile feature whose archive is run
  const char* Existing;  // a file made before the run (empty: none)
  const char* Input;     // answered before the input ends
  const char* Question;  // text that must appear exactly once
  int Exit;
};

class ClosedInput : public testing::TestWithParam<QuestionCase> {};

TEST_P(ClosedInput, EveryQuestionIsAskedOnce) {
  SKIP_UNLESS_MODULE_FITS();
  const QuestionCase c = GetParam();
  const hostile::Feature& feature = hostile::FeatureNamed(c.Feature);
  voktest::TempDir dir;
  WriteProgram(dir, feature.Pieces[0].Archive);
  if (c.Existing[0] != 0) {
    mkdir((dir / "in").c_str(), 0755);
    ASSERT_TRUE(voktest::WriteFile(dir / c.Existing, "kept as it was\n"));
  }
  voktest::ProcessOptions options;
  options.WorkDir = dir.Path();
  options.Argv0 = PROGRAM;
  options.Input = c.Input;
  options.CloseStdin = c.Input[0] == 0;
  options.TimeoutSeconds = 120;
  const voktest::ProcessResult r = voktest::RunProcess(dir / PROGRAM, {}, options);
  EXPECT_FALSE(r.TimedOut);
  EXPECT_EQ(r.ExitCode, c.Exit) << r.Err;
  size_t count = 0;
  for (size_t at = r.Err.find(c.Question); at != std::string::npos;
       at = r.Err.find(c.Question, at + 1))
    count++;
  EXPECT_EQ(count, 1u) << r.Err;
  if (c.Existing[0] != 0) {
    const std::string now = voktest::ReadFile(dir / c.Existing);
    EXPECT_TRUE(now == "kept as it was\n") << "the existing file was changed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Questions, ClosedInput,
    testing::Values(
        // Regression: with standard input closed, the archive opened first took
        // its number and the question was answered from the archive's bytes.
        QuestionCase{"ClosedInputNeverAnswersFromTheArchive", "stored", "in/text.txt", "",
                     "already exists. Overwrite it ?", 0},
        QuestionCase{"RenameName", "stored", "in/text.txt", "r\n", "already exists. Overwrite it ?",
                     0},
        QuestionCase{"EntryPassword", "encrypted", "", "", "Enter password for text.txt", 3},
        QuestionCase{"CurrentPassword", "encrypted", "", "fuzz\n", "use current password ?", 0},
        QuestionCase{"HeaderPassword", "encrypted_headers", "", "", "Enter password for prog", 3}),
    [](const testing::TestParamInfo<QuestionCase>& i) { return std::string(i.param.Name); });

}  // namespace
