// LZ decode throughput in MB/s of output.
//
// The inputs are generated deterministically: text-like (words drawn from a
// skewed vocabulary, short lines), binary-like (fixed-size records of counters,
// small deltas and noise) and long runs (few literals, long matches), plus
// optionally the first 16 MiB of a file named by VOK_LZ_BENCH_FILE (plain, and
// through the x86 call filter for an executable's full path). Each is
// packed by the packer's LzEncoder at the level given by the benchmark's
// argument, so the decoder sees the symbol mix and code lengths of real
// archives.
//
// The decode runs through PackedStream memory input with no output and no
// CRC, so that the figure is the decoder's own; one case adds the CRC, as a
// test run (-t) computes it.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "decode/filter_machine.h"
#include "decode/lz_decoder.h"
#include "decode/packed_stream.h"
#include "pack/filter_encoder.h"
#include "pack/lz_encoder.h"

namespace {

const size_t INPUT_SIZE = 16 << 20;

std::vector<uint8_t> TextLike() {
  return benchinputs::TextLike(INPUT_SIZE);
}
std::vector<uint8_t> BinaryLike() {
  return benchinputs::BinaryLike(INPUT_SIZE);
}

std::vector<uint8_t> Runs() {
  std::mt19937 rng(3);
  std::vector<uint8_t> out;
  while (out.size() < INPUT_SIZE) {
    const uint8_t b = uint8_t(rng());
    out.insert(out.end(), 200 + rng() % 2000, b);
    for (int i = 0; i < 4; i++) out.push_back(uint8_t(rng()));
  }
  out.resize(INPUT_SIZE);
  return out;
}

// A file named by VOK_LZ_BENCH_FILE (its first 16 MiB), for figures on
// real data.
std::vector<uint8_t> FromFile() {
  std::vector<uint8_t> out;
  const char* name = getenv("VOK_LZ_BENCH_FILE");
  FILE* f = name != nullptr ? fopen(name, "rb") : nullptr;
  if (f == nullptr) return out;
  out.resize(INPUT_SIZE);
  out.resize(fread(out.data(), 1, out.size(), f));
  fclose(f);
  return out;
}

struct Corpus {
  std::vector<uint8_t> Packed;
  int64_t Size = 0;
};

// Packs `in` through the x86 call and jump filter, as the packer does for
// executables: filter records in the stream, the filtered bytes coded.
void PackFiltered(const std::vector<uint8_t>& in, LzEncoder& encoder) {
  FilterPlan plan;
  plan.Kind = STD_X86_CALL_JUMP;
  FilterRecordWriter records;
  FilterFeeder feeder;
  feeder.Context = &encoder;
  feeder.EmitRecord = [](void* c, const uint8_t* p, size_t n) {
    static_cast<LzEncoder*>(c)->EncodeFilterRecord(p, n);
  };
  feeder.EmitData = [](void* c, const uint8_t* p, size_t n) {
    static_cast<LzEncoder*>(c)->Encode(p, n);
  };
  feeder.Begin(plan, &records);
  feeder.Add(in.data(), in.size());
  feeder.End();
}

// Corpus `which` packed at `level`, made once; corpus 4 is the file's bytes
// packed with the x86 filter.
const Corpus& Get(int which, int level) {
  static Corpus corpora[5][LZ_LEVEL_MAX + 1];
  Corpus& c = corpora[which][level];
  if (c.Size == 0) {
    const std::vector<uint8_t> in = which == 0   ? TextLike()
                                    : which == 1 ? BinaryLike()
                                    : which == 2 ? Runs()
                                                 : FromFile();
    if (in.empty()) return c;
    LzEncoder encoder(level);
    encoder.BeginEntry(false, &c.Packed);
    if (which == 4)
      PackFiltered(in, encoder);
    else
      encoder.Encode(in.data(), in.size());
    encoder.Finish();
    c.Size = int64_t(in.size());
  }
  return c;
}

void DecodeCorpus(benchmark::State& state, int which, bool crc, LzLoop loop = BestLzLoop()) {
  const Corpus& c = Get(which, int(state.range(0)));
  if (c.Size == 0) {
    state.SkipWithError("no input (set VOK_LZ_BENCH_FILE)");
    return;
  }
  PackedStream stream;
  LzDecoder decoder(&stream);
  decoder.Loop = loop;
  decoder.Init();
  for (auto _ : state) {
    stream.Reset();
    stream.SetMemoryInput(c.Packed.data(), int64_t(c.Packed.size()));
    stream.NoOutput = true;
    stream.SkipUnpackedCrc = !crc;
    decoder.DestSize = c.Size;
    decoder.DecodeEntry(29, false);
    if (stream.UnpackedWritten != c.Size) state.SkipWithError("decoded size differs");
    benchmark::DoNotOptimize(stream.UnpackedCrc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * c.Size);
  state.counters["ratio"] = double(c.Packed.size()) / double(c.Size);
}

void BM_LzDecodeText(benchmark::State& state) {
  DecodeCorpus(state, 0, false);
}
void BM_LzDecodeBinary(benchmark::State& state) {
  DecodeCorpus(state, 1, false);
}
void BM_LzDecodeRuns(benchmark::State& state) {
  DecodeCorpus(state, 2, false);
}
void BM_LzDecodeFile(benchmark::State& state) {
  DecodeCorpus(state, 3, false);
}
// The whole path of an executable: LZ, filter records, the filter runs and
// the CRC, as -t does.
void BM_LzDecodeFileX86WithCrc(benchmark::State& state) {
  DecodeCorpus(state, 4, true);
}
void BM_LzDecodeTextWithCrc(benchmark::State& state) {
  DecodeCorpus(state, 0, true);
}
// The portable build of the symbol loop beside the processor's best
// (BM_LzDecodeFile), on the same bytes.
void BM_LzDecodeFilePortableLoop(benchmark::State& state) {
  DecodeCorpus(state, 3, false, LZ_LOOP_PORTABLE);
}

// The argument is the packing level.
BENCHMARK(BM_LzDecodeText)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzDecodeBinary)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzDecodeRuns)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzDecodeFile)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzDecodeFileX86WithCrc)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzDecodeTextWithCrc)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzDecodeFilePortableLoop)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
