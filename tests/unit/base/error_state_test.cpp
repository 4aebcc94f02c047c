// The error state: exit-code precedence, error counting, and the fatal paths
// with their messages, exit statuses and clean-up of unfinished files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/error_state.h"
#include "platform/file.h"
#include "support/child_capture.h"
#include "support/run_process.h"

namespace {

struct PrecedenceCase {
  std::vector<int> Codes;
  int Expected;
};

TEST(ErrorState, RecordKeepsCodesByPrecedence) {
  const PrecedenceCase cases[] = {
      {{}, XC_OK},
      {{XC_WARNING}, XC_WARNING},
      {{XC_BADCRC, XC_WARNING}, XC_BADCRC},  // a warning never hides a CRC error
      {{XC_WARNING, XC_BADCRC}, XC_BADCRC},
      {{XC_WARNING, XC_FATAL}, XC_FATAL},
      {{XC_FATAL, XC_WARNING}, XC_FATAL},
      {{XC_BADCRC, XC_FATAL}, XC_BADCRC},
      {{XC_WRITE, XC_FATAL}, XC_WRITE},
      {{XC_USAGE, XC_FATAL}, XC_USAGE},
      {{XC_MEMORY, XC_FATAL}, XC_MEMORY},
      {{XC_CREATE, XC_FATAL}, XC_CREATE},
      {{XC_BREAK, XC_FATAL}, XC_BREAK},
      {{XC_WARNING, XC_BREAK}, XC_WARNING},  // break never replaces a code already set
      {{XC_BADCRC, XC_BREAK}, XC_BADCRC},
      {{XC_BREAK}, XC_BREAK},
      {{XC_BREAK, XC_WARNING}, XC_BREAK},
      {{XC_CREATE, XC_BADCRC}, XC_BADCRC},  // the other codes replace each other
      {{XC_BADCRC, XC_CREATE}, XC_CREATE},
      {{XC_FATAL, XC_BADCRC, XC_WARNING}, XC_BADCRC},
      {{XC_BADCRC, XC_OK}, XC_BADCRC},  // recording success takes nothing back
  };
  for (const PrecedenceCase& c : cases) {
    ErrorState state;
    for (int code : c.Codes) state.Record(code);
    EXPECT_EQ(state.ExitCode, c.Expected) << "case " << (&c - cases);
    EXPECT_EQ(state.Errors, int(c.Codes.size())) << "case " << (&c - cases);
  }
}

TEST(ErrorState, WarningsCountAsErrors) {
  ErrorState state;
  state.Record(XC_WARNING);
  EXPECT_EQ(state.Errors, 1);
  state.Record(XC_WARNING);
  EXPECT_EQ(state.Errors, 2);
  EXPECT_EQ(state.ExitCode, XC_WARNING);
  state.Reset();
  EXPECT_EQ(state.ExitCode, 0);
  EXPECT_EQ(state.Errors, 0);
}

TEST(ErrorState, TerminateEndsWithItsOwnCodeNotTheKeptOne) {
  // A read error after a CRC failure: the kept code is 3, the status 2.
  const voktest::ChildResult r = voktest::RunInChild([] {
    ErrState.Record(XC_BADCRC);
    ErrState.Terminate(XC_FATAL);
  });
  EXPECT_EQ(r.ExitCode, XC_FATAL);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err, "");
}

struct FatalCase {
  void (*Fail)();
  const char* Err;
  int Code;
};

TEST(ErrorState, FatalOperationsPrintAbortAndExit) {
  const FatalCase cases[] = {
      {[] { ErrState.OutOfMemory(); }, "\nNot enough memory", XC_MEMORY},
      {[] { ErrState.FailRead("in.vok"); }, "\nRead error in the file in.vok", XC_FATAL},
      {[] { ErrState.FailWrite("d\\out.txt"); }, "\nWrite error in the file d/out.txt", XC_WRITE},
      {[] { ErrState.FailSeek("a%sb"); }, "\nSeek error in the file a%sb", XC_FATAL},
      {[] { ErrState.FailClose("x"); }, "\nCannot close the file x", XC_FATAL},
  };
  for (const FatalCase& c : cases) {
    const voktest::ChildResult r = voktest::RunInChild(c.Fail);
    EXPECT_EQ(r.Err, c.Err);
    EXPECT_EQ(r.Out, "\nProgram aborted\n");
    EXPECT_EQ(r.ExitCode, c.Code);
  }
}

TEST(ErrorState, AbortWithEmptyMessagePrintsNothing) {
  const voktest::ChildResult r = voktest::RunInChild([] {
    ErrState.Abort("%s", "");
    ErrState.Abort("%s", "bad");
  });
  EXPECT_EQ(r.Err, "\nbad");
  EXPECT_EQ(r.Out, "\nProgram aborted\n");
  EXPECT_EQ(r.ExitCode, 0);
}

TEST(ErrorState, ReportOpenAndCreateRecordNothing) {
  const voktest::ChildResult r = voktest::RunInChild([] {
    ErrState.ReportOpen("a.vok");
    ErrState.ReportCreate("b\\c");
    _exit(ErrState.Errors * 10 + ErrState.ExitCode);
  });
  EXPECT_EQ(r.Err, "\nCannot open a.vok\nCannot create b/c");
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.ExitCode, 0);
}

struct RetryCase {
  const char* Input;
  bool Retry;
};

TEST(ErrorState, RetryWriteIsTrueOnlyForRetry) {
  const RetryCase cases[] = {
      {"r\n", true}, {"R\n", true},  {"retry\n", true}, {"a\n", false},
      {"\n", false}, {"x\n", false}, {"", false},  // end of input: Abort
  };
  for (const RetryCase& c : cases) {
    const voktest::ChildResult r =
        voktest::RunInChild([] { _exit(ErrState.RetryWrite("f.bin") ? 1 : 2); }, c.Input);
    EXPECT_EQ(r.ExitCode, c.Retry ? 1 : 2) << c.Input;
    EXPECT_EQ(r.Out, "\n");
    EXPECT_EQ(r.Err, "Write error in the file f.bin [R]etry, [A]bort ");
  }
}

TEST(ErrorState, TerminateDeletesUnfinishedFiles) {
  voktest::TempDir dir;
  const std::string done = dir / "done.txt";
  const std::string open = dir / "open.txt";
  const voktest::ChildResult r = voktest::RunInChild([&] {
    File finished;
    finished.Create(done.c_str(), nullptr);
    finished.Write("ok", 2);
    finished.Close();
    File unfinished;
    unfinished.Create(open.c_str(), nullptr);
    unfinished.Write("half", 4);
    ErrState.FailRead("archive");
  });
  EXPECT_EQ(r.ExitCode, XC_FATAL);
  EXPECT_EQ(voktest::ReadFile(done), "ok");
  EXPECT_FALSE(voktest::FileExists(open));
}

}  // namespace
