// What following a split entry costs: one stored entry of 32 MiB read
// through PackedStream::ReadPacked in 64 KiB requests, kept in one archive
// or split over 4, 32 and 256 volumes. Every switch closes a file, works out
// the next name, opens and identifies the volume and finds the continuation;
// the per-volume packed CRC is computed over every byte of a split entry.
// The volumes are written once to a temporary directory (page cache), so
// the figures show the module's own work, not the disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "pack/archive_writer.h"

namespace {

const size_t ENTRY_SIZE = size_t(32) << 20;

std::string Data() {
  std::string s(ENTRY_SIZE, '\0');
  uint32_t x = 1;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  return s;
}

// Writes the set for `volumes` into `dir` and returns the first volume's
// name in the program's form.
std::string WriteSet(const std::string& dir, int volumes) {
  static const std::string data = Data();
  const size_t part = ENTRY_SIZE / size_t(volumes);
  std::string name = dir + "/set.vok";
  std::vector<std::string> names = {name};
  for (int v = 1; v < volumes; v++) {
    char suffix[16];
    snprintf(suffix, sizeof suffix, ".%c%02d", 'v' + (v - 1) / 100, (v - 1) % 100);
    names.push_back(dir + "/set" + suffix);
  }
  for (int v = 0; v < volumes; v++) {
    const size_t from = size_t(v) * part;
    const size_t size = v + 1 == volumes ? ENTRY_SIZE - from : part;
    const std::string bytes = data.substr(from, size);
    pack::EntrySpec desc = pack::StoredFile("big.bin", bytes);
    desc.Size = ENTRY_SIZE;
    const bool after = v + 1 < volumes;
    desc.Flags = uint16_t((v > 0 ? pack::EF_SPLIT_BEFORE : 0) | (after ? pack::EF_SPLIT_AFTER : 0));
    desc.DataCrc = after ? pack::DataCrc32(bytes.data(), bytes.size())
                         : pack::DataCrc32(data.data(), data.size());
    pack::ArchiveWriter w;
    w.WriteMarker();
    w.WriteArchiveHeader(volumes > 1 ? pack::AF_VOLUME : 0);
    w.WriteEntry(desc, bytes);
    w.WriteEnd(after ? pack::XF_NEXT_VOLUME : 0);
    FILE* f = fopen(names[v].c_str(), "wb");
    fwrite(w.Bytes().data(), 1, w.Bytes().size(), f);
    fclose(f);
  }
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

void ReadSplitEntry(benchmark::State& state) {
  char dir[] = "/tmp/vok-volume-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string first = WriteSet(dir, int(state.range(0)));
  std::vector<uint8_t> buffer(1 << 16);
  // The continuing entry's name is printed at each switch; it goes nowhere.
  const int console = dup(1);
  const int devnull = open("/dev/null", O_WRONLY);
  int64_t total = 0;
  for (auto _ : state) {
    dup2(devnull, 1);
    Archive arc(nullptr);
    arc.Open(first.c_str(), nullptr, false);
    arc.Identify(true);
    arc.ReadNextHeader();
    PackedStream stream;
    stream.ShowPercent = false;
    stream.PackedLeft = int64_t(arc.Entry.PackedSize);
    stream.ContinuesNextVolume = (arc.Entry.Flags & EF_SPLIT_AFTER) != 0;
    stream.Attach(&arc.Source, nullptr);
    int got;
    int64_t read = 0;
    while ((got = stream.ReadPacked(buffer.data(), int(buffer.size()))) > 0) read += got;
    dup2(console, 1);
    if (read != int64_t(ENTRY_SIZE)) state.SkipWithError("short read");
    total += read;
  }
  close(devnull);
  close(console);
  state.SetBytesProcessed(total);
  std::string cleanup = std::string("rm -rf ") + dir;
  if (system(cleanup.c_str()) != 0) state.SkipWithError("cleanup failed");
}

BENCHMARK(ReadSplitEntry)->Arg(1)->Arg(4)->Arg(32)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
