// --threads: the archive is the same whatever the number of threads, and an
// archive packed on several threads extracts through the real module to the
// same bytes. File by file (--no-solid) the files are packed by workers, each
// with coders of its own; a solid run is parsed in stretches of 4 MiB on
// several threads. Thread counts 1, 2 and 7 are compared byte for byte over
// levels, both coders, --method auto, encryption and both kinds of run, on a
// tree of small files, an empty one, one that does not shrink (stored), a
// program's bytes (the x86 filter), one of a few MiB (several of the
// packer's reads), and on a run of several stretches.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <initializer_list>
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

struct TreeFile {
  std::string rel;
  std::string data;
};

std::string Lines(size_t size, int seed) {
  std::string s;
  for (size_t i = 0; s.size() < size; ++i)
    s += "line " + std::to_string((i * 7919 + size_t(seed)) % 100003) + " of file " +
         std::to_string(seed) + ", some words that repeat\n";
  return s;
}

// The start of this test program: x86 code, which the automatic filter
// takes.
std::string Program(size_t size) {
  std::string self = ReadFile("/proc/self/exe");
  if (self.size() > size) self.resize(size);
  return self;
}

std::vector<TreeFile> SampleFiles() {
  return {
      {"t/a.txt", Lines(3000, 1)},
      {"t/b.txt", Lines(40000, 2)},
      {"t/empty", ""},
      {"t/noise.bin", Pattern(70000, 5)},
      {"t/sub/c.txt", "short"},
      {"t/sub/d.txt", Lines(9000, 3) + Pattern(20000, 9) + Lines(9000, 4)},
      {"t/sub/large.txt", Lines((size_t{5} << 20) / 2, 6)},
      {"t/sub/prog", Program(size_t{1} << 20)},
  };
}

void BuildFiles(const TempDir& dir, const std::vector<TreeFile>& files) {
  ASSERT_TRUE(MakeDir(dir / "t"));
  ASSERT_TRUE(MakeDir(dir / "t/sub"));
  for (const TreeFile& f : files) {
    ASSERT_TRUE(WriteFile(dir / f.rel, f.data));
    ASSERT_TRUE(SetTime(dir / f.rel, 1300000000));
  }
}

// Packs DIR's "t" as the program "prog" with OPTIONS on each of THREADS:
// every archive must be the one packed on the first count.
void ExpectTheSameProgramOnEveryThreadCount(const TempDir& dir, const std::vector<std::string>& options,
                                            std::initializer_list<const char*> threads) {
  std::string first;
  for (const char* count : threads) {
    SCOPED_TRACE(count);
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-j", count, "--sfx", "prog", "t"});
    const auto packed = Vokpack(args, dir.Path());
    ASSERT_EQ(packed.ExitCode, 0) << packed.Err;
    const std::string archive = ReadFile(dir / "prog");
    if (first.empty()) {
      first = archive;
      continue;
    }
    EXPECT_TRUE(archive == first) << "the archive differs from the one packed on one thread";
  }
}

// Runs DIR's "prog" (the last one packed) in OUT: it must extract FILES byte
// for byte and say nothing on stderr.
void ExpectTheProgramExtracts(const TempDir& dir, const TempDir& out, const std::vector<TreeFile>& files) {
  voktest::ProcessOptions po;
  po.WorkDir = out.Path();
  po.Argv0 = "prog";
  const auto extracted = RunProcess(dir / "prog", {}, po);
  ASSERT_EQ(extracted.ExitCode, 0) << extracted.Out << extracted.Err;
  EXPECT_EQ(extracted.Err, "");
  for (const TreeFile& f : files) EXPECT_TRUE(ReadFile(out / f.rel) == f.data) << f.rel;
}

struct ThreadForm {
  const char* label;
  std::vector<std::string> options;
};

const ThreadForm FORMS[] = {
    {"-m1 file by file", {"-m1", "--no-solid"}},
    {"-m3 file by file", {"-m3", "--no-solid"}},
    {"-m5 file by file", {"-m5", "--no-solid"}},
    {"-m1 solid", {"-m1", "--solid"}},
    {"-m2 solid", {"-m2", "--solid"}},
    {"-m3 solid", {"-m3", "--solid"}},
    {"-m4 solid", {"-m4", "--solid"}},
    {"-m5 solid", {"-m5", "--solid"}},
    {"-m3 solid without a filter", {"-m3", "--solid", "--filter=none"}},
    {"PPM file by file", {"-m3", "--no-solid", "--ppm=6", "--ppm-memory=16"}},
    {"PPM solid", {"-m3", "--solid", "--ppm=6", "--ppm-memory=16"}},
    {"auto file by file", {"-m5", "--no-solid", "--method=auto", "--ppm-memory=16"}},
    {"auto solid", {"-m3", "--solid", "--method=auto", "--ppm-memory=16"}},
    {"encrypted file by file", {"-m3", "--no-solid", "--password-file=pw"}},
    {"encrypted solid", {"-m3", "--solid", "--password-file=pw"}},
};

