// Throughput of the stored path and of the header walk.
//
// CopyStored: packed bytes from memory through PackedStream into memory with
// the unpacked CRC, the work every stored entry costs besides file I/O.
// HeaderWalk: ReadNextHeader and SkipToFollowing over an archive of many
// small entries, read from a file (the per-entry cost of listing).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "decode/packed_stream.h"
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

}  // namespace

BENCHMARK_MAIN();
