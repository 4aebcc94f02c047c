// The user break: SIGINT or SIGTERM removes every unfinished file, prints
// "\nUser break\n", runs the key wipe and ends with status 255, leaving
// finished and merely opened files alone and the terminal's echo restored.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/e2e_run_spawn.h"
#include "support/run_process.h"

namespace {

// Starts the break_victim program on a temporary directory, waits for its "ready" line on standard
// error, sends a signal, and then checks the streams, the exit status and the files left behind.
// The wait has to come first, as the signal must find the files already created. Both pipes are
// read to their end before the status is collected. The second test gives the child a
// pseudo-terminal as standard input to watch the echo flag.
const std::string kVictim = std::string(VOK_TOOLS_DIR) + "/break_victim";

struct BreakCase {
  int Signal;
  int Parts;
  int Survivors;  // created files beyond the 16 slots of the table stay
};

TEST(RunBreak, SignalRemovesUnfinishedFilesAndEndsWith255) {
  const BreakCase cases[] = {{SIGINT, 3, 0}, {SIGTERM, 3, 0}, {SIGINT, 0, 0}, {SIGTERM, 20, 4}};
  for (const BreakCase& c : cases) {
    voktest::TempDir dir;
    ASSERT_TRUE(voktest::WriteFile(dir / "kept", "before"));
    voktest::Spawned child =
        voktest::Spawn(kVictim, {"break_victim", dir.Path(), std::to_string(c.Parts)});
    ASSERT_GT(child.Pid, 0);
    const std::string ready = voktest::ReadUntil(child.Err, "ready\n");
    ASSERT_EQ(ready, "ready\n");
    for (int i = 0; i < c.Parts; i++)
      ASSERT_TRUE(voktest::FileExists(dir / ("part" + std::to_string(i))));
    kill(child.Pid, c.Signal);
    const std::string out = voktest::ReadAll(child.Out);
    const std::string err = voktest::ReadAll(child.Err);
    int signal = 0;
    EXPECT_EQ(voktest::WaitFor(child.Pid, &signal), 255) << "signal " << c.Signal;
    EXPECT_EQ(signal, 0);
    EXPECT_EQ(out, "\nworking\nUser break\n");
    EXPECT_EQ(err, "wiped\n");

    std::vector<std::string> expected = {"done", "kept"};
    for (int i = c.Parts - c.Survivors; i < c.Parts; i++)
      expected.push_back("part" + std::to_string(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(voktest::ListTree(dir.Path()), expected) << "signal " << c.Signal;
    EXPECT_EQ(voktest::ReadFile(dir / "done"), "finished");
    EXPECT_EQ(voktest::ReadFile(dir / "kept"), "before");
    close(child.Out);
    close(child.Err);
  }
}

TEST(RunBreak, BreakDuringPasswordEntryRestoresTheEcho) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  termios mode;
  ASSERT_EQ(tcgetattr(terminal, &mode), 0);
  mode.c_lflag |= ECHO;
  ASSERT_EQ(tcsetattr(terminal, TCSANOW, &mode), 0);

  voktest::TempDir dir;
  ASSERT_TRUE(voktest::WriteFile(dir / "kept", ""));
  voktest::Spawned child =
      voktest::Spawn(kVictim, {"break_victim", dir.Path(), "1", "echo"}, "", terminal);
  ASSERT_EQ(voktest::ReadUntil(child.Err, "ready\n"), "ready\n");
  ASSERT_EQ(tcgetattr(terminal, &mode), 0);
  EXPECT_EQ(mode.c_lflag & ECHO, tcflag_t(0));  // off while the password is read
  kill(child.Pid, SIGINT);
  voktest::ReadAll(child.Out);
  voktest::ReadAll(child.Err);
  EXPECT_EQ(voktest::WaitFor(child.Pid), 255);
  ASSERT_EQ(tcgetattr(terminal, &mode), 0);
  EXPECT_NE(mode.c_lflag & ECHO, tcflag_t(0));
  EXPECT_FALSE(voktest::FileExists(dir / "part0"));
  close(child.Out);
  close(child.Err);
  close(terminal);
  close(master);
}

}  // namespace
