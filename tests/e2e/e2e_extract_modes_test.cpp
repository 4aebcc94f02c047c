// Unix modes through vokpack and the real module: a tree of files and
// directories with distinct permission bits is packed (host Unix) and
// extracted under the umasks 022 and 077. Every file and directory comes out
// with its bits less the umask; a setuid bit in the archive is never
// applied; a directory packed as 0555 still receives its files (shown by a
// run as an ordinary user where the test runs as root, who needs no write
// permission anyway). A DOS-host archive keeps the read-only mapping, its
// read-only directory filled the same way.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_extract_support.h"
#include "e2e_vokpack_support.h"

namespace {

using voktest::ReadFile;
using voktest::TempDir;
using voktest::WriteFile;

const uid_t NOBODY = 65534;

struct Outcome {
  int Exit = -1;
  std::string Out, Err;
};

// Runs `program` in `dir` under `mask`, as `uid` when it is not ours.
Outcome RunUnder(const std::string& program, const std::string& dir, mode_t mask, uid_t uid) {
  TempDir logs;
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open((logs / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open((logs / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    umask(mask);
    if (uid != geteuid() && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
      _exit(124);
    if (chdir(dir.c_str()) != 0) _exit(126);
    char* argv[] = {const_cast<char*>(e2e::PROGRAM), nullptr};
    execv(program.c_str(), argv);
    _exit(127);
  }
  Outcome o;
  int status = 0;
  waitpid(pid, &status, 0);
  o.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.Out = ReadFile(logs / "out");
  o.Err = ReadFile(logs / "err");
  return o;
}

struct Node {
  const char* Path;  // below tree/; a trailing '/' marks a directory
  mode_t Mode;
};

// Directories before what they hold, so that the tree can be built in order;
// their modes are set afterwards, deepest first.
const Node NODES[] = {
    {"bin/", 0755},           {"bin/run.sh", 0755},
    {"private/", 0700},       {"private/key", 0600},
    {"private/own.sh", 0700}, {"shared/", 0555},
    {"shared/notes", 0644},   {"shared/locked", 0444},
    {"shared/deeper/", 0755}, {"shared/deeper/f", 0640},
    {"setuid", 04755},
};

bool IsDirNode(const Node& n) {
  return n.Path[strlen(n.Path) - 1] == '/';
}

mode_t ModeAt(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

// The packed program, made once for all runs.
const std::string& PackedProgram() {
  static std::string bytes;
  if (!bytes.empty()) return bytes;
  TempDir src;
  EXPECT_TRUE(vokpacktest::MakeDir(src / "tree"));
  for (const Node& n : NODES) {
    const std::string path = src / ("tree/" + std::string(n.Path));
    if (IsDirNode(n))
      EXPECT_TRUE(vokpacktest::MakeDir(path, 0755));
    else
      EXPECT_TRUE(WriteFile(path, std::string("contents of ") + n.Path + "\n"));
  }
  for (size_t i = sizeof NODES / sizeof NODES[0]; i-- > 0;)
    EXPECT_EQ(chmod((src / ("tree/" + std::string(NODES[i].Path))).c_str(), NODES[i].Mode), 0);
  const auto packed = vokpacktest::Vokpack({"--sfx", src / "prog", "tree"}, src.Path());
  EXPECT_EQ(packed.ExitCode, 0) << packed.Err;
  bytes = ReadFile(src / "prog");
  // The source tree must be removable again.
  for (const Node& n : NODES)
    if (IsDirNode(n)) chmod((src / ("tree/" + std::string(n.Path))).c_str(), 0755);
  return bytes;
}

struct ModeCase {
  const char* Label;
  mode_t Mask;
  bool AsOrdinaryUser;
};

class UnixModes : public testing::TestWithParam<ModeCase> {};

TEST_P(UnixModes, ComeOutAsPackedLessTheUmask) {
  if (!vokpacktest::ModuleFitsInFront())
    GTEST_SKIP() << "the module is too large to carry an archive";
  const ModeCase c = GetParam();
  uid_t uid = geteuid();
  if (c.AsOrdinaryUser) {
    if (geteuid() != 0) GTEST_SKIP() << "already an ordinary user: the other cases show it";
    uid = NOBODY;
  }
  TempDir root;
  ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
  const std::string dir = root / "x";
  ASSERT_TRUE(vokpacktest::MakeDir(dir, 0755));
  const std::string program = root / e2e::PROGRAM;
  ASSERT_TRUE(WriteFile(program, PackedProgram()));
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  if (uid != geteuid()) {
    ASSERT_EQ(chown(dir.c_str(), uid, uid), 0);
  }

  const Outcome r = RunUnder(program, dir, c.Mask, uid);
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_NE(r.Out.find("\nAll OK\n"), std::string::npos) << r.Out;
  EXPECT_EQ(ModeAt(dir + "/tree"), 0755 & ~c.Mask);
  for (const Node& n : NODES) {
    const std::string path = dir + "/tree/" + n.Path;
    EXPECT_EQ(ModeAt(path), n.Mode & 0777 & ~c.Mask) << n.Path;
    if (!IsDirNode(n)) {
      EXPECT_EQ(ReadFile(path), std::string("contents of ") + n.Path + "\n");
    }
  }
  // Writable again, so that the temporary tree can go.
  for (const Node& n : NODES)
    if (IsDirNode(n)) chmod((dir + "/tree/" + n.Path).c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Umasks, UnixModes,
                         testing::Values(ModeCase{"Umask022", 022, false},
                                         ModeCase{"Umask077", 077, false},
                                         ModeCase{"Umask022AsOrdinaryUser", 022, true},
                                         ModeCase{"Umask077AsOrdinaryUser", 077, true}),
                         [](const testing::TestParamInfo<ModeCase>& i) {
                           return std::string(i.param.Label);
                         });

// A DOS host has only the read-only attribute: a read-only directory with a
// file in it, and a read-only file. Both come out without write bits, the
// directory filled first; the rest keeps the bits it was made with.
TEST(DosAttributes, ReadOnlyDirectoryIsFilledThenMadeReadOnly) {
  SKIP_UNLESS_MODULE_FITS();
  e2e::ArchiveBuild a;
  pack::EntrySpec dir = pack::DirectoryEntry("rodir");
  dir.HostSystem = HOST_DOS;
  dir.Attributes = 0x11;
  pack::EntrySpec inside = pack::StoredFile("rodir\\f.txt", "inside\n");
  inside.HostSystem = HOST_DOS;
  inside.Attributes = 0x21;
  pack::EntrySpec plain = pack::StoredFile("plain.txt", "plain\n");
  plain.HostSystem = HOST_DOS;
  plain.Attributes = 0x20;
  a.Add(dir, "").Add(inside, "inside\n").Add(plain, "plain\n").End();

  TempDir root;
  ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
  const std::string work = root / "x";
  ASSERT_TRUE(vokpacktest::MakeDir(work, 0755));
  const uid_t uid = geteuid() == 0 ? NOBODY : geteuid();
  if (uid != geteuid()) {
    ASSERT_EQ(chown(work.c_str(), uid, uid), 0);
  }
  const std::string program = work + "/" + e2e::PROGRAM;
  ASSERT_TRUE(WriteFile(program, e2e::ModuleBytes() + a.Bytes()));
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  const Outcome r = RunUnder(program, work, 022, uid);
  EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
  EXPECT_EQ(r.Err, "");
  const size_t image = e2e::ModuleBytes().size();
  EXPECT_EQ(r.Out, e2e::ExtractHead() + e2e::Created("rodir") +
                       e2e::Extracted("rodir/f.txt", a.PercentAfter(1, image)) +
                       e2e::Extracted("plain.txt", a.PercentAfter(2, image)) + "\nAll OK\n");
  EXPECT_EQ(ModeAt(work + "/rodir"), mode_t(0555));
  EXPECT_EQ(ModeAt(work + "/rodir/f.txt"), mode_t(0444));
  EXPECT_EQ(ModeAt(work + "/plain.txt"), mode_t(0644));
  EXPECT_EQ(ReadFile(work + "/rodir/f.txt"), "inside\n");
  chmod((work + "/rodir").c_str(), 0755);
}

// A fatal end (a write that fails under a file-size limit, Abort by the end
// of input) still gives the directories made so far their stored mode: the
// run leaves through exit, whose clean-up finishes them.
TEST(UnixModesAtAFatalEnd, DirectoriesGetTheirModeAfterAbort) {
  SKIP_UNLESS_MODULE_FITS();
  e2e::ArchiveBuild a;
  pack::EntrySpec dir = pack::DirectoryEntry("locked");
  dir.Attributes = 0x4000 | 0550;
  const std::string big(300000, 'b');
  a.Add(dir, "").File("locked\\small.txt", "fits\n").File("locked\\big.bin", big).End();
  TempDir work;
  const std::string program = work / e2e::PROGRAM;
  ASSERT_TRUE(WriteFile(program, e2e::ModuleBytes() + a.Bytes()));
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  voktest::ProcessOptions options;
  options.WorkDir = work.Path();
  options.CloseStdin = true;
  const voktest::ProcessResult r =
      voktest::RunProcess("/bin/sh", {"-c", "umask 022 && ulimit -f 100 && exec ./prog"}, options);
  EXPECT_EQ(r.ExitCode, 5) << r.Err;
  EXPECT_EQ(ModeAt(work / "locked"), mode_t(0550));
  EXPECT_EQ(ReadFile(work / "locked/small.txt"), "fits\n");
  EXPECT_FALSE(voktest::FileExists(work / "locked/big.bin"));
  chmod((work / "locked").c_str(), 0755);
}

}  // namespace
