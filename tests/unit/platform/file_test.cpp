// File: opening and creating under program names, the unfinished-files
// table, transfers with the error policy, 64-bit positions, and the
// standard channels.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "base/error_state.h"
#include "platform/file.h"
#include "platform/filesys.h"
#include "support/child_capture.h"
#include "support/run_process.h"

namespace {

// The program's form of a system path.
std::string Prog(const std::string& path) {
  std::string s = path;
  // Each '/' is turned into a backslash and nothing else changes, so "/tmp/x/out" becomes
  // "\tmp\x\out".
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// The mask 07777 keeps the permission, set-id and sticky bits and drops the file type. A failed
// stat gives 0, the same as a file without mode bits, so expect only nonzero modes from it.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(File, NamesUseBackslashInsideAndSlashOnDisk) {
  voktest::TempDir dir;
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0777), 0);
  File f;
  ASSERT_TRUE(f.Create(Prog(dir / "sub/out.txt").c_str(), nullptr));
  EXPECT_EQ(std::string(f.Name), Prog(dir / "sub/out.txt"));
  f.Write("data", 4);
  EXPECT_TRUE(f.Close());
  EXPECT_EQ(voktest::ReadFile(dir / "sub/out.txt"), "data");
}

TEST(File, DestroyedWhileOpenAfterCreateRemovesTheFile) {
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

TEST(File, CreateRegistersUntilClose) {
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

TEST(File, NewFilesGetReadWriteFilteredByTheUmask) {
  voktest::TempDir dir;
  const mode_t old = umask(027);
  File f;
  ASSERT_TRUE(f.Create((dir / "m").c_str(), nullptr));
  f.Close();
  umask(old);
  EXPECT_EQ(ModeOf(dir / "m"), mode_t(0640));
}

TEST(File, FailedCreateAndOpenKeepTheirContracts) {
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

TEST(File, OpenOrReportPrintsCannotOpen) {
  voktest::TempDir dir;
  const std::string name = Prog(dir / "none.vok");
  const voktest::ChildResult r = voktest::RunInChild([&] {
    File f;
    _exit(f.OpenOrReport(name.c_str(), nullptr) ? 1 : 2);
  });
  EXPECT_EQ(r.ExitCode, 2);
  // The message shows the name with '/', as the user wrote it.
  EXPECT_EQ(r.Err, "\nCannot open " + dir / "none.vok");
  EXPECT_EQ(r.Out, "");
}

TEST(File, WideNameIsKept) {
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

TEST(File, CloseOfNothingAndOfChannels) {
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

TEST(File, ReadAtEndIsNotAnError) {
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

TEST(File, ReadAfterWriteFlushesAndSeekClearsTheNeed) {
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

TEST(File, PositionsAreSixtyFourBit) {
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

TEST(File, FailedSeekIsFatal) {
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

TEST(File, FailedReadIsFatal) {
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

TEST(File, FailedWriteAsksRetryOrAbort) {
  // /dev/full takes no bytes. Opened, not created, so nothing is removed.
  const std::string question = "Write error in the file /dev/full [R]etry, [A]bort ";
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
    err += "\nWrite error in the file /dev/full";
    EXPECT_EQ(r.ExitCode, XC_WRITE) << c.Input;
    EXPECT_EQ(r.Err, err) << c.Input;
    std::string out;
    for (int i = 0; i < c.Questions; i++) out += "\n";
    EXPECT_EQ(r.Out, out + "\nProgram aborted\n") << c.Input;
  }
}

TEST(File, FailedConsoleWriteIsIgnored) {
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

TEST(File, SeventeenthCreatedFileIsNotRegisteredAndSurvives) {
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

TEST(File, DeleteUnfinishedRemovesOnlyOpenCreatedFiles) {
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

TEST(File, ApplyTimeAndAttrSetTimeAndWriteBits) {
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

TEST(File, IsTerminalOnlyForTerminals) {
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

// The buffer against a plain string: random reads, writes and seeks of sizes
// below, at and above the buffer's size, over a file opened for update, must
// read back, tell and leave on disk exactly what the string model says.
TEST(File, BufferedTransfersMatchAModelOfTheFile) {
  voktest::TempDir dir;
  const std::string path = dir / "model";
  std::mt19937 rng(12345);
  std::string model;
  for (size_t i = 0; i < 3 * size_t(FILE_BUFFER_SIZE) + 77; i++) model += char(rng());
  ASSERT_TRUE(voktest::WriteFile(path, model));
  const size_t sizes[] = {1,
                          7,
                          4096,
                          FILE_BUFFER_SIZE - 1,
                          FILE_BUFFER_SIZE,
                          FILE_BUFFER_SIZE + 3,
                          2 * FILE_BUFFER_SIZE};
  File f;
  ASSERT_TRUE(f.Open(path.c_str(), nullptr, true));
  int64_t pos = 0;
  std::vector<char> got(2 * FILE_BUFFER_SIZE + 16);
  for (int step = 0; step < 3000; step++) {
    const size_t size = sizes[rng() % (sizeof sizes / sizeof sizes[0])];
    switch (rng() % 5) {
      case 0:
      case 1: {
        const int n = f.Read(got.data(), int(size));
        const size_t expect =
            pos >= int64_t(model.size()) ? 0 : std::min(size, model.size() - size_t(pos));
        ASSERT_EQ(size_t(n), expect) << "step " << step;
        ASSERT_EQ(std::string(got.data(), expect),
                  model.substr(std::min(size_t(pos), model.size()), expect))
            << "step " << step;
        pos += n;
        break;
      }
      case 2: {
        std::string piece(size, '\0');
        for (char& c : piece) c = char(rng());
        f.Write(piece.data(), int64_t(size));
        if (size_t(pos) > model.size()) model.resize(size_t(pos), '\0');
        model.replace(size_t(pos), std::min(size, model.size() - size_t(pos)), piece);
        pos += int64_t(size);
        break;
      }
      case 3: {
        // Next to the current position, inside what was just read, or anywhere.
        const int64_t span = int64_t(model.size()) + 100;
        int64_t target = rng() % 2
                             ? pos + int64_t(rng() % 9) - 4 - int64_t(rng() % 200) * (rng() % 2)
                             : int64_t(rng() % span);
        if (target < 0) target = 0;
        const int method = int(rng() % 3);
        const int64_t offset = method == SEEK_FROM_START     ? target
                               : method == SEEK_FROM_CURRENT ? target - pos
                                                             : target - int64_t(model.size());
        f.Seek(offset, method);
        pos = target;
        break;
      }
      default:
        ASSERT_EQ(f.Tell(), pos) << "step " << step;
        if (rng() % 8 == 0) {
          ASSERT_EQ(f.Length(), int64_t(model.size()));
        }
        ASSERT_EQ(f.Tell(), pos);
    }
  }
  f.Close();
  EXPECT_EQ(voktest::ReadFile(path), model);
}

TEST(File, BufferedWriteFailureAsksRetryOrAbortAtClose) {
  // The piece is small enough to wait in the buffer: its failure comes when
  // the buffer is written out, and is a write error like any other.
  const std::string question = "Write error in the file /dev/full [R]etry, [A]bort ";
  for (const auto& c : {std::make_pair("a\n", 1), std::make_pair("r\na\n", 2)}) {
    const voktest::ChildResult r = voktest::RunInChild(
        [] {
          File f;
          if (!f.Open("\\dev\\full", nullptr, true)) _exit(1);
          f.Write("twelve bytes", 12);
          f.Close();
          _exit(0);
        },
        c.first);
    std::string err;
    for (int i = 0; i < c.second; i++) err += question;
    EXPECT_EQ(r.ExitCode, XC_WRITE) << c.first;
    EXPECT_EQ(r.Err, err + "\nWrite error in the file /dev/full") << c.first;
  }
}

TEST(File, PartialFileBeyondTheSizeLimitIsRemovedOnAbort) {
  voktest::TempDir dir;
  const std::string name = dir / "big";
  const voktest::ChildResult r = voktest::RunInChild(
      [&] {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(1);
        File f;
        if (!f.Create(name.c_str(), nullptr)) _exit(1);
        static char block[3 * FILE_BUFFER_SIZE];
        f.Write(block, 1000);  // buffered
        f.Write(block, sizeof block);
        _exit(0);
      },
      "r\na\n");
  EXPECT_EQ(r.ExitCode, XC_WRITE);
  const std::string question = "Write error in the file " + name + " [R]etry, [A]bort ";
  EXPECT_EQ(r.Err, question + question + "\nWrite error in the file " + name);
  EXPECT_FALSE(voktest::FileExists(name));
}

TEST(File, CreateNewTakesOnlyAFreeName) {
  voktest::TempDir dir;
  ASSERT_TRUE(voktest::WriteFile(dir / "taken", "old"));
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "dangling").c_str()), 0);
  File f;
  EXPECT_FALSE(f.CreateNew((dir / "taken").c_str(), nullptr));
  EXPECT_FALSE(f.CreateNew((dir / "dangling").c_str(), nullptr));
  EXPECT_FALSE(f.CreateNew((dir / "missing/x").c_str(), nullptr));
  EXPECT_FALSE(f.IsOpened());
  EXPECT_EQ(voktest::ReadFile(dir / "taken"), "old");
  EXPECT_FALSE(voktest::FileExists(dir / "target"));
  ASSERT_TRUE(f.CreateNew((dir / "fresh").c_str(), nullptr));
  EXPECT_EQ(File::UnfinishedFiles[0], &f);
  f.Write("new", 3);
  f.Close();
  EXPECT_EQ(voktest::ReadFile(dir / "fresh"), "new");
  EXPECT_EQ(File::UnfinishedFiles[0], nullptr);
}

// Closing with time and attributes through the descriptor leaves the file as
// ApplyTimeAndAttr after Close does, although the data reaches the system
// only at that close.
TEST(File, CloseWithTimeAndAttrMatchesApplyingThemByName) {
  const DosTime when = (2003 - 1980) << 25 | 7 << 21 | 9 << 16 | 10 << 11 | 11 << 5 | 6;
  const struct {
    mode_t Start;
    uint32_t Attributes;
  } cases[] = {{0644, ATTR_ARCHIVE},
               {0754, ATTR_READONLY},
               {0600, ATTR_READONLY},
               {0444, 0},
               {0440, ATTR_ARCHIVE}};
  for (const auto& c : cases) {
    voktest::TempDir dir;
    for (const char* leaf : {"by_handle", "by_name"}) {
      const std::string path = dir / leaf;
      File f;
      if ((c.Start & 0200) != 0) {
        // Reopened, so that the mode the file starts from is the chmod's.
        ASSERT_TRUE(voktest::WriteFile(path, ""));
        ASSERT_EQ(chmod(path.c_str(), c.Start), 0);
        ASSERT_TRUE(f.Open(path.c_str(), nullptr, true));
      } else {
        // Without the owner's write bit only a new file is open for writing.
        const mode_t old = umask(0777 & ~c.Start);
        const bool made = f.Create(path.c_str(), nullptr);
        umask(old);
        ASSERT_TRUE(made);
      }
      f.Write("payload", 7);
      if (std::string(leaf) == "by_handle") {
        f.CloseWithTimeAndAttr(when, c.Attributes);
      } else {
        f.Close();
        f.ApplyTimeAndAttr(when, c.Attributes);
      }
      EXPECT_FALSE(f.IsOpened());
    }
    struct stat a, b;
    ASSERT_EQ(stat((dir / "by_handle").c_str(), &a), 0);
    ASSERT_EQ(stat((dir / "by_name").c_str(), &b), 0);
    EXPECT_EQ(a.st_mode & 07777, b.st_mode & 07777) << std::oct << c.Start;
    EXPECT_EQ(int64_t(a.st_mtime), DosTimeToUnix(when));
    EXPECT_EQ(int64_t(a.st_atime), DosTimeToUnix(when));
    EXPECT_EQ(int64_t(b.st_mtime), DosTimeToUnix(when));
    EXPECT_EQ(voktest::ReadFile(dir / "by_handle"), "payload");
  }
}

}  // namespace
