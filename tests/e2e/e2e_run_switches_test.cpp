// The module's command line, run as a child process: the usage text for '-?'
// and '/?' exactly, and every other argument form behaving as the command it
// selects (the same bytes on both streams and the same status as the plain
// form of that command).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_process.h"

namespace {

const char kUsage[] =
    "\nVOK SFX archive\n\n<Commands>\n  -x      Extract from archive (default)"
    "\n  -t      Test archive files\n  -v      Verbosely list contents of archive\n";

voktest::ProcessResult RunModule(const std::vector<std::string>& args, const std::string& dir) {
  voktest::ProcessOptions options;
  options.WorkDir = dir;
  options.CloseStdin = true;  // no question may wait for an answer
  return voktest::RunProcess(VOK_VOKSFX, args, options);
}

TEST(RunSwitches, UsageIsPrintedExactlyAndEndsWithSeven) {
  const std::vector<std::vector<std::string>> forms = {
      {"-?"}, {"/?"}, {"-?x"}, {"/??"}, {"-?", "-t"}};
  for (const auto& args : forms) {
    voktest::TempDir dir;
    const voktest::ProcessResult r = RunModule(args, dir.Path());
    EXPECT_EQ(r.Out, kUsage) << args[0];
    EXPECT_EQ(r.Err, "") << args[0];
    EXPECT_EQ(r.ExitCode, 7) << args[0];
    EXPECT_TRUE(voktest::ListTree(dir.Path()).empty()) << args[0];
  }
}

struct FormCase {
  std::vector<std::string> Args;
  std::vector<std::string> Same;  // the plain form of the command it selects
};

TEST(RunSwitches, EveryFormBehavesAsItsCommand) {
  const FormCase cases[] = {
      {{"-x"}, {}},
      {{"-X"}, {}},
      {{"/x"}, {}},
      {{"-e"}, {}},
      {{"t"}, {}},
      {{"-"}, {}},
      {{"/"}, {}},
      {{""}, {}},
      {{"x", "-t"}, {}},
      {{"--t"}, {}},
      {{"/T"}, {"-t"}},
      {{"-test"}, {"-t"}},
      {{"/tv"}, {"-t"}},
      {{"-t", "-v"}, {"-t"}},
      {{"-t", "junk"}, {"-t"}},
      {{"/V"}, {"-v"}},
      {{"-vx"}, {"-v"}},
      {{"-v", "-?"}, {"-v"}},
  };
  for (const FormCase& c : cases) {
    voktest::TempDir dir;
    voktest::TempDir plainDir;
    const voktest::ProcessResult r = RunModule(c.Args, dir.Path());
    const voktest::ProcessResult plain = RunModule(c.Same, plainDir.Path());
    const std::string label = c.Args[0] + (c.Args.size() > 1 ? " " + c.Args[1] : "");
    EXPECT_EQ(r.Out, plain.Out) << label;
    EXPECT_EQ(r.Err, plain.Err) << label;
    EXPECT_EQ(r.ExitCode, plain.ExitCode) << label;
    EXPECT_EQ(voktest::ListTree(dir.Path()), voktest::ListTree(plainDir.Path())) << label;
  }
}

TEST(RunSwitches, EveryCommandStartsWithTheBannerAndEndsWithALineFeed) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"-t"}, {"-v"}}) {
    voktest::TempDir dir;
    const voktest::ProcessResult r = RunModule(args, dir.Path());
    const std::string banner = "\nVOK SFX archive";
    ASSERT_GE(r.Out.size(), banner.size() + 1);
    EXPECT_EQ(r.Out.substr(0, banner.size()), banner);
    EXPECT_EQ(r.Out.back(), '\n');
    EXPECT_FALSE(r.TimedOut);
    EXPECT_NE(r.ExitCode, 7);
  }
}

}  // namespace
