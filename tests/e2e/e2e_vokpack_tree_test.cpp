// vokpack on real trees, as tar takes them: what cannot be packed is
// reported and left out while the rest is written (exit 1), what is skipped
// on purpose gets a note, the selection options choose exactly the names
// GNU tar chooses from the same tree and options, the same inputs give the
// same bytes, SOURCE_DATE_EPOCH clamps the stored times, and a successful
// run ends with its summary line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "e2e_vokpack_support.h"

namespace {

using namespace vokpacktest;
using voktest::FileExists;
using voktest::ListTree;
using voktest::ProcessOptions;
using voktest::ReadFile;
using voktest::RunProcess;
using voktest::TempDir;
using voktest::WriteFile;

// The entry names of an archive, '/' separated, directories with a trailing
// '/', as ListTree shows a tree.
std::vector<std::string> EntryNames(const std::string& archive) {
  const ReadArchive a = ReadBlocks(ReadFile(archive));
  EXPECT_TRUE(a.Ok);
  std::vector<std::string> names;
  for (const ReadEntry& e : a.Entries) {
    std::string name = e.Name;
    std::replace(name.begin(), name.end(), '\\', '/');
    if ((e.Flags & 0xE0) == 0xE0) name += "/";
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(VokpackTree, WhatCannotBePackedIsReportedAndTheRestWritten) {
  TempDir work;
  ASSERT_TRUE(MakeDir(work / "t"));
  ASSERT_TRUE(MakeDir(work / "t/sub"));
  ASSERT_TRUE(WriteFile(work / "t/a", "alpha"));
  ASSERT_TRUE(WriteFile(work / "t/sub/b", "beta"));
  ASSERT_TRUE(WriteFile(work / "t/bs\\x", "a name the archive cannot hold"));
  ASSERT_EQ(symlink("nowhere", (work / "t/dang").c_str()), 0);
  ASSERT_EQ(symlink("sub/b", (work / "t/link").c_str()), 0);  // packed as the file
  ASSERT_EQ(mkfifo((work / "t/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("..", (work / "t/sub/loop").c_str()), 0);
  const auto r = Vokpack({"out.vok", "t", "missing"}, work.Path());
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(r.Err,
            "vokpack: 't/bs\\x': a name holding '\\' cannot be stored\n"
            "vokpack: skipping 't/dang': a dangling link to 'nowhere'\n"
            "vokpack: warning: skipping 't/fifo': not a file or directory\n"
            "vokpack: warning: skipping 't/sub/loop': it links back to a directory above\n"
            "vokpack: cannot read 'missing': No such file or directory\n"
            "vokpack: 3 names were left out (see above); the archive holds the rest\n");
  EXPECT_EQ(EntryNames(work / "out.vok"),
            (std::vector<std::string>{"t/", "t/a", "t/link", "t/sub/", "t/sub/b"}));
  // The rest round-trips.
  ASSERT_TRUE(MakeDir(work / "x"));
  const auto x = Vokpack({"--extract", "out.vok", "-C", "x"}, work.Path());
  EXPECT_EQ(x.ExitCode, 0) << x.Out << x.Err;
  EXPECT_EQ(ListTree(work / "x"),
            (std::vector<std::string>{"t/", "t/a", "t/link", "t/sub/", "t/sub/b"}));
  EXPECT_EQ(ReadFile(work / "x/t/a"), "alpha");
  EXPECT_EQ(ReadFile(work / "x/t/link"), "beta");
  EXPECT_EQ(ReadFile(work / "x/t/sub/b"), "beta");
}

// Every way a name can be unreadable to the packer's user: a file, a
// directory shut altogether, one that can be searched but not listed (deep
// in the tree), and one that can be listed but not searched (its entry is
// packed, what it holds cannot be). Each is reported, the rest is packed,
// and the run ends with 1. Run as root, the test runs the packer as an
// unprivileged user, for whom the permissions hold.
TEST(VokpackTree, UnreadableFilesAndDirectoriesAreLeftOut) {
  const int asUser = geteuid() == 0 ? 65534 : -1;
  if (asUser >= 0) {
    voktest::ProcessOptions probe;
    probe.Uid = asUser;
    if (voktest::RunProcess(VOK_VOKPACK, {"--version"}, probe).ExitCode != 0) {
      GTEST_SKIP() << "the packer cannot be run as user " << asUser << " here";
    }
  }
  TempDir work;
  ASSERT_TRUE(MakeDir(work / "t"));
  ASSERT_TRUE(WriteFile(work / "t/a", "alpha"));
  ASSERT_TRUE(MakeDir(work / "t/listed"));
  ASSERT_TRUE(WriteFile(work / "t/listed/inside", "l"));
  ASSERT_TRUE(WriteFile(work / "t/secret", "s"));
  ASSERT_TRUE(MakeDir(work / "t/shut"));
  ASSERT_TRUE(WriteFile(work / "t/shut/inside", "i"));
  ASSERT_TRUE(MakeDir(work / "t/sub"));
  ASSERT_TRUE(WriteFile(work / "t/sub/ok", "fine"));
  ASSERT_TRUE(MakeDir(work / "t/sub/searched"));
  ASSERT_TRUE(WriteFile(work / "t/sub/searched/inside", "x"));
  ASSERT_EQ(chmod((work / "t/secret").c_str(), 0), 0);
  ASSERT_EQ(chmod((work / "t/shut").c_str(), 0), 0);
  ASSERT_EQ(chmod((work / "t/listed").c_str(), 0444), 0);
  ASSERT_EQ(chmod((work / "t/sub/searched").c_str(), 0311), 0);
  if (asUser >= 0) {
    ASSERT_EQ(chown(work.Path().c_str(), uid_t(asUser), gid_t(asUser)), 0);
  }
  voktest::ProcessOptions po;
  po.WorkDir = work.Path();
  po.Uid = asUser;
  const auto r = voktest::RunProcess(VOK_VOKPACK, {"out.vok", "t"}, po);
  // So that they can be removed.
  for (const char* dir : {"t/shut", "t/listed", "t/sub/searched"}) {
    ASSERT_EQ(chmod((work / dir).c_str(), 0755), 0);
  }
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(WithoutSummary(r.Err),
            "vokpack: cannot read 't/listed/inside': Permission denied\n"
            "vokpack: cannot read 't/secret': Permission denied\n"
            "vokpack: cannot read directory 't/shut': Permission denied\n"
            "vokpack: cannot read directory 't/sub/searched': Permission denied\n"
            "vokpack: 4 names were left out (see above); the archive holds the rest\n");
  EXPECT_EQ(EntryNames(work / "out.vok"),
            (std::vector<std::string>{"t/", "t/a", "t/listed/", "t/sub/", "t/sub/ok"}));
}

// Names tar lists ("./" and "/" at the end dropped, "." itself left out).
std::vector<std::string> TarNames(const std::string& listing) {
  std::set<std::string> names;
  size_t begin = 0;
  while (begin < listing.size()) {
    size_t end = listing.find('\n', begin);
    if (end == std::string::npos) end = listing.size();
    std::string name = listing.substr(begin, end - begin);
    begin = end + 1;
    while (name.compare(0, 2, "./") == 0) name.erase(0, 2);
    if (!name.empty() && name.back() == '/') name.pop_back();
    if (!name.empty() && name != ".") names.insert(name);
  }
  return std::vector<std::string>(names.begin(), names.end());
}

struct SelectionCase {
  const char* label;
  std::vector<std::string> args;  // the same for vokpack and for tar
  std::string input;              // standard input
  // PATHs of more than one component: tar keeps them whole in the names,
  // vokpack keeps the last component (the selection is what is compared).
  std::vector<std::string> deepPaths;
};

// A tar name as vokpack names it: below the directory of the PATH it came
// from.
std::vector<std::string> AsVokpackNames(std::vector<std::string> names,
                                        const std::vector<std::string>& deepPaths) {
  for (std::string& name : names) {
    for (const std::string& path : deepPaths) {
      if (name == path || name.compare(0, path.size() + 1, path + "/") == 0) {
        name.erase(0, path.rfind('/') + 1);
        break;
      }
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(VokpackTree, SelectionChoosesWhatTarChooses) {
  TempDir work;
  for (const char* d : {"src", "src/sub", "src/.git", "src/.svn", "src/sub/.hg", "docs",
                        "docs/build", "docs/build/deep"})
    ASSERT_TRUE(MakeDir(work / d));
  for (const char* f : {"src/a.c", "src/b.o", "src/.gitignore", "src/sub/c.c", "src/sub/d.o",
                        "src/.git/config", "src/.svn/entries", "src/sub/.hg/store", "docs/readme",
                        "docs/build/out.o", "docs/build/deep/x.c", "docs/sub"})
    ASSERT_TRUE(WriteFile(work / f, f));
  ASSERT_TRUE(WriteFile(work / "patterns", "*.o\nbuild\n"));
  ASSERT_TRUE(WriteFile(work / "names0", std::string("src/sub\0docs/readme\0", 20)));
  const SelectionCase cases[] = {
      {"-C twice, the second relative to the first",
       {"-C", "src", "sub", "-C", "../docs", "readme", "build"},
       "",
       {}},
      {"-C with .", {"-C", "src", "."}, "", {}},
      {"--exclude on names", {"--exclude", "*.o", "src", "docs"}, "", {}},
      {"--exclude on a component", {"--exclude", "sub", "src", "docs"}, "", {}},
      {"--exclude on leading components", {"--exclude", "docs/build", "docs"}, "", {}},
      {"--exclude with a slash inside", {"--exclude", "sub/*.c", "src"}, "", {}},
      {"--exclude twice", {"--exclude", "*.c", "--exclude", "readme", "src", "docs"}, "", {}},
      {"--exclude-from", {"--exclude-from", "patterns", "src", "docs"}, "", {}},
      {"--exclude-vcs", {"--exclude-vcs", "src"}, "", {}},
      {"everything excluded", {"--exclude", "*", "src"}, "", {}},
      {"--exclude naming a PATH's leading directory",
       {"--exclude", "src/*.c", "src/a.c", "src/b.o", "docs"},
       "",
       {"src/a.c", "src/b.o"}},
      {"--exclude on a PATH given with ./", {"--exclude", "./docs/sub", "./docs"}, "", {}},
      // Names from a list are stored whole, as tar stores them.
      {"--files-from standard input", {"-T", "-"}, "src/a.c\ndocs\n", {}},
      {"--files-from with --null", {"--null", "--files-from", "names0"}, "", {}},
      {"--files-from as find -print0 writes it",
       {"--null", "-T", "-"},
       std::string("./src/sub/c.c\0./src/a.c\0docs/build/deep/x.c\0", 44),
       {}},
      {"--files-from after -C", {"-C", "src", "-T", "-", "a.c"}, "sub\n", {}},
  };
  for (const SelectionCase& c : cases) {
    SCOPED_TRACE(c.label);
    ProcessOptions po;
    po.WorkDir = work.Path();
    po.Input = c.input;
    std::vector<std::string> tarArgs = {"-cf", "out.tar"};
    tarArgs.insert(tarArgs.end(), c.args.begin(), c.args.end());
    const auto t = RunProcess("/bin/tar", tarArgs, po);
    ASSERT_EQ(t.ExitCode, 0) << t.Err;
    const auto list = RunProcess("/bin/tar", {"-tf", "out.tar"}, po);
    ASSERT_EQ(list.ExitCode, 0) << list.Err;
    std::vector<std::string> packArgs = {"-q", "out.vok"};
    packArgs.insert(packArgs.end(), c.args.begin(), c.args.end());
    const auto r = RunProcess(VOK_VOKPACK, packArgs, po);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    std::vector<std::string> ours = EntryNames(work / "out.vok");
    for (std::string& name : ours)
      if (name.back() == '/') name.pop_back();
    EXPECT_EQ(ours, AsVokpackNames(TarNames(list.Out), c.deepPaths));
  }
}

TEST(VokpackTree, TheSameInputsGiveTheSameBytes) {
  TempDir work;
  ASSERT_TRUE(MakeDir(work / "t"));
  ASSERT_TRUE(MakeDir(work / "t/d"));
  ASSERT_TRUE(WriteFile(work / "t/a.txt", Pattern(70000, 1) + std::string(5000, 'a')));
  ASSERT_TRUE(WriteFile(work / "t/d/b.txt", "bravo bravo bravo"));
  ASSERT_TRUE(WriteFile(work / "note", "about it"));
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-m0"}, std::vector<std::string>{"--solid", "-m5"},
        std::vector<std::string>{"--comment", "note", "--ppm"}}) {
    SCOPED_TRACE(options.back());
    std::vector<std::string> first = options, second = options;
    first.insert(first.end(), {"one.vok", "t"});
    second.insert(second.end(), {"two.vok", "t"});
    ASSERT_EQ(Vokpack(first, work.Path()).ExitCode, 0);
    sleep(1);  // a time taken from the clock would now differ
    ASSERT_EQ(Vokpack(second, work.Path()).ExitCode, 0);
    const std::string one = ReadFile(work / "one.vok");
    ASSERT_FALSE(one.empty());
    EXPECT_TRUE(one == ReadFile(work / "two.vok"));
  }
}

TEST(VokpackTree, SourceDateEpochClampsStoredTimes) {
  TempDir work;
  ASSERT_TRUE(MakeDir(work / "t"));
  ASSERT_TRUE(WriteFile(work / "t/old", "o"));
  ASSERT_TRUE(WriteFile(work / "t/new", "n"));
  ASSERT_TRUE(SetTime(work / "t/old", 1400000000));
  ASSERT_TRUE(SetTime(work / "t/new", 1600000000));
  ASSERT_TRUE(SetTime(work / "t", 1600000000));
  const time_t epoch = 1500000000;
  const auto r = Vokpack({"out.vok", "t"}, work.Path(), {"SOURCE_DATE_EPOCH=1500000000"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const ReadArchive a = ReadBlocks(ReadFile(work / "out.vok"));
  ASSERT_TRUE(a.Ok);
  ASSERT_EQ(a.Entries.size(), 3u);  // t, t\new, t\old
  EXPECT_EQ(a.Entries[0].ModTime, ExpectedDosTime(epoch));
  EXPECT_EQ(a.Entries[1].Name, "t\\new");
  EXPECT_EQ(a.Entries[1].ModTime, ExpectedDosTime(epoch));
  EXPECT_EQ(a.Entries[2].Name, "t\\old");
  EXPECT_EQ(a.Entries[2].ModTime, ExpectedDosTime(1400000000));
}

TEST(VokpackTree, ASuccessfulRunEndsWithItsSummaryUnlessQuiet) {
  TempDir work;
  ASSERT_TRUE(MakeDir(work / "t"));
  ASSERT_TRUE(WriteFile(work / "t/a", std::string(10000, 'a')));
  ProcessOptions po;
  po.WorkDir = work.Path();
  const auto r = RunProcess(VOK_VOKPACK, {"out.vok", "t"}, po);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const size_t size = ReadFile(work / "out.vok").size();
  char ratio[32];
  snprintf(ratio, sizeof ratio, "%.2f%%", 100.0 * double(size) / 10000.0);
  const std::string lead =
      "vokpack: 2 entries, 10000 bytes -> " + std::to_string(size) + " bytes (" + ratio + ") in ";
  EXPECT_EQ(r.Err.compare(0, lead.size(), lead), 0) << r.Err;
  EXPECT_EQ(r.Err.compare(r.Err.size() - 3, 3, " s\n"), 0) << r.Err;
  EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1);
  EXPECT_TRUE(IsSummaryLine(r.Err.substr(0, r.Err.size() - 1)));
  const auto q = RunProcess(VOK_VOKPACK, {"-q", "quiet.vok", "t"}, po);
  EXPECT_EQ(q.ExitCode, 0);
  EXPECT_EQ(q.Err, "");
}

}  // namespace
