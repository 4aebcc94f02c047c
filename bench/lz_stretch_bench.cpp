// The packer's LZ encoder (the stretch form) by level, thread count,
// stretch size and history: MB/s of input and the packed size.
//
// Inputs: VOK_LZ_ENCODE_FILES (files separated by ':'), each encoded whole
// as one entry fed in 1 MiB pieces, as the packer feeds a file; without it
// the generated text-like and binary-like data of lz_encode_bench. Cases:
// levels VOK_STRETCH_LEVELS (default "3,5"), threads VOK_STRETCH_THREADS
// (default "1,8"), stretch sizes in KiB VOK_STRETCH_KIB (default 0, the
// packer's for the level) and histories in KiB VOK_STRETCH_HISTORY_KIB (default 4096, the
// whole window, as the packer). Counters: `packed`
// (bytes) and `ratio` (packed / input). Run it under `taskset` to pin the
// cores, e.g.
//   taskset -c 0-7 build/bench/bench/lz_stretch_bench
// The archive is the same for every thread count; the stretch size and the
// history change it (the packer's are fixed).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "pack/lz_encoder.h"

namespace {

std::vector<int> Numbers(const char* name, const char* fallback) {
  const char* text = getenv(name);
  std::string list = text && *text ? text : fallback;
  std::vector<int> out;
  size_t at = 0;
  while (at < list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    out.push_back(atoi(list.substr(at, comma - at).c_str()));
    at = comma + 1;
  }
  return out;
}

struct Case {
  const std::vector<uint8_t>* Data;
  int Level;
  int Threads;
  uint32_t StretchBytes;
  uint32_t HistoryBytes;
};

void Encode(benchmark::State& state, Case c) {
  size_t packed = 0;
  for (auto _ : state) {
    LzEncoder enc(c.Level, c.Threads, c.StretchBytes, c.HistoryBytes);
    std::vector<uint8_t> out;
    size_t total = 0;
    enc.BeginEntry(false, &out);
    const size_t piece = 1 << 20;
    for (size_t at = 0; at < c.Data->size(); at += piece) {
      enc.Encode(c.Data->data() + at, std::min(piece, c.Data->size() - at));
      total += out.size();
      out.clear();
    }
    enc.EndsRun();  // one entry, one run, as the packer codes a single file
    enc.Finish();
    packed = total + out.size();
    benchmark::DoNotOptimize(packed);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.Data->size()));
  state.counters["packed"] = double(packed);
  state.counters["ratio"] = c.Data->empty() ? 0 : double(packed) / double(c.Data->size());
}

}  // namespace

int main(int argc, char** argv) {
  static std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
  inputs = benchinputs::FilesNamedBy("VOK_LZ_ENCODE_FILES");
  if (inputs.empty()) {
    inputs.push_back({"text-like", benchinputs::TextLike(32 << 20)});
    inputs.push_back({"binary-like", benchinputs::BinaryLike(32 << 20)});
  }
  const std::vector<int> levels = Numbers("VOK_STRETCH_LEVELS", "3,5");
  const std::vector<int> threads = Numbers("VOK_STRETCH_THREADS", "1,8");
  // 0: the level's own stretch size.
  const std::vector<int> kib = Numbers("VOK_STRETCH_KIB", "0");
  const std::vector<int> history = Numbers("VOK_STRETCH_HISTORY_KIB", "4096");
  for (auto& in : inputs)
    for (int level : levels)
      for (int given : kib)
        for (int h : history)
          for (int t : threads) {
            const int k = given > 0 ? given : int(LzStretchBytes(level) >> 10);
            const std::string name = "LzStretch/" + in.first + "/m" + std::to_string(level) + "/s" +
                                     std::to_string(k) + "k/h" + std::to_string(h) + "k/j" +
                                     std::to_string(t);
            const uint32_t hb = std::min(uint32_t(h) << 10, uint32_t(LZ_STRETCH_HISTORY));
            benchmark::RegisterBenchmark(name.c_str(), Encode,
                                         Case{&in.second, level, t, uint32_t(k) << 10, hb})
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->UseRealTime();
          }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
