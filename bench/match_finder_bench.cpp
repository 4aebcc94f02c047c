// The binary-tree match finder of levels 4 and 5, in its two uses by a
// stretch's parser: priming (the 4 MiB before a stretch entered into the
// tree, none searched) and searching (FindMatches at every position of the
// stretch after it). MB/s of positions entered or searched.
//
// Inputs: VOK_LZ_ENCODE_FILES (files separated by ':'), each cut into its
// first 4 MiB as history and the next 4 MiB as the stretch; without it the
// generated text-like and binary-like data of lz_encode_bench. Counter
// `found`: candidates reported per searched position, which changes only
// when what the search finds does. Run it pinned, e.g.
//   taskset -c 3 build/bench/bench/match_finder_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "pack/match_finder.h"

namespace {

const size_t PART = size_t(4) << 20;

// The level 5 finder, as LzEncoder configures it.
std::unique_ptr<MatchFinder> LevelFiveFinder() {
  std::unique_ptr<MatchFinder> f(new MatchFinder());
  f->Configure(48, 96, 48, true);
  return f;
}

void Prime(benchmark::State& state, const std::vector<uint8_t>* data) {
  std::unique_ptr<MatchFinder> f = LevelFiveFinder();
  const size_t history = std::min(PART, data->size());
  for (auto _ : state) {
    f->Reset();
    f->PrimeHistory(data->data(), history);
    // The history goes in when the next bytes come; one byte brings it in.
    f->Append(data->data(), 1);
    benchmark::DoNotOptimize(f->End);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(history));
}

void Search(benchmark::State& state, const std::vector<uint8_t>* data) {
  std::unique_ptr<MatchFinder> f = LevelFiveFinder();
  const size_t history = std::min(PART, data->size() / 2);
  const size_t stretch = std::min(PART, data->size() - history);
  MatchCandidate out[MF_MAX_CANDIDATES];
  size_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f->Reset();
    f->PrimeHistory(data->data(), history);
    f->Append(data->data() + history, stretch);  // enters the history
    state.ResumeTiming();
    found = 0;
    for (; f->Pos < f->End; f->Pos++) found += size_t(f->FindMatches(f->Pos, MF_MAX_MATCH, out));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stretch));
  state.counters["found"] = stretch > 0 ? double(found) / double(stretch) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  static std::vector<benchinputs::NamedInput> inputs;
  inputs = benchinputs::FilesNamedBy("VOK_LZ_ENCODE_FILES");
  if (inputs.empty()) {
    inputs.push_back({"text-like", benchinputs::TextLike(2 * PART)});
    inputs.push_back({"binary-like", benchinputs::BinaryLike(2 * PART)});
  }
  for (auto& in : inputs) {
    benchmark::RegisterBenchmark(("MatchFinder/prime/" + in.first).c_str(), Prime, &in.second)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("MatchFinder/search/" + in.first).c_str(), Search, &in.second)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
