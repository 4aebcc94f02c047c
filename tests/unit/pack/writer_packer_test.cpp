// The packing driver in-process: the progress line (which the command shows
// only on a terminal, so it is switched on here through PackConsole), quiet
// mode, and the module lookup order.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "pack/packer.h"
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
    const std::string text = Slurp(err);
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
