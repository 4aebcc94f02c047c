// The packing driver in-process: the progress line (which the command shows
// only on a terminal, so it is switched on here through PackConsole), quiet
// mode, and the module lookup order.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "pack/file_streamer.h"
#include "pack/packer.h"
#include "pack/sfx_module.h"
#include "support/run_process.h"

namespace {

using namespace pack;
using voktest::ReadFile;
using voktest::TempDir;
using voktest::WriteFile;

std::string Slurp(FILE* f) {
  std::string s;
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

struct ProgressCase {
  const char* label;
  bool show;
  bool quiet;
  bool expectProgress;
};

TEST(WriterPacker, ProgressLineOnlyWhenShownAndNotQuiet) {
  const ProgressCase cases[] = {
      {"terminal", true, false, true},
      {"terminal, quiet", true, true, false},
      {"not a terminal", false, false, false},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir / "a", std::string(3 * PACK_BUFFER_SIZE / 2, 'a')));
    ASSERT_TRUE(WriteFile(dir / "b", std::string(PACK_BUFFER_SIZE / 2, 'b')));
    PackOptions o;
    o.Output = dir / "out.vok";
    o.Paths = {dir / "a", dir / "b"};
    o.Level = 0;
    o.Quiet = c.quiet;
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    ASSERT_TRUE(out != nullptr && err != nullptr);
    PackConsole console;
    console.Out = out;
    console.Err = err;
    console.ShowProgress = c.show;
    EXPECT_EQ(RunPacker(o, "", console), PX_OK);
    std::string text = Slurp(err);
    // The summary closes every run that is not quiet.
    const std::string summary = "vokpack: 2 entries, 2097152 bytes -> ";
    const size_t at = text.rfind(summary);
    ASSERT_EQ(at == std::string::npos, c.quiet) << text;
    if (at != std::string::npos) text.erase(at);
    EXPECT_EQ(Slurp(out), "");
    fclose(out);
    fclose(err);
    if (!c.expectProgress) {
      EXPECT_EQ(text, "");
      continue;
    }
    // 2 MiB in 1 MiB reads: 50% after the first read of a, 75% after its
    // second, 100% after b; then the line is blanked.
    const std::string blank = "\r" + std::string(66, ' ') + "\r";
    char expected[512];
    snprintf(expected, sizeof expected, "\r%3d%% %-60s\r%3d%% %-60s\r%3d%% %-60s%s", 50, "a", 75,
             "a", 100, "b", blank.c_str());
    EXPECT_EQ(text, expected);
  }
}

// A stream whose first write sends the process SIGTERM: handed to the packer
// as its progress stream, it interrupts the run right after the first read of
// a file, while the temporary output is open and half written.
ssize_t TerminateOnWrite(void*, const char*, size_t size) {
  raise(SIGTERM);
  return static_cast<ssize_t>(size);
}

TEST(WriterPacker, TerminationSignalRemovesTheTemporaryOutput) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir / "a", std::string(3 * PACK_BUFFER_SIZE, 'a')));
  ASSERT_TRUE(WriteFile(dir / "out.vok", "old"));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    cookie_io_functions_t io = {};
    io.write = TerminateOnWrite;
    PackOptions o;
    o.Output = dir / "out.vok";
    o.Paths = {dir / "a"};
    o.Level = 0;
    PackConsole console;
    console.Err = fopencookie(nullptr, "w", io);
    console.ShowProgress = true;
    RunPacker(o, "", console);
    _exit(0);  // not reached when the signal ends the run
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(voktest::ListTree(dir.Path()), (std::vector<std::string>{"a", "out.vok"}));
  EXPECT_EQ(ReadFile(dir / "out.vok"), "old");
}

TEST(WriterPacker, ModuleLookupOrder) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "bin").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(dir / "bin/voksfx", "m"));
  PackOptions o;
  EXPECT_EQ(FindModule(o, dir / "bin/vokpack"), dir / "bin/voksfx");  // beside the packer
  o.Module = "given";
  EXPECT_EQ(FindModule(o, dir / "bin/vokpack"), "given");  // --module wins
}

}  // namespace
