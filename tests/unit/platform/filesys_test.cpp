// File-system services: directories with their announcements and modes,
// attributes as permission bits, times by name, lookups, and the name of the
// running executable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/file.h"
#include "platform/filesys.h"
#include "support/child_capture.h"
#include "support/run_process.h"

namespace {

std::string Prog(const std::string& path) {
  std::string s = path;
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool IsDir(const std::string& path) {
  struct stat st;
  // S_ISDIR is reached only after a successful stat, so the unset structure is never read; a
  // missing name gives false.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs MakeParentDirs in the directory `cwd` and returns what it printed.
std::string MakeParentsIn(const std::string& cwd, const std::string& path) {
  // The working directory belongs to the whole process, so it is changed in a child. That also
  // captures the announcements.
  const voktest::ChildResult r = voktest::RunInChild([&] {
    if (chdir(cwd.c_str()) != 0) _exit(1);
    char buf[FILE_NAME_MAX];
    // MakeParentDirs works on a writable buffer, so it gets a copy that can be compared with the
    // original afterwards.
    CopyText(buf, path.c_str(), sizeof(buf));
    MakeParentDirs(buf, nullptr);
    if (path != buf) _exit(2);  // the path is given back unchanged
  });
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_EQ(r.Err, "");
  return r.Out;
}

std::string CreatingLine(const std::string& name) {
  std::string padded = name;
  // Names are filled up to 56 columns, so "a" gets 55 spaces. A longer name is not cut.
  if (padded.size() < 56) padded.append(56 - padded.size(), ' ');
  return "\nCreating    " + padded + "  OK";
}

TEST(Filesys, MakeParentDirsCreatesAndAnnouncesEachParent) {
  voktest::TempDir dir;
  EXPECT_EQ(MakeParentsIn(dir.Path(), "a\\b\\c.txt"), CreatingLine("a") + CreatingLine("a/b"));
  EXPECT_TRUE(IsDir(dir / "a/b"));
  EXPECT_FALSE(voktest::FileExists(dir / "a/b/c.txt"));
  // Existing parents are passed silently; a path without '\' makes nothing.
  EXPECT_EQ(MakeParentsIn(dir.Path(), "a\\x\\y"), CreatingLine("a/x"));
  EXPECT_EQ(MakeParentsIn(dir.Path(), "plain"), "");
  EXPECT_EQ(voktest::ListTree(dir.Path()), (std::vector<std::string>{"a/", "a/b/", "a/x/"}));
}

TEST(Filesys, MakeParentDirsFollowsTheWideSeparators) {
  voktest::TempDir dir;
  const voktest::ChildResult r = voktest::RunInChild([&] {
    if (chdir(dir.Path().c_str()) != 0) _exit(1);
    char name[] = "p_q\\r";  // the narrow name lost a separator the wide one has
    WideChar wide[] = {'p', '\\', 'q', '\\', 'r', 0};
    MakeParentDirs(name, wide);
  });
  EXPECT_EQ(r.Out, CreatingLine("p") + CreatingLine("p_q"));
  EXPECT_TRUE(IsDir(dir / "p"));
  EXPECT_TRUE(IsDir(dir / "p_q"));
}

TEST(Filesys, DirectoryModesFollowTheAttributesAndTheUmask) {
  voktest::TempDir dir;
  const mode_t old = umask(022);
  const struct {
    const char* Name;
    uint32_t Attributes;
    mode_t Mode;
  } cases[] = {
      {"plain", ATTR_DIRECTORY, 0755},
      {"readonly", ATTR_DIRECTORY | ATTR_READONLY, 0555},
      {"hidden", ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_SYSTEM, 0755},
      {"parent", ATTR_NO_PARTICULAR, 0755},  // not read-only although bit 0 is set
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(CreateDir(Prog(dir / c.Name).c_str(), nullptr, c.Attributes)) << c.Name;
    EXPECT_EQ(ModeOf(dir / c.Name), c.Mode) << c.Name;
  }
  EXPECT_FALSE(CreateDir(Prog(dir / "plain").c_str(), nullptr, ATTR_DIRECTORY));  // exists
  umask(077);
  EXPECT_TRUE(CreateDir(Prog(dir / "private").c_str(), nullptr, ATTR_NO_PARTICULAR));
  EXPECT_EQ(ModeOf(dir / "private"), mode_t(0700));
  umask(old);
  chmod((dir / "readonly").c_str(), 0755);
}

TEST(Filesys, MadeParentsAreWritable) {
  voktest::TempDir dir;
  const mode_t old = umask(022);
  MakeParentsIn(dir.Path(), "d\\e\\f");
  umask(old);
  EXPECT_EQ(ModeOf(dir / "d"), mode_t(0755));
  EXPECT_EQ(ModeOf(dir / "d/e"), mode_t(0755));
}

TEST(Filesys, ApplyAttributesMapsOntoWriteBits) {
  voktest::TempDir dir;
  const std::string name = dir / "f";
  ASSERT_TRUE(voktest::WriteFile(name, "x"));
  const struct {
    mode_t Before;
    uint32_t Attributes;
    mode_t After;
  } cases[] = {
      {0644, ATTR_READONLY, 0444},
      {0666, ATTR_READONLY | ATTR_ARCHIVE, 0444},
      {0755, ATTR_READONLY, 0555},  // execute bits stay
      {0444, ATTR_ARCHIVE, 0644},   // the owner may write again
      {0555, 0, 0755},
      {0400, ATTR_HIDDEN | ATTR_SYSTEM, 0600},
      {0640, ATTR_ARCHIVE, 0640},
      {04755, ATTR_READONLY, 04555},  // other mode bits are kept
  };
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(name.c_str(), c.Before), 0);
    EXPECT_TRUE(ApplyAttributes(Prog(name).c_str(), nullptr, c.Attributes));
    EXPECT_EQ(ModeOf(name), c.After) << std::oct << c.Before << " " << c.Attributes;
  }
  ASSERT_EQ(chmod(name.c_str(), 0444), 0);
  EXPECT_TRUE(ClearAttributes(Prog(name).c_str(), nullptr));
  EXPECT_EQ(ModeOf(name), mode_t(0644));
  EXPECT_FALSE(ApplyAttributes(Prog(dir / "missing").c_str(), nullptr, 0));
}

TEST(Filesys, ReadAttributes) {
  voktest::TempDir dir;
  ASSERT_TRUE(voktest::WriteFile(dir / "f", "x"));
  chmod((dir / "f").c_str(), 0444);
  EXPECT_EQ(ReadAttributes((dir / "f").c_str()), uint32_t(ATTR_READONLY));
  chmod((dir / "f").c_str(), 0644);
  EXPECT_EQ(ReadAttributes((dir / "f").c_str()), 0u);
  EXPECT_EQ(ReadAttributes(dir.Path().c_str()), uint32_t(ATTR_DIRECTORY));
  EXPECT_EQ(ReadAttributes((dir / "none").c_str()), ATTR_UNREADABLE);
}

TEST(Filesys, HasDirBit) {
  EXPECT_FALSE(HasDirBit(ATTR_UNREADABLE));
  EXPECT_TRUE(HasDirBit(0x10));
  EXPECT_TRUE(HasDirBit(0x31));
  EXPECT_FALSE(HasDirBit(0x20));
}

TEST(Filesys, NameExistsForFilesAndDirectories) {
  voktest::TempDir dir;
  ASSERT_TRUE(voktest::WriteFile(dir / "f", ""));
  EXPECT_TRUE(NameExists(Prog(dir / "f").c_str()));
  EXPECT_TRUE(NameExists(Prog(dir.Path()).c_str()));
  EXPECT_FALSE(NameExists(Prog(dir / "g").c_str()));
}

TEST(Filesys, ApplyTimeByNameSetsBothTimes) {
  voktest::TempDir dir;
  ASSERT_EQ(mkdir((dir / "d").c_str(), 0777), 0);
  const DosTime when = (2010 - 1980) << 25 | 7 << 21 | 8 << 16 | 9 << 11 | 10 << 5 | 11;
  ApplyTimeByName(Prog(dir / "d").c_str(), when);
  struct stat st;
  ASSERT_EQ(stat((dir / "d").c_str(), &st), 0);
  EXPECT_EQ(int64_t(st.st_mtime), DosTimeToUnix(when));
  EXPECT_EQ(int64_t(st.st_atime), DosTimeToUnix(when));
  ApplyTimeByName(Prog(dir / "missing").c_str(), when);  // ignored
  EXPECT_FALSE(voktest::FileExists(dir / "missing"));
}

TEST(Filesys, QueryPath) {
  voktest::TempDir dir;
  ASSERT_TRUE(voktest::WriteFile(dir / "f.txt", "12345"));
  const DosTime when = (2020 - 1980) << 25 | 1 << 21 | 2 << 16 | 3 << 11 | 4 << 5 | 5;
  ApplyTimeByName((dir / "f.txt").c_str(), when);
  PathInfo info;
  info.WideName[0] = 'x';
  ASSERT_TRUE(QueryPath(Prog(dir / "f.txt").c_str(), nullptr, &info));
  EXPECT_EQ(std::string(info.Name), Prog(dir / "f.txt"));
  EXPECT_EQ(info.WideName[0], 0);
  EXPECT_EQ(info.Size, 5);
  EXPECT_EQ(info.ModTime, when);
  EXPECT_FALSE(info.IsDirectory);

  ASSERT_TRUE(QueryPath(Prog(dir.Path()).c_str(), nullptr, &info));
  EXPECT_TRUE(info.IsDirectory);

  EXPECT_FALSE(QueryPath(Prog(dir / "none").c_str(), nullptr, &info));
  // A wildcard is never looked up, even when a file of that name exists.
  ASSERT_TRUE(voktest::WriteFile(dir / "*.txt", ""));
  EXPECT_FALSE(QueryPath(Prog(dir / "*.txt").c_str(), nullptr, &info));
  const WideChar wild[] = {'a', '?', 0};
  EXPECT_FALSE(QueryPath(Prog(dir / "f.txt").c_str(), wild, &info));
}

TEST(Filesys, ToSystemNameTurnsOnlySeparators) {
  char out[FILE_NAME_MAX];
  ToSystemName("a\\b c\\d:e.f", out);
  EXPECT_STREQ(out, "a/b c/d:e.f");
  const std::string longName(3000, 'n');
  ToSystemName(longName.c_str(), out);
  EXPECT_EQ(strlen(out), size_t(FILE_NAME_MAX - 1));
}

}  // namespace
