// End-to-end helpers for the extraction and listing tests: an archive built
// by the writer becomes a self-extracting program (the real voksfx followed by
// the archive) in a fresh directory, which is run there with a switch and
// standard input. The expected console text is assembled from the same
// layout the module prints. The progress figure after an entry is the block
// start of its header plus the packed bytes read, over the program's size.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "support/run_process.h"

namespace e2e {

inline const std::string& ModuleBytes() {
  static const std::string bytes = voktest::ReadFile(VOK_VOKSFX);
  return bytes;
}

// The archive is found only when its marker starts within the first 262,128
// bytes of the program. A module built with the sanitizers is several times
// larger than that, so a self-extracting program cannot be made from it; the
// tests that need one are skipped there (the archive and extraction code runs
// under the sanitizers in the unit tests).
const size_t SCAN_LIMIT = VOK_SCAN_BUFFER_SIZE - 16;
#define SKIP_UNLESS_MODULE_FITS()                                 \
  do {                                                            \
    if (e2e::ModuleBytes().size() > e2e::SCAN_LIMIT)              \
      GTEST_SKIP() << "the module (" << e2e::ModuleBytes().size() \
                   << " bytes) leaves no room for an archive";    \
  } while (0)

// The name the program is started under; messages name the archive by it.
const char* const PROGRAM = "prog";
const char* const BANNER = "\nVOK SFX archive";

// An archive under construction, remembering where each entry's data ends.
class ArchiveBuild {
 public:
  explicit ArchiveBuild(uint16_t archiveFlags = 0) {
    w_.WriteMarker();
    w_.WriteArchiveHeader(archiveFlags);
  }
  ArchiveBuild& Add(const pack::EntrySpec& desc, const std::string& data) {
    starts_.push_back(w_.Position());
    w_.WriteEntry(desc, data);
    packed_.push_back(data.size());
    lastEnd_ = w_.Position();
    return *this;
  }
  ArchiveBuild& File(const std::string& name, const std::string& data) {
    return Add(pack::StoredFile(name, data), data);
  }
  ArchiveBuild& Dir(const std::string& name) { return Add(pack::DirectoryEntry(name), ""); }
  ArchiveBuild& Service(const pack::EntrySpec& desc, const std::string& data) {
    w_.WriteService(desc, data);
    return *this;
  }
  ArchiveBuild& Raw(const std::string& bytes) {
    w_.WriteRaw(bytes);
    return *this;
  }
  // Later headers are written in the encrypted layout (null: clear again).
  ArchiveBuild& Sealer(const pack::HeaderSealer* sealer) {
    w_.SealHeaders(sealer);
    return *this;
  }
  ArchiveBuild& End(uint16_t flags = 0) {
    w_.WriteEnd(flags);
    return *this;
  }
  const std::string& Bytes() const { return w_.Bytes(); }
  // The percentage shown after entry i (0-based, in the order added), with
  // `image` bytes of program in front of the archive; `cutTo` is the length
  // of the archive when its end was cut off (0: all of it).
  int PercentAfter(size_t i, size_t image, uint64_t cutTo = 0) const {
    const uint64_t length = cutTo != 0 ? cutTo : w_.Bytes().size();
    const uint64_t headerSize =
        (i + 1 < starts_.size() ? starts_[i + 1] : EndOfLast()) - starts_.at(i) - packed_[i];
    uint64_t dataStart = starts_[i] + headerSize;
    uint64_t read = packed_[i];
    if (dataStart + read > length) read = length > dataStart ? length - dataStart : 0;
    return int((image + starts_[i] + read) * 100 / (image + length));
  }

 private:
  uint64_t EndOfLast() const { return lastEnd_; }

