// LZ encode throughput (MB/s of input) and ratio per level.
//
// Inputs: generated text-like and binary-like data (deterministic), and,
// when VOK_LZ_ENCODE_FILES names files (separated by ':'), each of those
// files. Every case encodes the whole input as one entry and reports the
// packed size in the counters `packed` and `ratio` (packed / input), so one
// run gives the speed and the size of each level side by side. With
// VOK_LZ_ENCODE_SIZES=1 the program only prints "name level input packed"
// lines, one per file and level, for bench/lz_vs_gzip.sh.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "pack/lz_encoder.h"

namespace {

const size_t GEN_SIZE = 8 << 20;

std::vector<uint8_t> TextLike() {
  return benchinputs::TextLike(GEN_SIZE);
}
std::vector<uint8_t> BinaryLike() {
  return benchinputs::BinaryLike(GEN_SIZE);
}

// Packed size of `data` as one entry, fed in 1 MiB pieces.
size_t PackedSize(LzEncoder& enc, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out;
  size_t total = 0;
  enc.BeginEntry(false, &out);
  const size_t piece = 1 << 20;
  for (size_t at = 0; at < data.size(); at += piece) {
    enc.Encode(data.data() + at, std::min(piece, data.size() - at));
    total += out.size();
    out.clear();
  }
  enc.Finish();
  return total + out.size();
}

void Encode(benchmark::State& state, const std::vector<uint8_t>* data, int level) {
  LzEncoder enc(level);
  size_t packed = 0;
  for (auto _ : state) {
    packed = PackedSize(enc, *data);
    benchmark::DoNotOptimize(packed);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data->size()));
  state.counters["packed"] = double(packed);
  state.counters["ratio"] = data->empty() ? 0 : double(packed) / double(data->size());
}

std::vector<std::pair<std::string, std::vector<uint8_t>>>* Inputs() {
  static std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
  return &inputs;
}

}  // namespace

int main(int argc, char** argv) {
  auto& inputs = *Inputs();
  inputs = benchinputs::FilesNamedBy("VOK_LZ_ENCODE_FILES");
  if (inputs.empty()) {
    inputs.push_back({"text-like", TextLike()});
    inputs.push_back({"binary-like", BinaryLike()});
  }
  const char* sizesOnly = getenv("VOK_LZ_ENCODE_SIZES");
  if (sizesOnly && strcmp(sizesOnly, "1") == 0) {
    for (auto& in : inputs)
      for (int level = LZ_LEVEL_MIN; level <= LZ_LEVEL_MAX; level++) {
        LzEncoder enc(level);
        printf("%s %d %zu %zu\n", in.first.c_str(), level, in.second.size(),
               PackedSize(enc, in.second));
        fflush(stdout);
      }
    return 0;
  }
  for (auto& in : inputs)
    for (int level = LZ_LEVEL_MIN; level <= LZ_LEVEL_MAX; level++)
      benchmark::RegisterBenchmark(("LzEncode/" + in.first + "/m" + std::to_string(level)).c_str(),
                                   Encode, &in.second, level)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
