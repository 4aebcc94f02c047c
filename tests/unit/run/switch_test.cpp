// The switch of the command line.
#include <gtest/gtest.h>

#include "run/switch.h"
#include "support/child_capture.h"

namespace {

struct SwitchCase {
  std::vector<const char*> Args;  // argument 1 onward
  char Command;
};

TEST(Switch, OnlyTheFirstTwoCharactersOfArgumentOneCount) {
  const SwitchCase cases[] = {
      {{}, 'X'},      {{"-x"}, 'X'},  {{"-X"}, 'X'},       {{"/x"}, 'X'},      {{"-e"}, 'X'},
      {{"-t"}, 'T'},  {{"/T"}, 'T'},  {{"-test"}, 'T'},    {{"/tv"}, 'T'},     {{"-v"}, 'V'},
      {{"/V"}, 'V'},  {{"-vt"}, 'V'}, {{"t"}, 'X'},        {{"v"}, 'X'},       {{"-"}, 'X'},
      {{"/"}, 'X'},   {{""}, 'X'},    {{"-t", "-v"}, 'T'}, {{"x", "-t"}, 'X'}, {{"--t"}, 'X'},
      {{"\\t"}, 'X'},
  };
  for (const SwitchCase& c : cases) {
    std::vector<const char*> argv = {"sfx"};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    RunOptions options;
    ApplySwitch(&options, int(argv.size()), argv.data());
    EXPECT_EQ(options.Command, c.Command) << (c.Args.empty() ? "(none)" : c.Args[0]);
  }
}

TEST(Switch, ReadSwitchNeedsArgumentOne) {
  const char* argv[] = {"sfx", "-t"};
  EXPECT_EQ(ReadSwitch(1, argv), 0);
  EXPECT_EQ(ReadSwitch(2, argv), 'T');
  EXPECT_TRUE(IsSwitchChar('-'));
  EXPECT_TRUE(IsSwitchChar('/'));
  EXPECT_FALSE(IsSwitchChar('\\'));
  EXPECT_FALSE(IsSwitchChar('t'));
}

TEST(Switch, UsageSwitchPrintsUsageAndEndsWithSeven) {
  const char* const usage =
      "\nVOK SFX archive\n\n<Commands>\n  -x      Extract from archive (default)"
      "\n  -t      Test archive files\n  -v      Verbosely list contents of archive\n";
  for (const char* arg : {"-?", "/?", "-?x"}) {
    const voktest::ChildResult r = voktest::RunInChild([&] {
      const char* argv[] = {"sfx", arg};
      RunOptions options;
      ApplySwitch(&options, 2, argv);
    });
    EXPECT_EQ(r.Out, usage) << arg;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.ExitCode, 7);
  }
}

}  // namespace