  pack::ArchiveWriter w_;
  std::vector<uint64_t> starts_;
  std::vector<uint64_t> packed_;
  uint64_t lastEnd_ = 0;
};

struct Result {
  std::string Out;
  std::string Err;
  int Exit = -1;
  std::vector<std::string> Tree;  // the directory after the run, the program left out
};

// Runs the module carrying `archive` in a fresh directory. `setup` prepares
// the directory first (existing files); `image` replaces the module's bytes
// in front of the archive when it is longer (padding after the module).
inline Result RunSfx(const std::string& archive, const std::vector<std::string>& args,
                     const std::string& input = "",
                     const std::function<void(const voktest::TempDir&)>& setup = nullptr,
                     size_t padTo = 0,
                     const std::function<void(const voktest::TempDir&)>& inspect = nullptr) {
  voktest::TempDir dir;
  std::string image = ModuleBytes();
  if (image.size() < padTo) image.resize(padTo, '\0');
  const std::string program = dir / PROGRAM;
  EXPECT_TRUE(voktest::WriteFile(program, image + archive));
  chmod(program.c_str(), 0755);
  if (setup) setup(dir);
  voktest::ProcessOptions options;
  options.Input = input;
  options.WorkDir = dir.Path();
  options.Argv0 = PROGRAM;
  const voktest::ProcessResult r = voktest::RunProcess(program, args, options);
  Result result;
  result.Out = r.Out;
  result.Err = r.Err;
  result.Exit = r.ExitCode;
  for (const std::string& p : voktest::ListTree(dir.Path()))
    if (p != PROGRAM) result.Tree.push_back(p);
  if (inspect) inspect(dir);
  return result;
}

// Names are padded to 56 terminal columns. Here every character takes one
// (UTF-8 continuation bytes take none); tests of wide East Asian characters,
// which take two, spell their padding out.
inline std::string Pad56(const std::string& name) {
  size_t columns = 0;
  for (unsigned char c : name)
    if ((c & 0xC0) != 0x80) columns++;
  return columns >= 56 ? name : name + std::string(56 - columns, ' ');
}

inline std::string PercentText(int percent) {
  char text[16];
  snprintf(text, sizeof text, "\b\b\b\b%3d%%", percent);
  return text;
}

// The line of an extracted or tested file that passed its CRC check.
inline std::string GoodLine(const char* verb, const std::string& name, int percent) {
  return std::string("\n") + verb + Pad56(name) + "     " + PercentText(percent) +
         "\b\b\b\b\b  OK ";
}
inline std::string Extracted(const std::string& name, int percent) {
  return GoodLine("Extracting  ", name, percent);
}
inline std::string Tested(const std::string& name, int percent) {
  return GoodLine("Testing     ", name, percent);
}
// The start of a line whose CRC check fails (the message goes to stderr).
inline std::string StartedLine(const char* verb, const std::string& name, int percent) {
  return std::string("\n") + verb + Pad56(name) + "     " + PercentText(percent);
}
inline std::string Skipped(const std::string& name, int percent) {
  return StartedLine("Skipping    ", name, percent) + "\b\b\b\b\b     ";
}
inline std::string Created(const std::string& name) {
  return "\nCreating    " + Pad56(name) + "  OK";
}

inline std::string ExtractHead() {
  return std::string(BANNER) + "\n\nExtracting from " + PROGRAM + "\n";
}
inline std::string TestHead() {
  return std::string(BANNER) + "\n\nTesting archive " + PROGRAM + "\n";
}

const char* const OVERWRITE_CHOICES = "\n[Y]es, [N]o, [A]ll, n[E]ver, [R]ename, [Q]uit ";
inline std::string OverwriteQuestion(const std::string& name) {
  return "\n\n" + name + " already exists. Overwrite it ?" + OVERWRITE_CHOICES;
}

// The listing's frame: the rule, the column titles under it, and where the
// second line of an entry starts.
const std::string RULE(79, '-');
const std::string TITLE =
    "\nPathname/Comment\n            "
    "      Size   Packed Ratio  Date   Time     Attr      CRC   Meth Ver\n" +
    RULE;
const std::string SECOND(13, ' ');

// A run broken from outside: the console (both streams in one file, in the
// order written) and the wait status.
struct BrokenRun {
  std::string Console;  // both streams
  int Status = 0;
};

// Runs the program in `dir` with `args`, feeds `input` (the pipe stays open),
// waits until the console shows `beforeBreak` and breaks. With a
// `fileSizeLimit` the child runs under that RLIMIT_FSIZE (its writes beyond it
// fail: the module ignores SIGXFSZ).
inline BrokenRun RunAndBreak(const voktest::TempDir& dir, const std::vector<std::string>& args,
                             const std::string& input, const std::string& beforeBreak,
                             rlim_t fileSizeLimit = 0) {
  voktest::TempDir logs;
  const std::string program = dir / PROGRAM;
  const std::string log = logs / "console";
  int pipeIn[2];
  EXPECT_EQ(pipe(pipeIn), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeIn[0], 0);
    close(pipeIn[0]);
    close(pipeIn[1]);
    // One open file for both streams: their writes land in the order made.
    const int console = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(console, 1);
    dup2(console, 2);
    if (fileSizeLimit != 0) {
      struct rlimit limit;
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = fileSizeLimit;
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    if (chdir(dir.Path().c_str()) != 0) _exit(126);
    std::vector<char*> argv = {const_cast<char*>(PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipeIn[0]);
  EXPECT_EQ(write(pipeIn[1], input.data(), input.size()), ssize_t(input.size()));
  BrokenRun run;
  bool exited = false;
  std::string shown;
  // Generous safety limit only; the question is normally out within milliseconds.
  for (int round = 0; round < 30000 && shown.size() < beforeBreak.size(); round++) {
    if (waitpid(pid, &run.Status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    usleep(1000);
    shown = voktest::ReadFile(log);
  }
  EXPECT_FALSE(exited) << "the module ended before the break: " << shown;
  EXPECT_EQ(shown, beforeBreak);
  if (!exited) {
    kill(pid, SIGINT);
    waitpid(pid, &run.Status, 0);
  }
  close(pipeIn[1]);
  run.Console = voktest::ReadFile(log);
  return run;
}

}  // namespace e2e
