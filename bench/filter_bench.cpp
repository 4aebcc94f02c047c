// Filter throughput: each standard routine natively, and the interpreter on a
// program that is not a standard one (a byte-wise add loop, and the honest
// byte-code of the x86 and delta filters with recognition switched off).
// Blocks are 64 KiB of pseudo-random bytes with calls planted for the x86
// kinds; the figure is bytes of block per second.
#include <benchmark/benchmark.h>
#include <string.h>

#include <random>
#include <vector>

#include "decode/filter_machine.h"
#include "pack/filter_assembler.h"
#include "pack/filter_programs.h"

namespace {

const uint32_t BLOCK = 0x10000;

std::vector<uint8_t> Block(int kind) {
  std::mt19937 rng(11);
  std::vector<uint8_t> b(BLOCK);
  for (uint8_t& x : b) x = uint8_t(rng());
  if (kind == STD_X86_CALL || kind == STD_X86_CALL_JUMP)
    for (size_t i = 0; i + 5 <= b.size(); i += 1 + rng() % 20) b[i] = 0xE8;
  return b;
}

void RunCode(benchmark::State& state, const DynArray<uint8_t>& code, bool recognise, int kind,
             uint32_t r0) {
  FilterMachine m;
  m.RecognizeStandard = recognise;
  FilterProgram p;
  m.Compile(code.Items, code.Count, p);
  const std::vector<uint8_t> block = Block(kind);
  p.InitRegs[0] = r0;
  p.InitRegs[1] = 0;
  p.InitRegs[3] = FM_GLOBAL_ADDR;
  p.InitRegs[4] = BLOCK;
  p.GlobalBytes.Resize(FMG_FIXED_SIZE);
  memset(p.GlobalBytes.Items, 0, FMG_FIXED_SIZE);
  const uint32_t length = BLOCK;
  memcpy(p.GlobalBytes.Items + FMG_OUTPUT_SIZE, &length, 4);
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

}  // namespace

BENCHMARK_MAIN();
