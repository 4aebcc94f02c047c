// Round trips: real trees packed by vokpack into a self-extracting program,
// which is then run to test and to extract into a fresh directory. The
// module reads its own executable, and finds the archive only within its
// first 262,128 bytes, so these run with the release module; the sanitizer
// build's module is too large to carry an archive and skips them. The
// extracted tree must hold the same names and bytes, the files their
// modification times to the two seconds a DosTime keeps, and the attributes
// as the module maps a Unix entry (0x20: a plain, writable file).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_vokpack_support.h"

namespace {

using namespace vokpacktest;
using voktest::ListTree;
using voktest::ReadFile;
using voktest::RunProcess;
using voktest::TempDir;
using voktest::WriteFile;

const time_t BASE_TIME = 1300000000;  // March 2011

struct TreeFile {
  std::string rel;
  std::string data;
  mode_t mode;
};

struct Tree {
  std::vector<std::string> dirs;  // parents before children
  std::vector<TreeFile> files;
};

// Over 1.5 MiB of text: packed data that spans more than one of the packer's reads.
std::string LongText() {
  std::string s;
  for (int i = 0; s.size() < (size_t{1} << 20) + (size_t{1} << 19) + 5000; ++i) {
    s += std::to_string(i * 7919 % 10007) + " is one of the numbers in this file, line " +
         std::to_string(i) + "\n";
  }
  return s;
}

Tree SampleTree() {
  std::string deep = "tree";
  Tree t;
  t.dirs.push_back("tree");
  for (int i = 0; i < 12; ++i) {
    deep += "/level" + std::to_string(i);
    t.dirs.push_back(deep);
  }
  t.dirs.push_back("tree/empty dir");
  t.dirs.push_back("tree/\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0");  // Cyrillic
  t.files = {
      {"tree/empty.txt", "", 0644},
      {"tree/hello.txt", "hello, world\n", 0644},
      {"tree/read-only.txt", "keep", 0444},
      {"tree/run.sh", "#!/bin/sh\necho hi\n", 0755},
      {"tree/big.bin", Pattern((1 << 20) + (1 << 19) + 77, 11), 0600},
      {"tree/long.txt", LongText(), 0644},
      {deep + "/bottom.txt", "at the bottom", 0644},
      {"tree/\xD0\xBF\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0/\xE6\x97\xA5\xE6\x9C\xAC.txt", "nihon", 0644},
      {"tree/caf\xC3\xA9 cr\xC3\xA8me.txt", "dessert", 0644},
  };
  return t;
}

void BuildTree(const TempDir& src, const Tree& t) {
  for (const std::string& d : t.dirs) ASSERT_TRUE(MakeDir(src / d));
  for (const TreeFile& f : t.files) {
    ASSERT_TRUE(WriteFile(src / f.rel, f.data));
    ASSERT_EQ(chmod((src / f.rel).c_str(), f.mode), 0);
  }
  for (size_t i = 0; i < t.files.size(); ++i) {
    ASSERT_TRUE(SetTime(src / t.files[i].rel, BASE_TIME + 86400 * static_cast<time_t>(i) + 1));
  }
  ASSERT_TRUE(SetTime(src / "tree/empty dir", BASE_TIME - 3));
}

time_t MTime(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

// Runs the self-extracting program `file` with `args`, in `workDir`.
voktest::ProcessResult RunPacked(const std::string& file, const std::vector<std::string>& args,
                                 const std::string& workDir) {
  voktest::ProcessOptions po;
  po.WorkDir = workDir;
  po.Argv0 = "prog";
  return RunProcess(file, args, po);
}

void CheckRoundTrip(std::vector<std::string> packArgs) {
  if (!ModuleFitsInFront()) GTEST_SKIP() << "the module is too large to carry an archive";
  packArgs.push_back("--sfx");
  TempDir src;
  const Tree t = SampleTree();
  BuildTree(src, t);
  std::vector<std::string> args = packArgs;
  args.push_back(src / "prog");
  args.push_back("tree");
  const auto packed = Vokpack(args, src.Path());
  ASSERT_EQ(packed.ExitCode, 0) << packed.Err;

  TempDir out;
  const std::string prog = out / "prog";
  ASSERT_TRUE(WriteFile(prog, ReadFile(src / "prog")));
  ASSERT_EQ(chmod(prog.c_str(), 0755), 0);
  ASSERT_TRUE(MakeDir(out / "x"));

  const auto tested = RunPacked(prog, {"-t"}, out / "x");
  EXPECT_EQ(tested.ExitCode, 0) << tested.Out << tested.Err;
  EXPECT_NE(tested.Out.find("\nAll OK"), std::string::npos) << tested.Out;
  EXPECT_EQ(ListTree(out / "x"), std::vector<std::string>{});  // testing writes nothing

  const auto extracted = RunPacked(prog, {}, out / "x");
  ASSERT_EQ(extracted.ExitCode, 0) << extracted.Out << extracted.Err;
  EXPECT_EQ(extracted.Err, "");

  std::vector<std::string> want = ListTree(src.Path());
  want.erase(std::remove(want.begin(), want.end(), std::string("prog")), want.end());
  EXPECT_EQ(ListTree(out / "x"), want);
  for (size_t i = 0; i < t.files.size(); ++i) {
    const TreeFile& f = t.files[i];
    SCOPED_TRACE(f.rel);
    const std::string path = out / ("x/" + f.rel);
    EXPECT_TRUE(ReadFile(path) == f.data);
    EXPECT_EQ(MTime(path), BASE_TIME + 86400 * static_cast<time_t>(i));  // odd second dropped
    // A Unix entry keeps its permission bits, less the umask.
    const mode_t mask = umask(022);
    umask(mask);
    EXPECT_EQ(ModeOf(path) & 07777, ModeOf(src / f.rel) & 0777 & ~uint32_t(mask));
  }
  EXPECT_EQ(MTime(out / "x/tree/empty dir"), BASE_TIME - 4);
}

// The tree mixes compressible files with an incompressible one (stored
// instead, which also ends a solid run) and empty ones.
struct RoundTripForm {
  const char* label;
  std::vector<std::string> options;
};

TEST(VokpackRoundTrip, TreeThroughTheSelfExtractingProgram) {
  const RoundTripForm forms[] = {
      {"default level", {}},
      {"stored", {"-m0"}},
      {"fastest", {"-m1"}},
      {"smallest", {"-m5"}},
      {"solid", {"--solid"}},
      {"solid stored", {"--solid", "-m0"}},
      {"solid smallest", {"--solid", "-m5"}},
  };
  for (const RoundTripForm& form : forms) {
    SCOPED_TRACE(form.label);
    CheckRoundTrip(form.options);
  }
}

TEST(VokpackRoundTrip, ListingShowsEveryEntry) {
  if (!ModuleFitsInFront()) GTEST_SKIP() << "the module is too large to carry an archive";
  TempDir src;
  const Tree t = SampleTree();
  BuildTree(src, t);
  const auto packed = Vokpack({"--sfx", "-m0", "prog", "tree"}, src.Path());
  ASSERT_EQ(packed.ExitCode, 0) << packed.Err;
  const auto listed = RunPacked(src / "prog", {"-v"}, src.Path());
  EXPECT_EQ(listed.ExitCode, 0) << listed.Err;
  // Every entry is listed under its path as packed, with '/' separators.
  for (const TreeFile& f : t.files)
    EXPECT_NE(listed.Out.find("\n " + f.rel + "\n"), std::string::npos) << f.rel;
}

}  // namespace
