// Filter throughput: each standard routine natively, and the interpreter on a
// program that is not a standard one (a byte-wise add loop, and the honest
// byte-code of the x86 and delta filters with recognition switched off).
// Blocks are 64 KiB of pseudo-random bytes with calls planted for the x86
// kinds; the figure is bytes of block per second.
//
// BM_BinariesCorpus packs the binaries corpus (scripts/bench_corpus.sh:
// $VOK_CORPUS_DIR, default build/corpus, file binaries.bin) with the LZ
// encoder at level 3 without a filter, with the x86 call filter and with the
// call and jump filter, and reports the packed sizes; it is skipped when the
// corpus has not been built.
#include <benchmark/benchmark.h>
#include <string.h>

#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <vector>

#include "decode/filter_machine.h"
#include "pack/filter_assembler.h"
#include "pack/filter_encoder.h"
#include "pack/filter_programs.h"
#include "pack/lz_encoder.h"

namespace {

const uint32_t BLOCK = 0x10000;

// For the x86 kinds, opcodes are planted at gaps of 1 to 2 * gap - 1 bytes;
// other E8 and E9 bytes are taken out, so that `gap` is the mean distance.
std::vector<uint8_t> Block(int kind, uint32_t gap = 10) {
  std::mt19937 rng(11);
  std::vector<uint8_t> b(BLOCK);
  for (uint8_t& x : b) x = uint8_t(rng());
  if (kind == STD_X86_CALL || kind == STD_X86_CALL_JUMP) {
    for (uint8_t& x : b)
      if (x == 0xE8 || x == 0xE9) x = 0;
    for (size_t i = 0; i + 5 <= b.size(); i += 1 + rng() % (2 * gap - 1)) b[i] = 0xE8;
  }
  return b;
}

void RunCode(benchmark::State& state, const DynArray<uint8_t>& code, bool recognise, int kind,
             uint32_t r0, uint32_t gap = 10) {
  FilterMachine m;
  m.RecognizeStandard = recognise;
  FilterProgram p;
  m.Compile(code.Items, code.Count, p);
  const std::vector<uint8_t> block = Block(kind, gap);
  const uint32_t given[7] = {r0};
  p.PrepareRun(BLOCK, 0, 0x01, given);
  for (auto _ : state) {
    m.LoadBytes(0, block.data(), BLOCK);
    m.Invoke(p);
    benchmark::DoNotOptimize(p.OutputData);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * BLOCK);
}

uint32_t ParamOf(int kind) {
  return kind == STD_RGB ? 12 : (kind == STD_DELTA || kind == STD_AUDIO) ? 4 : 0;
}

void BM_Native(benchmark::State& state) {
  const int kind = int(state.range(0));
  DynArray<uint8_t> code;
  StandardFilterCode(kind, code);
  RunCode(state, code, true, kind, ParamOf(kind));
}
BENCHMARK(BM_Native)->DenseRange(1, 7)->ArgName("kind");

// The x86 call filter by mean distance between opcodes: executables have one
// E8 byte in about 55 and an E8 or E9 byte in about 45.
void BM_NativeX86ByGap(benchmark::State& state) {
  DynArray<uint8_t> code;
  StandardFilterCode(STD_X86_CALL_JUMP, code);
  RunCode(state, code, true, STD_X86_CALL_JUMP, 0, uint32_t(state.range(0)));
}
BENCHMARK(BM_NativeX86ByGap)->Arg(10)->Arg(45)->Arg(150)->ArgName("gap");

void BM_InterpretedStandard(benchmark::State& state) {
  const int kind = int(state.range(0));
  FilterAssembler a;
  BuildStandardProgram(kind, a);
  DynArray<uint8_t> code;
  a.Assemble(code);
  RunCode(state, code, false, kind, ParamOf(kind));
}
BENCHMARK(BM_InterpretedStandard)->DenseRange(1, 7)->ArgName("kind");

void BM_InterpretedAddLoop(benchmark::State& state) {
  FilterAssembler a;
  const int loop = a.NewLabel();
  a.Op(FOP_SUB, AReg(0), AReg(0));
  a.Bind(loop);
  a.Op(FOP_CMP, AReg(0), AReg(4));
  a.Op(FOP_JAE, FilterAssembler::Exit());
  a.OpB(FOP_ADD, AMem(0), AImm(1));
  a.Op(FOP_INC, AReg(0));
  a.Op(FOP_JMP, a.Target(loop));
  DynArray<uint8_t> code;
  a.Assemble(code);
  RunCode(state, code, false, 0, 0);
}
BENCHMARK(BM_InterpretedAddLoop);

std::vector<uint8_t> ReadCorpus(const char* name) {
  const char* dir = getenv("VOK_CORPUS_DIR");
  const std::string path = std::string(dir ? dir : "build/corpus") + "/" + name;
  std::vector<uint8_t> data;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  uint8_t buf[1 << 16];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(f);
  return data;
}

void BM_BinariesCorpus(benchmark::State& state) {
  static const std::vector<uint8_t> corpus = ReadCorpus("binaries.bin");
  if (corpus.empty()) {
    state.SkipWithError("no corpus: run scripts/bench_corpus.sh first");
    return;
  }
  FilterPlan plan;
  plan.Kind = int(state.range(0));
  size_t packedSize = 0;
  for (auto _ : state) {
    LzEncoder enc(3);
    std::vector<uint8_t> packed;
    enc.BeginEntry(false, &packed);
    FilterRecordWriter records;
    FilterFeeder feeder;
    feeder.Context = &enc;
    feeder.EmitRecord = [](void* c, const uint8_t* p, size_t n) {
      static_cast<LzEncoder*>(c)->EncodeFilterRecord(p, n);
    };
    feeder.EmitData = [](void* c, const uint8_t* p, size_t n) {
      static_cast<LzEncoder*>(c)->Encode(p, n);
    };
    feeder.Begin(plan, &records);
    packedSize = 0;
    for (size_t at = 0; at < corpus.size(); at += 1 << 20) {
      const size_t n = corpus.size() - at < (1u << 20) ? corpus.size() - at : 1u << 20;
      feeder.Add(corpus.data() + at, n);
      packedSize += packed.size();
      packed.clear();
    }
    feeder.End();
    enc.Finish();
    packedSize += packed.size();
  }
  state.counters["input_bytes"] = double(corpus.size());
  state.counters["packed_bytes"] = double(packedSize);
  state.counters["ratio"] = double(packedSize) / double(corpus.size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus.size()));
}
// The x86 call and jump filter natively over the first 16 MiB of the
// binaries corpus in blocks of 128 KiB: real code's opcode density and
// address ranges, which decide how well the search's and the conversion's
// branches are predicted; by build of the search (the portable byte loop,
// SSE2, AVX2 where the processor has it), with the block loaded first
// (fused 0) or copied by the search as it goes, as the decoder has it
// (LoadAndInvoke, fused 1). Skipped without the corpus.
void BM_NativeX86OnBinaries(benchmark::State& state) {
  static const std::vector<uint8_t> corpus = ReadCorpus("binaries.bin");
  if (corpus.empty()) {
    state.SkipWithError("no corpus: run scripts/bench_corpus.sh first");
    return;
  }
  const size_t size = corpus.size() < (16u << 20) ? corpus.size() : 16u << 20;
  const uint32_t block = 0x20000;
  const X86SearchEngine engine = X86SearchEngine(state.range(1));
  if (engine == X86_SEARCH_AVX2 && BestX86Search() != X86_SEARCH_AVX2) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  FilterMachine m;
  m.X86Search = engine;
  FilterProgram p;
  DynArray<uint8_t> code;
  StandardFilterCode(int(state.range(0)), code);
  m.Compile(code.Items, code.Count, p);
  for (auto _ : state) {
    for (size_t at = 0; at + block <= size; at += block) {
      p.PrepareRun(block, 0);
      p.SetPosition(at);
      if (state.range(2) != 0) {
        m.LoadAndInvoke(p, corpus.data() + at, block);
      } else {
        m.LoadBytes(0, corpus.data() + at, block);
        m.Invoke(p);
      }
      benchmark::DoNotOptimize(p.OutputData);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size / block * block));
}
BENCHMARK(BM_NativeX86OnBinaries)
    ->ArgsProduct({{STD_X86_CALL, STD_X86_CALL_JUMP},
                   {X86_SEARCH_PORTABLE, X86_SEARCH_SSE2, X86_SEARCH_AVX2},
                   {0, 1}})
    ->ArgNames({"kind", "search", "fused"});

BENCHMARK(BM_BinariesCorpus)
    ->Arg(STD_NONE)
    ->Arg(STD_X86_CALL)
    ->Arg(STD_X86_CALL_JUMP)
    ->ArgName("kind")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
