// File: opening and creating under program names, the unfinished-files
// table, transfers with the error policy, 64-bit positions, and the
// standard channels.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/file.h"
#include "platform/filesys.h"
#include "run/errors.h"
#include "support/run_process.h"
#include "unit/run/child_capture.h"

namespace {

// The program's form of a system path.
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

TEST(FileTest, NamesUseBackslashInsideAndSlashOnDisk) {
  voktest::TempDir dir;
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0777), 0);
  File f;
  ASSERT_TRUE(f.Create(Prog(dir / "sub/out.txt").c_str(), nullptr));
  EXPECT_EQ(std::string(f.Name), Prog(dir / "sub/out.txt"));
  f.Write("data", 4);
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(voktest::ReadFile(dir / "sub/out.txt"), "data");
}

TEST(FileTest, DestroyedWhileOpenAfterCreateRemovesTheFile) {
  voktest::TempDir dir;
  const std::string kept = dir / "kept";
  const std::string gone = dir / "gone";
  {
    File f;
    ASSERT_TRUE(f.Create(kept.c_str(), nullptr));
    f.Write("k", 1);
    f.Close();
  }
  {
    File f;
    ASSERT_TRUE(f.Create(gone.c_str(), nullptr));
    f.Write("g", 1);
  }
  EXPECT_EQ(voktest::ReadFile(kept), "k");
  EXPECT_FALSE(voktest::FileExists(gone));
  // An opened (not created) file is only closed when destroyed.
  {
    File f;
    ASSERT_TRUE(f.Open(kept.c_str(), nullptr, false));
  }
  EXPECT_TRUE(voktest::FileExists(kept));
  for (File* slot : File::UnfinishedFiles) EXPECT_EQ(slot, nullptr);
}

TEST(FileTest, CreateRegistersUntilClose) {
  voktest::TempDir dir;
  File f;
  ASSERT_TRUE(f.Create((dir / "a").c_str(), nullptr));
  EXPECT_EQ(File::UnfinishedFiles[0], &f);
  File g;
  ASSERT_TRUE(g.Create((dir / "b").c_str(), nullptr));
  EXPECT_EQ(File::UnfinishedFiles[1], &g);
  f.Close();
  EXPECT_EQ(File::UnfinishedFiles[0], nullptr);
  File h;
  ASSERT_TRUE(h.Create((dir / "c").c_str(), nullptr));
  EXPECT_EQ(File::UnfinishedFiles[0], &h);  // the first free slot
  g.Close();
  h.Close();
}

TEST(FileTest, NewFilesGetReadWriteFilteredByTheUmask) {
  voktest::TempDir dir;
  const mode_t old = umask(027);
  File f;
  ASSERT_TRUE(f.Create((dir / "m").c_str(), nullptr));
  f.Close();
  umask(old);
  EXPECT_EQ(ModeOf(dir / "m"), mode_t(0640));
}

TEST(FileTest, FailedCreateAndOpenKeepTheirContracts) {
  voktest::TempDir dir;
  File f;
  EXPECT_FALSE(f.Create((dir / "missing/x").c_str(), nullptr));
  EXPECT_TRUE(f.Created);
  EXPECT_EQ(std::string(f.Name), dir / "missing/x");  // names copied in every case
  EXPECT_FALSE(f.IsOpened());

  File g;
  EXPECT_FALSE(g.Open((dir / "none").c_str(), nullptr, false));
  EXPECT_EQ(g.Name[0], 0);                                   // left as it was
  EXPECT_FALSE(g.Open(dir.Path().c_str(), nullptr, false));  // a directory is no file
}

TEST(FileTest, OpenOrReportPrintsCannotOpen) {
  voktest::TempDir dir;
  const std::string name = Prog(dir / "none.vok");
  const voktest::ChildResult r = voktest::RunInChild([&] {
    File f;
    _exit(f.OpenOrReport(name.c_str(), nullptr) ? 1 : 2);
  });
  EXPECT_EQ(r.ExitCode, 2);
  EXPECT_EQ(r.Err, "\nCannot open " + name);
  EXPECT_EQ(r.Out, "");
}

TEST(FileTest, WideNameIsKept) {
  voktest::TempDir dir;
  const WideChar wide[] = {'w', 0x263A, 0};
  File f;
  ASSERT_TRUE(f.Create((dir / "w").c_str(), wide));
  EXPECT_EQ(f.WideName[1], 0x263A);
  EXPECT_EQ(f.WideName[2], 0);
  f.Close();
  ASSERT_TRUE(f.Open((dir / "w").c_str(), nullptr, false));
  EXPECT_EQ(f.WideName[0], 0);
}

