// Throughput of the stored path and of the header walk.
//
// CopyStored: packed bytes from memory through PackedStream into memory with
// the unpacked CRC, the work every stored entry costs besides file I/O.
// HeaderWalk: ReadNextHeader and SkipToFollowing over an archive of many
// small entries, read from a file (the per-entry cost of listing).
// ExtractSmallFiles: the extract command itself, in this process, on a
// stored archive of 2,000 files of 1 to 8 KiB in 20 directories, into a
// fresh directory; CreateSmallFiles makes the same tree with the fewest
// calls a file needs (mkdir; open, write, futimens, close), the floor any
// extractor stands on. The ratio of the two is what the module adds per
// file: header walk, CRC, names, questions checked, attributes and times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "base/error_state.h"
#include "decode/packed_stream.h"
#include "extract/extractor.h"
#include "extract/run_options.h"
#include "pack/archive_writer.h"

namespace {

void BM_CopyStored(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  std::string data(size, 0);
  for (size_t i = 0; i < size; i++) data[i] = char(i * 131 + (i >> 9));
  std::vector<uint8_t> out(size);
  for (auto _ : state) {
    PackedStream s;
    s.SetMemoryInput(reinterpret_cast<const uint8_t*>(data.data()), int64_t(size));
    s.SetMemoryOutput(out.data(), uint32_t(size));
    s.CopyStored(int64_t(size));
    benchmark::DoNotOptimize(s.UnpackedCrc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
BENCHMARK(BM_CopyStored)->Arg(1 << 16)->Arg(16 << 20);

void BM_HeaderWalk(benchmark::State& state) {
  const int entries = int(state.range(0));
  pack::ArchiveWriter w;
  w.WriteMarker();
  w.WriteArchiveHeader(uint16_t(0));
  for (int i = 0; i < entries; i++) {
    const std::string name = "dir\\sub\\file" + std::to_string(i) + ".txt";
    w.WriteEntry(pack::StoredFile(name, "0123456789abcdef"), "0123456789abcdef");
  }
  w.WriteEnd(0);
  char path[] = "/tmp/vok_walk_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, w.Bytes().data(), w.Bytes().size()) != ssize_t(w.Bytes().size())) {
    state.SkipWithError("cannot write the archive");
    return;
  }
  close(fd);
  for (auto _ : state) {
    Archive archive(nullptr);
    archive.Open(path, nullptr, false);
    archive.Identify(true);
    int blocks = 0;
    while (archive.ReadNextHeader() > 0) {
      blocks++;
      archive.SkipToFollowing();
    }
    benchmark::DoNotOptimize(blocks);
  }
  unlink(path);
  state.SetItemsProcessed(int64_t(state.iterations()) * entries);
}
BENCHMARK(BM_HeaderWalk)->Arg(10000);

const int TREE_FILES = 2000;
const int TREE_DIRS = 20;

struct Tree {
  std::vector<std::string> Dirs;   // system form
  std::vector<std::string> Names;  // system form
  std::vector<std::string> Data;
  std::string ArchivePath;
  int64_t Bytes = 0;
};

const Tree& GetTree() {
  static Tree t;
  if (!t.Names.empty()) return t;
  pack::ArchiveWriter w;
  w.WriteMarker();
  w.WriteArchiveHeader(uint16_t(0));
  for (int d = 0; d < TREE_DIRS; d++) t.Dirs.push_back("tree/d" + std::to_string(d));
  uint32_t x = 12345;
  for (int i = 0; i < TREE_FILES; i++) {
    x = x * 1664525 + 1013904223;
    std::string data(1024 + (x >> 8) % 7168, '\0');
    for (size_t k = 0; k < data.size(); k++) data[k] = char("vok tree text\n"[(k + i) % 14]);
    const std::string name = "tree/d" + std::to_string(i % TREE_DIRS) + "/f" + std::to_string(i);
    std::string archived = name;
    for (char& c : archived)
      if (c == '/') c = '\\';
    w.WriteEntry(pack::StoredFile(archived, data), data);
    t.Names.push_back(name);
    t.Data.push_back(data);
    t.Bytes += int64_t(data.size());
  }
  w.WriteEnd(0);
  char path[] = "/tmp/vok_tree_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) {
    if (write(fd, w.Bytes().data(), w.Bytes().size()) == ssize_t(w.Bytes().size()))
      t.ArchivePath = path;
    close(fd);
  }
  return t;
}

// A fresh directory to work in, entered, and left and removed afterwards.
class Workspace {
 public:
  Workspace() {
    char path[] = "/tmp/vok_tree_out_XXXXXX";
    if (mkdtemp(path) != nullptr) Path = path;
    if (getcwd(Saved, sizeof Saved) == nullptr) Saved[0] = 0;
    if (!Path.empty() && chdir(Path.c_str()) != 0) Path.clear();
  }
  ~Workspace() {
    if (Saved[0] != 0 && chdir(Saved) != 0) return;
    if (!Path.empty()) {
      const std::string command = "rm -rf '" + Path + "'";
      if (system(command.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", Path.c_str());
    }
  }
  std::string Path;
  char Saved[4096];
};

void BM_ExtractSmallFiles(benchmark::State& state) {
  const Tree& t = GetTree();
  if (t.ArchivePath.empty()) {
    state.SkipWithError("cannot write the archive");
    return;
  }
  // The module's console text goes to /dev/null meanwhile.
  fflush(stdout);
  const int savedOut = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    state.PauseTiming();
    {
      Workspace space;
      ErrState.Reset();
      dup2(null, 1);
      state.ResumeTiming();
      {
        RunOptions options;
        options.Command = 'X';
        options.Archives.Add(t.ArchivePath.c_str(), nullptr);
        options.Masks.Add("*", nullptr);
        Extractor extractor;
        extractor.Run(&options);
      }
      fflush(stdout);
      state.PauseTiming();
      dup2(savedOut, 1);
      if (ErrState.Errors != 0) state.SkipWithError("the extraction reported errors");
    }
    state.ResumeTiming();
  }
  close(null);
  close(savedOut);
  state.SetBytesProcessed(int64_t(state.iterations()) * t.Bytes);
  state.SetItemsProcessed(int64_t(state.iterations()) * TREE_FILES);
}
BENCHMARK(BM_ExtractSmallFiles)->Unit(benchmark::kMillisecond);

void BM_CreateSmallFiles(benchmark::State& state) {
  const Tree& t = GetTree();
  const struct timespec times[2] = {{946684800, 0}, {946684800, 0}};
  for (auto _ : state) {
    state.PauseTiming();
    {
      Workspace space;
      state.ResumeTiming();
      mkdir("tree", 0777);
      for (const std::string& d : t.Dirs) mkdir(d.c_str(), 0777);
      for (size_t i = 0; i < t.Names.size(); i++) {
        const int fd = open(t.Names[i].c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0 || write(fd, t.Data[i].data(), t.Data[i].size()) != ssize_t(t.Data[i].size()))
          state.SkipWithError("cannot write a file");
        futimens(fd, times);
        close(fd);
      }
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * t.Bytes);
  state.SetItemsProcessed(int64_t(state.iterations()) * TREE_FILES);
}
BENCHMARK(BM_CreateSmallFiles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