TEST(VokpackThreads, EveryThreadCountGivesTheSameArchive) {
  TempDir dir;
  BuildFiles(dir, SampleFiles());
  ASSERT_TRUE(WriteFile(dir / "pw", "open sesame\n"));
  for (const ThreadForm& form : FORMS) {
    SCOPED_TRACE(form.label);
    const bool encrypted = form.options.back() == "--password-file=pw";
    std::string first;
    for (const char* threads : {"1", "2", "7"}) {
      SCOPED_TRACE(threads);
      std::vector<std::string> args = form.options;
      args.insert(args.end(), {"-j", threads, "out.vok", "t"});
      const auto packed = Vokpack(args, dir.Path());
      ASSERT_EQ(packed.ExitCode, 0) << packed.Err;
      const std::string archive = ReadFile(dir / "out.vok");
      const ReadArchive read = ReadBlocks(archive);
      ASSERT_TRUE(read.Ok);
      ASSERT_EQ(read.Entries.size(), 10u);  // two directories and eight files
      const bool solid = form.options[1] == "--solid";
      for (const ReadEntry& e : read.Entries) {
        SCOPED_TRACE(e.Name);
        // File by file every entry is a run of its own.
        if (!solid) {
          EXPECT_EQ(e.Flags & 0x10, 0);
        }
        if (!solid && e.Name == "t\\noise.bin") {
          EXPECT_EQ(e.Method, 0x30);  // stored: it does not shrink
        }
        if (e.Name == "t\\sub\\large.txt") {
          EXPECT_NE(e.Method, 0x30);
        }
      }
      if (encrypted) {
        // The salts are drawn at random, so the bytes differ; the sizes
        // of every entry may not.
        if (first.empty()) first = archive;
        EXPECT_EQ(archive.size(), first.size());
        continue;
      }
      if (first.empty()) {
        first = archive;
      } else {
        EXPECT_TRUE(archive == first) << "the archive differs from the one packed on one thread";
      }
    }
  }
}

// Packed on seven threads, solid and file by file, then extracted by the
// real module.
TEST(VokpackThreads, ArchivePackedOnSeveralThreadsExtractsThroughTheModule) {
  if (!ModuleFitsInFront()) GTEST_SKIP() << "the module is too large to carry an archive";
  const std::vector<TreeFile> files = SampleFiles();
  for (const ThreadForm& form : FORMS) {
    SCOPED_TRACE(form.label);
    TempDir dir;
    BuildFiles(dir, files);
    ASSERT_TRUE(WriteFile(dir / "pw", "open sesame\n"));
    std::vector<std::string> args = form.options;
    args.insert(args.end(), {"-j", "7", "--sfx", "prog", "t"});
    const auto packed = Vokpack(args, dir.Path());
    ASSERT_EQ(packed.ExitCode, 0) << packed.Err;
    TempDir out;
    ASSERT_TRUE(MakeDir(out / "x"));
    voktest::ProcessOptions po;
    po.WorkDir = out / "x";
    po.Argv0 = "prog";
    const bool encrypted = form.options.back() == "--password-file=pw";
    if (encrypted) po.Input = "open sesame\n";
    const auto extracted = RunProcess(dir / "prog", {}, po);
    ASSERT_EQ(extracted.ExitCode, 0) << extracted.Out << extracted.Err;
    const std::vector<std::string> want = {
        "t/",     "t/a.txt",     "t/b.txt",     "t/empty",         "t/noise.bin",
        "t/sub/", "t/sub/c.txt", "t/sub/d.txt", "t/sub/large.txt", "t/sub/prog"};
    EXPECT_EQ(ListTree(out / "x"), want);
    for (const TreeFile& f : files) EXPECT_TRUE(ReadFile(out / ("x/" + f.rel)) == f.data) << f.rel;
  }
}