TEST(FileTest, CloseOfNothingAndOfChannels) {
  File f;
  EXPECT_TRUE(f.Close());  // never opened
  f.SetChannel(FCH_STDIO);
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(f.Channel, FCH_FILE);
  EXPECT_NE(fcntl(1, F_GETFD), -1);  // standard output still open

  File g;
  g.SetChannel(FCH_STDERR);
  EXPECT_FALSE(g.Delete());      // a standard channel is never deleted
  EXPECT_TRUE(g.TrySeek(5, 0));  // nothing open: nothing to do
}

TEST(FileTest, ReadAtEndIsNotAnError) {
  voktest::TempDir dir;
  ASSERT_TRUE(voktest::WriteFile(dir / "r", "xy"));
  File f;
  ASSERT_TRUE(f.Open((dir / "r").c_str(), nullptr, false));
  char buf[8];
  EXPECT_EQ(f.Read(buf, 8), 2);
  EXPECT_EQ(f.Read(buf, 8), 0);
  EXPECT_EQ(f.ReadByte(), 0);
  f.Seek(1, SEEK_FROM_START);
  EXPECT_EQ(f.ReadByte(), 'y');
}

TEST(FileTest, ReadAfterWriteFlushesAndSeekClearsTheNeed) {
  voktest::TempDir dir;
  File f;
  ASSERT_TRUE(f.Create((dir / "rw").c_str(), nullptr));
  f.Write("", 0);
  EXPECT_FALSE(f.NeedsFlush);  // size 0 writes nothing
  f.Write("abcdef", 6);
  EXPECT_TRUE(f.NeedsFlush);
  f.Seek(2, SEEK_FROM_START);
  EXPECT_FALSE(f.NeedsFlush);
  f.Write("XY", 2);
  EXPECT_TRUE(f.NeedsFlush);
  char buf[8] = {};
  EXPECT_EQ(f.Read(buf, 8), 2);  // continues after the write
  EXPECT_FALSE(f.NeedsFlush);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(f.Tell(), 6);
  EXPECT_EQ(f.Length(), 6);
  EXPECT_EQ(f.Tell(), 6);  // Length puts the position back
  f.Close();
  EXPECT_EQ(voktest::ReadFile(dir / "rw"), "abXYef");
}

TEST(FileTest, PositionsAreSixtyFourBit) {
  voktest::TempDir dir;
  File f;
  ASSERT_TRUE(f.Create((dir / "big").c_str(), nullptr));
  const int64_t far = (int64_t(5) << 30) + 3;  // beyond 4 GiB, a sparse file
  f.Seek(far, SEEK_FROM_START);
  f.Write("z", 1);
  EXPECT_EQ(f.Tell(), far + 1);
  EXPECT_EQ(f.Length(), far + 1);
  f.Seek(-1, SEEK_FROM_END);
  EXPECT_EQ(f.ReadByte(), 'z');
  f.Seek(-2, SEEK_FROM_CURRENT);
  EXPECT_EQ(f.Tell(), far - 1);
  f.Delete();
  EXPECT_FALSE(voktest::FileExists(dir / "big"));
}

TEST(FileTest, FailedSeekIsFatal) {
  voktest::TempDir dir;
  ASSERT_TRUE(voktest::WriteFile(dir / "s", "x"));
  const std::string name = dir / "s";
  const voktest::ChildResult r = voktest::RunInChild([&] {
    File f;
    f.Open(name.c_str(), nullptr, false);
    if (f.TrySeek(-10, SEEK_FROM_START)) _exit(1);
    f.Seek(-10, SEEK_FROM_START);
  });
  EXPECT_EQ(r.ExitCode, XC_FATAL);
  EXPECT_EQ(r.Err, "\nSeek error in the file " + name);
  EXPECT_EQ(r.Out, "\nProgram aborted\n");
}

TEST(FileTest, FailedReadIsFatal) {
  const voktest::ChildResult r = voktest::RunInChild([] {
    File f;
    f.Open("/proc/self/mem", nullptr, false);  // reading offset 0 fails
    char buf[4];
    if (f.ReadOnce(buf, 4) != -1) _exit(1);
    f.Read(buf, 4);
  });
  EXPECT_EQ(r.ExitCode, XC_FATAL);
  EXPECT_EQ(r.Err, "\nRead error in the file /proc/self/mem");
}

