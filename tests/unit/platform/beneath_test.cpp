// The walk below the current directory: which names reach a parent, which
// are refused and why, what is made on the way (and announced), what the
// kept parent does when the path changes under it, and how a directory
// entry's name is made or found. Each case runs in a child whose current
// directory is a fresh tree, since the walk starts there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/beneath.h"
#include "support/child_capture.h"
#include "support/run_process.h"

namespace {

std::string CreatingLine(const std::string& name) {
  std::string padded = name;
  if (padded.size() < 56) padded.append(56 - padded.size(), ' ');
  return "\nCreating    " + padded + "  OK";
}

// Runs body in dir; the child's exit code is what body returns.
voktest::ChildResult In(const voktest::TempDir& dir, const std::function<int()>& body) {
  return voktest::RunInChild([&] {
    if (chdir(dir.Path().c_str()) != 0) _exit(100);
    _exit(body());
  });
}

// The tree each case starts from: a real directory, a link to a directory
// outside, a link to a file outside, a plain file.
void Plant(const voktest::TempDir& dir, const voktest::TempDir& outside) {
  mkdir((dir / "real").c_str(), 0755);
  mkdir((outside / "d").c_str(), 0755);
  voktest::WriteFile(outside / "f", "outside\n");
  symlink((outside / "d").c_str(), (dir / "ldir").c_str());
  symlink((outside / "f").c_str(), (dir / "lfile").c_str());
  voktest::WriteFile(dir / "file", "a file\n");
}

struct ResolveCase {
  const char* Name;
  bool MakeMissing;
  BeneathStatus Status;
  const char* Leaf;     // when the status is BENEATH_OK
  const char* Printed;  // the announcements
};

TEST(Beneath, ResolveReachesRealDirectoriesOnly) {
  const ResolveCase cases[] = {
      {"top.txt", false, BENEATH_OK, "top.txt", ""},
      {"real\\x", false, BENEATH_OK, "x", ""},
      {"real\\.\\x", false, BENEATH_OK, "x", ""},
      {"real\\\\x", false, BENEATH_OK, "x", ""},
      {"new\\deeper\\x", false, BENEATH_MISSING, "", ""},
      {"ldir\\x", false, BENEATH_REFUSED, "", ""},
      {"ldir\\x", true, BENEATH_REFUSED, "", ""},
      {"ldir\\new\\x", true, BENEATH_REFUSED, "", ""},
      {"real/../ldir\\x", true, BENEATH_REFUSED, "", ""},
      {"lfile\\x", true, BENEATH_REFUSED, "", ""},
      {"file\\x", true, BENEATH_REFUSED, "", ""},
      {"real\\..\\x", true, BENEATH_REFUSED, "", ""},
      {"..", false, BENEATH_REFUSED, "", ""},
      {"real\\..", false, BENEATH_REFUSED, "", ""},
      {"ldir/x", true, BENEATH_REFUSED, "", ""},  // '/' separates too
  };
  for (const ResolveCase& c : cases) {
    voktest::TempDir dir, outside;
    Plant(dir, outside);
    const voktest::ChildResult r = In(dir, [&] {
      OutputParent parent;
      const BeneathStatus status = parent.Resolve(c.Name, c.MakeMissing);
      if (status != c.Status) return 10 + int(status);
      if (status == BENEATH_OK && strcmp(parent.Leaf, c.Leaf) != 0) return 20;
      return 0;
    });
    EXPECT_EQ(r.ExitCode, 0) << c.Name;
    EXPECT_EQ(r.Out, c.Printed) << c.Name;
    EXPECT_EQ(voktest::ListTree(outside.Path()), (std::vector<std::string>{"d/", "f"})) << c.Name;
  }
}

TEST(Beneath, MissingParentsAreMadeAndAnnounced) {
  voktest::TempDir dir, outside;
  Plant(dir, outside);
  const voktest::ChildResult r = In(dir, [] {
    OutputParent parent;
    if (parent.Resolve("real\\a\\b\\x.txt", true) != BENEATH_OK) return 1;
    return strcmp(parent.Leaf, "x.txt") == 0 ? 0 : 2;
  });
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out, CreatingLine("real/a") + CreatingLine("real/a/b"));
  struct stat st;
  EXPECT_EQ(stat((dir / "real/a/b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A kept parent is a descriptor of the directory the walk reached: when its
// path is turned into a link afterwards, the next entry of that directory
// still lands in the real directory, and a fresh walk of the path (the next
// run) refuses the link.
TEST(Beneath, KeptParentNeverLeadsThroughALinkPutInItsPlace) {
  voktest::TempDir dir, outside;
  Plant(dir, outside);
  const voktest::ChildResult r = In(dir, [&] {
    OutputParent first;
    if (first.Resolve("real\\one", false) != BENEATH_OK) return 1;
    if (rename("real", "moved") != 0) return 2;
    if (symlink((outside / "d").c_str(), "real") != 0) return 3;
    OutputParent again;
    if (again.Resolve("real\\two", false) != BENEATH_OK) return 4;
    const int fd = openat(again.Fd, again.Leaf, O_CREAT | O_EXCL | O_WRONLY, 0644);
    if (fd < 0) return 5;
    close(fd);
    ForgetKeptParent();
    OutputParent refused;
    return refused.Resolve("real\\three", false) == BENEATH_REFUSED ? 0 : 7;
  });
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_TRUE(voktest::FileExists(dir / "moved/two"));
  EXPECT_EQ(voktest::ListTree(outside / "d"), std::vector<std::string>{});
}

// A name below a kept parent is walked on from it, with the same checks: a
// link among the rest of its components is refused, a missing directory is
// made and announced with its whole name, and the kept parent is the real
// directory even after its path turned into a link.
TEST(Beneath, WalkGoesOnFromAKeptAncestorWithTheSameChecks) {
  voktest::TempDir dir, outside;
  Plant(dir, outside);
  if (symlink((outside / "d").c_str(), (dir / "real/inner").c_str()) != 0) FAIL();
  const voktest::ChildResult r = In(dir, [&] {
    OutputParent first;
    if (first.Resolve("real\\one", false) != BENEATH_OK) return 1;
    if (rename("real", "moved") != 0) return 2;
    if (symlink((outside / "d").c_str(), "real") != 0) return 3;
    OutputParent link;
    if (link.Resolve("real\\inner\\x", true) != BENEATH_REFUSED) return 4;
    OutputParent made;
    if (made.Resolve("real\\new\\deeper\\x", true) != BENEATH_OK) return 5;
    if (strcmp(made.Leaf, "x") != 0) return 6;
    const int fd = openat(made.Fd, made.Leaf, O_CREAT | O_EXCL | O_WRONLY, 0644);
    if (fd < 0) return 7;
    close(fd);
    OutputParent dots;
    if (dots.Resolve("real\\new\\..\\x", true) != BENEATH_REFUSED) return 8;
    return 0;
  });
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Out, CreatingLine("real/new") + CreatingLine("real/new/deeper"));
  EXPECT_TRUE(voktest::FileExists(dir / "moved/new/deeper/x"));
  EXPECT_EQ(voktest::ListTree(outside / "d"), std::vector<std::string>{});
}

TEST(Beneath, DirectoryEntriesAreMadeFoundOrTaken) {
  const struct {
    const char* Name;
    DirOutcome Outcome;
    bool Open;
  } cases[] = {
      {"fresh", DIR_MADE, true},   {"real", DIR_FOUND, true},  {"ldir", DIR_TAKEN, false},
      {"lfile", DIR_TAKEN, false}, {"file", DIR_TAKEN, false}, {"missing\\x", DIR_FAILED, false},
  };
  for (const auto& c : cases) {
    voktest::TempDir dir, outside;
    Plant(dir, outside);
    const voktest::ChildResult r = In(dir, [&] {
      OutputParent parent;
      // A missing parent: the walk succeeds only when told to make it, so
      // a parent that is not there makes the directory itself fail.
      if (parent.Resolve(c.Name, false) != BENEATH_OK) return c.Outcome == DIR_FAILED ? 0 : 1;
      int fd = -1;
      const DirOutcome outcome = MakeOrFindDir(parent, &fd);
      if (outcome != c.Outcome) return 10 + int(outcome);
      if ((fd >= 0) != c.Open) return 20;
      if (fd >= 0) close(fd);
      return 0;
    });
    EXPECT_EQ(r.ExitCode, 0) << c.Name;
    EXPECT_EQ(voktest::ListTree(outside.Path()), (std::vector<std::string>{"d/", "f"})) << c.Name;
  }
}

}  // namespace
