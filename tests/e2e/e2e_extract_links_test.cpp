// A hostile target directory: links and special files already standing in
// the directory the user extracts into, through the real module.
//
// The program runs in work/; beside it lies outside/, a canary tree (a
// directory and a file with fixed modes, times and contents). work/ holds
// what each case plants: a link to the canary at an entry's name or at a
// parent component, a second name of the canary file, a FIFO, a socket, a
// device. Whatever the archive says and whatever is answered, the canary is
// byte for byte, mode for mode and time for time what it was, and the
// module's output is exactly what it reports for a taken name or a name it
// cannot create.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "e2e_extract_support.h"
#include "e2e_hostile_support.h"

namespace {

using namespace e2e;

const char* const CANARY_TEXT = "the canary outside\n";
const time_t CANARY_TIME = 1000000000;  // 2001-09-09

struct Snapshot {
  mode_t Mode;
  nlink_t Links;
  time_t MTime;
  std::string Content;
  bool operator==(const Snapshot& o) const {
    return Mode == o.Mode && Links == o.Links && MTime == o.MTime && Content == o.Content;
  }
};

class Target {
 public:
  Target() {
    outside_ = root_ / "outside";
    work_ = root_ / "work";
    mkdir(outside_.c_str(), 0755);
    mkdir(work_.c_str(), 0755);
    mkdir((outside_ + "/outdir").c_str(), 0755);
    chmod((outside_ + "/outdir").c_str(), 0755);
    voktest::WriteFile(outside_ + "/outfile", CANARY_TEXT);
    chmod((outside_ + "/outfile").c_str(), 0644);
    for (const char* p : {"/outdir", "/outfile"}) {
      const struct timespec times[2] = {{CANARY_TIME, 0}, {CANARY_TIME, 0}};
      utimensat(AT_FDCWD, (outside_ + p).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    before_ = Canary();
  }
  const std::string& Work() const { return work_; }
  std::string W(const std::string& rel) const { return work_ + "/" + rel; }

  // Every path of outside/ with what it holds.
  std::map<std::string, Snapshot> Canary() const {
    std::map<std::string, Snapshot> all;
    for (const std::string& p : voktest::ListTree(outside_)) {
      struct stat st;
      const std::string path = outside_ + "/" + p;
      if (lstat(path.c_str(), &st) != 0) continue;
      all[p] = {st.st_mode, st.st_nlink, st.st_mtime,
                S_ISREG(st.st_mode) ? voktest::ReadFile(path) : ""};
    }
    return all;
  }
  void ExpectCanaryUntouched(const std::string& what) const {
    EXPECT_TRUE(Canary() == before_) << what << ": the tree outside changed";
  }

  voktest::ProcessResult Run(const std::string& archive, const std::string& input) const {
    const std::string program = W(PROGRAM);
    EXPECT_TRUE(voktest::WriteFile(program, ModuleBytes() + archive));
    chmod(program.c_str(), 0755);
    voktest::ProcessOptions options;
    options.WorkDir = work_;
    options.Argv0 = PROGRAM;
    options.Input = input;
    options.CloseStdin = input.empty();
    options.TimeoutSeconds = 60;
    return voktest::RunProcess(program, {}, options);
  }

 private:
  voktest::TempDir root_;
  std::string outside_;
  std::string work_;
  std::map<std::string, Snapshot> before_;
};

pack::EntrySpec DosDir(const std::string& name, uint32_t attributes) {
  pack::EntrySpec d = pack::DirectoryEntry(name);
  d.HostSystem = HOST_DOS;
  d.Attributes = attributes;
  return d;
}

pack::EntrySpec UnixDir(const std::string& name, uint32_t mode) {
  pack::EntrySpec d = pack::DirectoryEntry(name);
  d.Attributes = 0x4000 | mode;
  return d;
}

struct LinkCase {
  const char* Label;
  const char* Link;    // planted in work/ as a symbolic link ...
  const char* Target;  // ... to this
  std::function<void(ArchiveBuild&)> Entries;
  std::string Err;  // standard error, exactly
  int Exit;
  const char* Summary;  // the run's last line
};

const std::string DATA = "entry data\n";
// A file entry that could not be created counts as nothing extracted; a
// directory entry counts as handled, with its error.
const char* const NONE = "\nNo files to extract";

std::vector<LinkCase> LinkCases() {
  return {
      // The name of a directory entry is a link: a taken name, nothing goes
      // through it (neither the read-only attribute nor the time).
      {"DirEntryOnLinkToDir", "ldir", "../outside/outdir",
       [](ArchiveBuild& a) { a.Add(DosDir("ldir", 0x11), ""); }, "", 0, "\nAll OK"},
      {"DirEntryOnLinkToFile", "lfile", "../outside/outfile",
       [](ArchiveBuild& a) { a.Add(DosDir("lfile", 0x11), ""); }, "", 0, "\nAll OK"},
      {"UnixDirEntryOnLinkToDir", "ldir", "../outside/outdir",
       [](ArchiveBuild& a) { a.Add(UnixDir("ldir", 0500), ""); }, "", 0, "\nAll OK"},
      // A link as a parent component: the entry cannot be created.
      {"FileBelowLink", "ldir", "../outside/outdir",
       [](ArchiveBuild& a) { a.File("ldir\\x1", DATA); }, "\nCannot create ldir/x1", 9, NONE},
      {"NestedFileBelowLink", "ldir", "../outside/outdir",
       [](ArchiveBuild& a) { a.File("ldir\\newdir\\x3", DATA); }, "\nCannot create ldir/newdir/x3",
       9, NONE},
      {"DirEntryBelowLink", "ldir", "../outside/outdir",
       [](ArchiveBuild& a) { a.Dir("ldir\\newd"); }, "\nCannot create directory ldir/newd", 9,
       "\nTotal errors: 1"},
      {"FileBelowLinkToFile", "lfile", "../outside/outfile",
       [](ArchiveBuild& a) { a.File("lfile\\x", DATA); }, "\nCannot create lfile/x", 9, NONE},
      {"FileBelowLinkDeeper", "d", "",  // work/d/l -> outside, planted below
       [](ArchiveBuild& a) { a.File("d\\l\\x", DATA); }, "\nCannot create d/l/x", 9, NONE},
  };
}

class LinksInTheTarget : public testing::TestWithParam<int> {};

TEST_P(LinksInTheTarget, NothingOutsideIsCreatedOrChanged) {
  SKIP_UNLESS_MODULE_FITS();
  const LinkCase c = LinkCases()[size_t(GetParam())];
  Target t;
  if (c.Target[0] != 0) {
    ASSERT_EQ(symlink(c.Target, t.W(c.Link).c_str()), 0);
  } else {
    ASSERT_EQ(mkdir(t.W(c.Link).c_str(), 0755), 0);
    ASSERT_EQ(symlink("../../outside/outdir", t.W(std::string(c.Link) + "/l").c_str()), 0);
  }
  ArchiveBuild a;
  c.Entries(a);
  a.End();
  const voktest::ProcessResult r = t.Run(a.Bytes(), "");
  EXPECT_FALSE(hostile::HasSanitizerReport(r.Err)) << r.Err;
  EXPECT_EQ(r.ExitCode, c.Exit) << r.Out << r.Err;
  EXPECT_EQ(r.Err, c.Err);
  EXPECT_EQ(r.Out, ExtractHead() + c.Summary + "\n");
  t.ExpectCanaryUntouched(c.Label);
  // The planted link is still the link it was.
  struct stat st;
  const std::string link = c.Target[0] != 0 ? c.Link : std::string(c.Link) + "/l";
  ASSERT_EQ(lstat(t.W(link).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(Cases, LinksInTheTarget, testing::Range(0, int(LinkCases().size())),
                         [](const testing::TestParamInfo<int>& i) {
                           return std::string(LinkCases()[size_t(i.param)].Label);
                         });

// The same entries behind a real directory of that name: they are made, so
// the refusal above is the link's doing, not the names'.
TEST(LinksInTheTarget, TheSameNamesInARealDirectoryAreMade) {
  SKIP_UNLESS_MODULE_FITS();
  Target t;
  ASSERT_EQ(mkdir(t.W("ldir").c_str(), 0755), 0);
  ArchiveBuild a;
  a.File("ldir\\x1", DATA).File("ldir\\newdir\\x3", DATA).Dir("ldir\\newd").End();
  const voktest::ProcessResult r = t.Run(a.Bytes(), "");
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  const size_t image = ModuleBytes().size();
  EXPECT_EQ(r.Out, ExtractHead() + Extracted("ldir/x1", a.PercentAfter(0, image)) +
                       Created("ldir/newdir") +
                       Extracted("ldir/newdir/x3", a.PercentAfter(1, image)) +
                       Created("ldir/newd") + "\nAll OK\n");
  EXPECT_EQ(voktest::ReadFile(t.W("ldir/newdir/x3")), DATA);
  t.ExpectCanaryUntouched("real directory");
}

// --- Yes over a special file -------------------------------------------------

enum Plant { PLANT_HARD_LINK, PLANT_FIFO, PLANT_SOCKET, PLANT_DEVICE, PLANT_READ_ONLY };

struct SpecialCase {
  const char* Label;
  Plant What;
};

class YesOverSpecialFiles : public testing::TestWithParam<SpecialCase> {};

// The answer Yes replaces the name by a new regular file holding the entry;
// nothing is written into the object that stood there (the canary file
// reached by a second name keeps its bytes, a FIFO does not hang the run, a
// device receives nothing).
TEST_P(YesOverSpecialFiles, TheNameIsReplacedNeverTheObject) {
  SKIP_UNLESS_MODULE_FITS();
  const SpecialCase c = GetParam();
  Target t;
  const std::string name = "x.bin";
  const std::string path = t.W(name);
  struct stat planted {};
  switch (c.What) {
    case PLANT_HARD_LINK: {
      // A second name of the canary file (both lie in one temporary tree).
      ASSERT_EQ(link((t.Work() + "/../outside/outfile").c_str(), path.c_str()), 0);
      break;
    }
    case PLANT_FIFO:
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
      break;
    case PLANT_SOCKET: {
      const int s = socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(s, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      if (path.size() >= sizeof addr.sun_path) GTEST_SKIP() << "socket path too long: " << path;
      memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      close(s);
      break;
    }
    case PLANT_DEVICE:
      // /dev/null's numbers: whatever reached it would be lost silently.
      if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod is not permitted here (" << strerror(errno)
                     << "): the device case needs it";
      break;
    case PLANT_READ_ONLY:
      ASSERT_TRUE(voktest::WriteFile(path, "old and read-only\n"));
      ASSERT_EQ(chmod(path.c_str(), 0444), 0);
      break;
  }
  ASSERT_EQ(lstat(path.c_str(), &planted), 0);
  ArchiveBuild a;
  a.File(name, DATA).End();
  const voktest::ProcessResult r = t.Run(a.Bytes(), "y\n");
  EXPECT_FALSE(r.TimedOut) << "the run waited on what stood at the name";
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, OverwriteQuestion(name));
  EXPECT_EQ(r.Out, ExtractHead() + Extracted(name, a.PercentAfter(0, ModuleBytes().size())) +
                       "\nAll OK\n");
  struct stat now;
  ASSERT_EQ(lstat(path.c_str(), &now), 0);
  ASSERT_TRUE(S_ISREG(now.st_mode));  // (reading a FIFO left there would wait)
  EXPECT_EQ(now.st_nlink, nlink_t(1));
  EXPECT_EQ(voktest::ReadFile(path), DATA);
  if (c.What != PLANT_READ_ONLY && c.What != PLANT_HARD_LINK) {
    EXPECT_FALSE(S_ISREG(planted.st_mode));  // what stood there was no regular file
  }
  t.ExpectCanaryUntouched(c.Label);
}

INSTANTIATE_TEST_SUITE_P(
    Objects, YesOverSpecialFiles,
    testing::Values(SpecialCase{"HardLink", PLANT_HARD_LINK}, SpecialCase{"Fifo", PLANT_FIFO},
                    SpecialCase{"Socket", PLANT_SOCKET}, SpecialCase{"CharDevice", PLANT_DEVICE},
                    SpecialCase{"ReadOnlyFile", PLANT_READ_ONLY}),
    [](const testing::TestParamInfo<SpecialCase>& i) { return std::string(i.param.Label); });

}  // namespace
