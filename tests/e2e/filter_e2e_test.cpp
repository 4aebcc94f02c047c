// Filters end to end: vokpack writes filter records (chosen automatically or
// named by --filter) into a self-extracting program, which tests and
// extracts itself; the files must come back byte for byte. The tree holds
// what each filter is for: x86 executables, 16-bit stereo samples, pixel
// rows and text, so that a solid run also carries a filter on each of
// several entries and the program table from entry to entry.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "e2e_vokpack_support.h"

namespace {

using voktest::ReadFile;
using voktest::RunProcess;
using voktest::TempDir;
using voktest::WriteFile;

std::string Samples() {
  std::string s;
  for (int i = 0; i < 150000; i++) {
    const int16_t l = int16_t(9000 * sin(i / 40.0)), r = int16_t(7000 * cos(i / 65.0));
    s.append(reinterpret_cast<const char*>(&l), 2);
    s.append(reinterpret_cast<const char*>(&r), 2);
  }
  return s;
}

std::string Pixels() {  // 100 pixels of 3 bytes a row, 400 rows of a gradient
  std::string s;
  for (int y = 0; y < 400; y++)
    for (int x = 0; x < 100; x++) {
      s += char(x * 2 + y);
      s += char(y + x / 3);
      s += char(x ^ (y >> 2));
    }
  return s;
}

struct Source {
  TempDir Dir;
  std::vector<std::pair<std::string, std::string>> Files;  // relative name, bytes
  Source() {
    EXPECT_TRUE(vokpacktest::MakeDir(Dir / "tree"));
    Files = {{"tree/packer", ReadFile(VOK_VOKPACK)},
             {"tree/module", ReadFile(VOK_VOKSFX)},
             {"tree/wave.raw", Samples()},
             {"tree/image.rgb", Pixels()},
             {"tree/notes.txt", std::string(20000, 'n') + "end of notes\n"}};
    for (const auto& f : Files) EXPECT_TRUE(WriteFile(Dir / f.first, f.second));
  }
};

struct PackCase {
  const char* Filter;
  bool Solid;
};

TEST(FilterEndToEnd, PackedWithEachFilterTestsAndExtracts) {
  if (!vokpacktest::ModuleFitsInFront())
    GTEST_SKIP() << "the module is too large to carry an archive";
  Source src;
  const PackCase cases[] = {{"auto", false},    {"auto", true},     {"none", false},
                            {"x86", true},      {"x86jump", false}, {"delta:4", true},
                            {"audio:4", false}, {"rgb:300", true}};
  size_t autoSize = 0, noneSize = 0;
  for (const PackCase& c : cases) {
    const std::string name = std::string("prog_") + (c.Solid ? "s_" : "") + c.Filter;
    std::vector<std::string> args = {"--sfx", "--filter", c.Filter};
    if (c.Solid) args.push_back("--solid");
    args.push_back(name);
    args.push_back("tree");
    const auto packed = vokpacktest::Vokpack(args, src.Dir.Path());
    ASSERT_EQ(packed.ExitCode, 0) << c.Filter << ": " << packed.Err;
    const std::string prog = src.Dir / name;
    if (!c.Solid && strcmp(c.Filter, "auto") == 0) autoSize = ReadFile(prog).size();
    if (!c.Solid && strcmp(c.Filter, "none") == 0) noneSize = ReadFile(prog).size();

    voktest::ProcessOptions po;
    TempDir testDir;
    po.WorkDir = testDir.Path();
    const auto tested = RunProcess(prog, {"-t"}, po);
    EXPECT_EQ(tested.ExitCode, 0) << c.Filter;
    EXPECT_NE(tested.Out.find("\nAll OK\n"), std::string::npos) << c.Filter << tested.Out;

    TempDir out;
    po.WorkDir = out.Path();
    const auto extracted = RunProcess(prog, {}, po);
    EXPECT_EQ(extracted.ExitCode, 0) << c.Filter << extracted.Err;
    for (const auto& f : src.Files)
      EXPECT_TRUE(ReadFile(out / f.first) == f.second) << c.Filter << " " << f.first;
  }
  // The automatic choice filters the executables and the samples, and pays.
  EXPECT_LT(autoSize, noneSize);
}

TEST(FilterEndToEnd, RgbWidthMustSuitThePredictor) {
  Source src;
  const auto r = vokpacktest::Vokpack({"--filter", "rgb:4", "out.vok", "tree"}, src.Dir.Path());
  EXPECT_NE(r.ExitCode, 0);
  EXPECT_NE(r.Err.find("rgb:W needs a row width in bytes that is a multiple of 3, at least 6"),
            std::string::npos)
      << r.Err;
}

}  // namespace