// A file larger than what a worker takes is packed by the writer itself while
// the workers go on with the files after it: the order and the bytes stay
// those of one thread.
TEST(VokpackThreads, AFileTooLargeForTheWorkersIsPackedInItsPlace) {
  TempDir dir;
  const std::vector<TreeFile> files = {
      {"t/a.txt", Lines(3000, 1)},
      {"t/b.txt", Lines((size_t{17} << 20), 2)},
      {"t/c.txt", Lines(5000, 3)},
      {"t/d.txt", Lines(7000, 4)},
  };
  ASSERT_TRUE(MakeDir(dir / "t"));
  for (const TreeFile& f : files) {
    ASSERT_TRUE(WriteFile(dir / f.rel, f.data));
    ASSERT_TRUE(SetTime(dir / f.rel, 1300000000));
  }
  std::string first;
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    const auto packed = Vokpack({"-m1", "--no-solid", "-j", threads, "out.vok", "t"}, dir.Path());
    ASSERT_EQ(packed.ExitCode, 0) << packed.Err;
    const std::string archive = ReadFile(dir / "out.vok");
    if (first.empty()) {
      first = archive;
    } else {
      EXPECT_TRUE(archive == first) << "the archive differs from the one packed on one thread";
    }
  }
  TempDir out;
  const auto extracted = Vokpack({"--extract", dir / "out.vok", "-C", out.Path()}, dir.Path());
  ASSERT_EQ(extracted.ExitCode, 0) << extracted.Err;
  for (const TreeFile& f : files) EXPECT_TRUE(ReadFile(out / f.rel) == f.data) << f.rel;
}

// A solid run of about 11 MiB crosses three stretches (two at -m5), each parsed on a
// thread of its own behind the history of the one before: the archive is
// still that of one thread, and the module extracts it.
TEST(VokpackThreads, ARunOfSeveralStretchesIsTheSameOnEveryThreadCount) {
  if (!ModuleFitsInFront()) GTEST_SKIP() << "the module is too large to carry an archive";
  TempDir dir;
  const std::vector<TreeFile> files = {
      {"t/a.txt", Lines(size_t{6} << 20, 1)},
      {"t/b.prog", Program(size_t{1} << 20)},
      {"t/c.bin", Pattern(300000, 3)},
      {"t/d.txt", Lines(size_t{4} << 20, 2) + Lines(size_t{1} << 20, 1)},
  };
  ASSERT_TRUE(MakeDir(dir / "t"));
  for (const TreeFile& f : files) {
    ASSERT_TRUE(WriteFile(dir / f.rel, f.data));
    ASSERT_TRUE(SetTime(dir / f.rel, 1300000000));
  }
  for (const char* level : {"-m1", "-m3", "-m5"}) {
    SCOPED_TRACE(level);
    ExpectTheSameProgramOnEveryThreadCount(dir, {level}, {"1", "2", "7"});
    // The last one packed, on seven threads.
    TempDir out;
    ExpectTheProgramExtracts(dir, out, files);
    const std::vector<std::string> want = {"t/", "t/a.txt", "t/b.prog", "t/c.bin", "t/d.txt"};
    EXPECT_EQ(ListTree(out.Path()), want);
  }
}

// Fixed-size records whose bytes change slowly from record to record: the
// automatic filter takes the delta filter for them.
std::string Records(size_t size, int width) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; i++)
    s[i] = char(uint8_t((i / size_t(width)) * (i % size_t(width) + 1) / 7));
  return s;
}

// The files of a solid run are opened, their first read made and their
// filter chosen on opener threads ahead of the reader, which takes them in
// the walk's order: files around the size of one read (1 MiB), files the
// filters take, empty files between, and more small files than the openers
// hold ahead pack to the archive of one thread, and extract through the module.
TEST(VokpackThreads, FilesOpenedAheadKeepTheirOrderAndBytes) {
  TempDir dir;
  std::vector<TreeFile> files = {
      {"t/a/just-below", Lines((size_t{1} << 20) - 1, 1)},
      {"t/a/one-read", Lines(size_t{1} << 20, 2)},
      {"t/a/just-above", Lines((size_t{1} << 20) + 1, 3)},
      {"t/a/two-reads", Lines(size_t{2} << 20, 4)},
      {"t/a/empty", ""},
      {"t/b/records", Records(300000, 12)},
      {"t/b/prog", Program(size_t{1} << 19)},
  };
  for (int i = 0; i < 150; i++) {
    files.push_back({"t/c/" + std::to_string(i), i % 10 == 0 ? std::string() : Lines(size_t(i) * 97, i)});
  }
  for (const char* sub : {"t", "t/a", "t/b", "t/c"}) ASSERT_TRUE(MakeDir(dir / sub));
  for (const TreeFile& f : files) {
    ASSERT_TRUE(WriteFile(dir / f.rel, f.data));
    ASSERT_TRUE(SetTime(dir / f.rel, 1300000000));
  }
  ExpectTheSameProgramOnEveryThreadCount(dir, {"-m3"}, {"1", "2", "7", "15"});
  if (!ModuleFitsInFront()) GTEST_SKIP() << "the module is too large to carry an archive";
  // The last one packed, on fifteen threads.
  TempDir out;
  ExpectTheProgramExtracts(dir, out, files);
}

}  // namespace