TEST(FileTest, FailedWriteAsksRetryOrAbort) {
  // /dev/full takes no bytes. Opened, not created, so nothing is removed.
  const std::string question = "Write error in the file \\dev\\full [R]etry, [A]bort ";
  const struct {
    const char* Input;
    int Questions;
  } cases[] = {{"a\n", 1}, {"r\nr\na\n", 3}, {"\n", 1}, {"", 1}};
  for (const auto& c : cases) {
    const voktest::ChildResult r = voktest::RunInChild(
        [] {
          File f;
          if (!f.Open("\\dev\\full", nullptr, true)) _exit(1);
          static char block[1 << 17];  // larger than the stream buffer
          f.Write(block, sizeof(block));
          _exit(0);
        },
        c.Input);
    std::string err;
    for (int i = 0; i < c.Questions; i++) err += question;
    err += "\nWrite error in the file \\dev\\full";
    EXPECT_EQ(r.ExitCode, XC_WRITE) << c.Input;
    EXPECT_EQ(r.Err, err) << c.Input;
    std::string out;
    for (int i = 0; i < c.Questions; i++) out += "\n";
    EXPECT_EQ(r.Out, out + "\nProgram aborted\n") << c.Input;
  }
}

TEST(FileTest, FailedConsoleWriteIsIgnored) {
  const voktest::ChildResult r = voktest::RunInChild([] {
    if (freopen("/dev/full", "w", stdout) == nullptr) _exit(1);
    File console;
    console.SetChannel(FCH_STDIO);
    static char block[1 << 17];
    console.Write(block, sizeof(block));
    _exit(7);
  });
  EXPECT_EQ(r.ExitCode, 7);
  EXPECT_EQ(r.Err, "");
}

TEST(FileTest, SeventeenthCreatedFileIsNotRegisteredAndSurvives) {
  voktest::TempDir dir;
  const std::string base = dir.Path();
  const voktest::ChildResult r = voktest::RunInChild([&] {
    File* files = new File[17];  // still open when the process ends
    for (int i = 0; i < 17; i++)
      if (!files[i].Create((base + "/f" + std::to_string(i)).c_str(), nullptr)) _exit(1);
    ErrState.Terminate(XC_FATAL);
  });
  EXPECT_EQ(r.ExitCode, XC_FATAL);
  for (int i = 0; i < 16; i++) EXPECT_FALSE(voktest::FileExists(dir / ("f" + std::to_string(i))));
  EXPECT_TRUE(voktest::FileExists(dir / "f16"));
}

TEST(FileTest, DeleteUnfinishedRemovesOnlyOpenCreatedFiles) {
  voktest::TempDir dir;
  File a, b;
  ASSERT_TRUE(a.Create((dir / "a").c_str(), nullptr));
  ASSERT_TRUE(b.Create((dir / "b").c_str(), nullptr));
  b.Close();
  File::DeleteUnfinished();
  EXPECT_FALSE(voktest::FileExists(dir / "a"));
  EXPECT_TRUE(voktest::FileExists(dir / "b"));
  EXPECT_FALSE(a.IsOpened());
  EXPECT_EQ(File::UnfinishedFiles[0], nullptr);
}

TEST(FileTest, ApplyTimeAndAttrSetTimeAndWriteBits) {
  voktest::TempDir dir;
  File f;
  ASSERT_TRUE(f.Create((dir / "t").c_str(), nullptr));
  f.Close();
  chmod((dir / "t").c_str(), 0754);
  const DosTime when = (2001 - 1980) << 25 | 2 << 21 | 3 << 16 | 4 << 11 | 5 << 5 | 3;
  EXPECT_TRUE(f.ApplyTimeAndAttr(when, ATTR_READONLY | ATTR_ARCHIVE));
  struct stat st;
  ASSERT_EQ(stat((dir / "t").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, mode_t(0554));
  EXPECT_EQ(int64_t(st.st_mtime), DosTimeToUnix(when));
  EXPECT_EQ(int64_t(st.st_atime), DosTimeToUnix(when));
  EXPECT_FALSE(f.FinishDamaged());
}

TEST(FileTest, IsTerminalOnlyForTerminals) {
  voktest::TempDir dir;
  ASSERT_TRUE(voktest::WriteFile(dir / "plain", "x"));
  File f;
  EXPECT_FALSE(f.IsTerminal());  // nothing open
  ASSERT_TRUE(f.Open((dir / "plain").c_str(), nullptr, false));
  EXPECT_FALSE(f.IsTerminal());
  f.Close();
  File n;
  ASSERT_TRUE(n.Open("/dev/null", nullptr, false));
  EXPECT_FALSE(n.IsTerminal());  // a device, but not a terminal
}

}  // namespace
