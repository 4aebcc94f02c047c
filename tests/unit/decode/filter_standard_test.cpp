// The native standard filters on small blocks with known results, their
// size limits, and recognition by length and CRC-32.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "crypto/crc32.h"
#include "decode/filter_machine.h"
#include "pack/filter_programs.h"

namespace {

struct Result {
  std::vector<uint8_t> Out;
  uint32_t Addr;
};

// Runs `kind` natively as a run of a record would: block at 0, R[4] = length,
// R[6] = position, the global words at their defaults.
Result RunKind(int kind, const std::vector<uint8_t>& block, uint32_t pos = 0, uint32_t r0 = 0,
               uint32_t r1 = 0) {
  FilterMachine m;
  m.Allocate();
  m.LoadBytes(0, block.data(), uint32_t(block.size()));
  memset(m.R, 0, sizeof(m.R));
  m.R[0] = r0;
  m.R[1] = r1;
  m.R[3] = FM_GLOBAL_ADDR;
  m.R[4] = uint32_t(block.size());
  m.R[6] = pos;
  m.SetWord(FM_GLOBAL_ADDR + FMG_OUTPUT_SIZE, uint32_t(block.size()));
  m.SetWord(FM_GLOBAL_ADDR + FMG_OUTPUT_ADDR, 0);
  m.RunStandard(kind);
  const uint32_t addr = m.Word(FM_GLOBAL_ADDR + FMG_OUTPUT_ADDR);
  const uint32_t size = m.Word(FM_GLOBAL_ADDR + FMG_OUTPUT_SIZE);
  return {std::vector<uint8_t>(m.Memory + addr, m.Memory + addr + size), addr};
}

TEST(StandardFilters, X86CallConvertsAbsoluteTargetsBack) {
  std::vector<uint8_t> block(32, 0x90);
  const uint8_t call1[] = {0xE8, 0x05, 0x01, 0x00, 0x00};  // 261 at position 10
  const uint8_t call2[] = {0xE8, 0x00, 0x00, 0x00, 0x01};  // 0x01000000 stays
  memcpy(&block[10], call1, 5);
  memcpy(&block[20], call2, 5);
  const Result r = RunKind(STD_X86_CALL, block);
  std::vector<uint8_t> want = block;
  const uint8_t converted[] = {0xE8, 0xFA, 0x00, 0x00, 0x00};  // 261 - 11
  memcpy(&want[10], converted, 5);
  EXPECT_EQ(r.Out, want);
}

struct X86Case {
  const char* Name;
  uint32_t Address;  // stored after E8 at position 0
  uint32_t Pos;
  uint32_t Want;
};

TEST(StandardFilters, X86CallAddressRanges) {
  const X86Case cases[] = {
      {"small positive", 100, 0, 99},
      {"just below 2^24", 0xFFFFFF, 0x10, 0xFFFFFF - 0x11},
      {"2^24 stays", 0x1000000, 0, 0x1000000},
      {"negative, reachable", 0xFFFFFFF0, 0x20, 0xFFFFFFF0 + 0x1000000},
      {"negative, before the file", 0xFFFFFFF0, 0, 0xFFFFFFF0},
      {"negative, exactly reachable", 0xFFFFFFFF, 0, 0xFFFFFFFF + 0x1000000},
      {"position near 4 GiB", 5, 0xFFFFFFF0, 5 - 0xFFFFFFF1},
  };
  for (const X86Case& c : cases) {
    std::vector<uint8_t> block(8, 0);
    block[0] = 0xE8;
    memcpy(&block[1], &c.Address, 4);
    const Result r = RunKind(STD_X86_CALL, block, c.Pos);
    uint32_t got;
    memcpy(&got, &r.Out[1], 4);
    EXPECT_EQ(got, c.Want) << c.Name;
  }
}

TEST(StandardFilters, X86CallSkipsTheAddressBytesAndShortBlocks) {
  // E8 inside converted address bytes is not a second call; E9 is a call only
  // for the jump variant; a block of 4 bytes is left alone.
  const std::vector<uint8_t> block = {0xE8, 0xE8, 0x10, 0x00, 0x00, 0xE9, 0x20, 0, 0, 0, 0};
  const Result call = RunKind(STD_X86_CALL, block);
  EXPECT_EQ(call.Out, std::vector<uint8_t>({0xE8, 0xE7, 0x10, 0x00, 0x00, 0xE9, 0x20, 0, 0, 0, 0}));
  const Result jump = RunKind(STD_X86_CALL_JUMP, block);
  EXPECT_EQ(jump.Out, std::vector<uint8_t>({0xE8, 0xE7, 0x10, 0x00, 0x00, 0xE9, 0x1A, 0, 0, 0, 0}));
  const std::vector<uint8_t> four = {0xE8, 1, 0, 0};
  EXPECT_EQ(RunKind(STD_X86_CALL, four).Out, four);
  const std::vector<uint8_t> five = {0xE8, 1, 0, 0, 0};
  EXPECT_EQ(RunKind(STD_X86_CALL, five).Out, std::vector<uint8_t>({0xE8, 0, 0, 0, 0}));
}

// The x86 routines search for opcodes many bytes at a time, in each build of
// the search (byte loop, SSE2, AVX2); a plain byte loop is the reference. The cases put opcodes at
// the ends of the block, at the edges of 16-byte steps, in runs, behind converted address bytes,
// and fill the memory behind the block with E8, which must not be taken.
std::vector<uint8_t> X86Reference(std::vector<uint8_t> d, uint32_t pos, bool jumps) {
  if (d.size() < 5) return d;
  for (uint32_t i = 0; i + 5 <= d.size();) {
    if (d[i] != 0xE8 && !(jumps && d[i] == 0xE9)) {
      i++;
      continue;
    }
    int32_t a;
    memcpy(&a, &d[i + 1], 4);
    const uint32_t o = pos + i + 1;
    uint32_t v = uint32_t(a);
    if (a < 0) {
      if (int32_t(uint32_t(a) + o) >= 0) v = uint32_t(a) + 0x1000000;
    } else if (uint32_t(a) < 0x1000000) {
      v = uint32_t(a) - o;
    }
    memcpy(&d[i + 1], &v, 4);
    i += 5;
  }
  return d;
}

TEST(StandardFilters, X86SearchMatchesTheByteLoop) {
  struct Case {
    const char* Name;
    size_t Length;
    std::vector<size_t> Opcodes;  // positions of planted E8/E9 (alternating)
    uint32_t Gap;                 // besides: an opcode about every Gap bytes, 0 none
  };
  const Case cases[] = {
      {"none", 100, {}, 0},
      {"first and last possible", 64, {0, 59}, 0},
      {"in the last four bytes", 64, {60, 61, 62, 63}, 0},
      {"at 16-byte edges", 80, {15, 16, 31, 32, 47, 48}, 0},
      {"a run", 40, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 0},
      {"address bytes across 16-byte edges", 64, {12, 17, 30, 35, 46, 51}, 0},
      {"opcodes in address bytes across an edge", 48, {14, 16, 17, 18, 19}, 0},
      {"several in one 16-byte step", 48, {0, 5, 10, 15, 21, 26}, 0},
      {"length 5", 5, {0}, 0},
      {"length 6, late", 6, {1}, 0},
      {"length 20", 20, {14, 15}, 0},
      {"dense", 4099, {}, 3},
      {"sparse", 20000, {}, 45},
      {"rare", 65536, {}, 900},
  };
  // Every build of the search this processor runs, each against the byte loop.
  std::vector<X86SearchEngine> engines = {X86_SEARCH_PORTABLE};
  if (BestX86Search() != X86_SEARCH_PORTABLE) engines.push_back(X86_SEARCH_SSE2);
  if (BestX86Search() == X86_SEARCH_AVX2) engines.push_back(X86_SEARCH_AVX2);
  std::mt19937 rng(77);
  for (const Case& c : cases) {
    std::vector<uint8_t> block(c.Length);
    for (uint8_t& x : block) {
      x = uint8_t(rng());
      if (x == 0xE8 || x == 0xE9) x = 0x90;
    }
    // Targets of every range the conversion tells apart.
    const uint32_t targets[] = {100, 0xFFFFFF, 0x1000000, 0xFFFFFFF0, 0xFFFFFFFF, 7};
    bool jumpNext = false;
    auto plant = [&](size_t at) {
      block[at] = jumpNext ? 0xE9 : 0xE8;
      jumpNext = !jumpNext;
      const uint32_t t = targets[rng() % 6];
      for (size_t k = 0; k < 4 && at + 1 + k < block.size(); k++)
        block[at + 1 + k] = uint8_t(t >> (8 * k));
    };
    if (c.Gap != 0)
      for (size_t at = rng() % c.Gap; at < block.size(); at += 1 + rng() % (2 * c.Gap)) plant(at);
    for (size_t at : c.Opcodes) block[at] = jumpNext ? 0xE9 : 0xE8, jumpNext = !jumpNext;

    for (const X86SearchEngine engine : engines) {
      for (const bool jumps : {false, true}) {
        for (const uint32_t pos : {0u, 12345u, 0xFFFFFF00u}) {
          FilterMachine m;
          m.X86Search = engine;
          m.Allocate();
          const std::vector<uint8_t> behind(block.size() + 64, 0xE8);
          m.LoadBytes(0, behind.data(), uint32_t(behind.size()));
          m.LoadBytes(0, block.data(), uint32_t(block.size()));
          m.R[4] = uint32_t(block.size());
          m.R[6] = pos;
          m.RunStandard(jumps ? STD_X86_CALL_JUMP : STD_X86_CALL);
          const std::vector<uint8_t> got(m.Memory, m.Memory + block.size());
          EXPECT_EQ(got, X86Reference(block, pos, jumps))
              << c.Name << (jumps ? " (jumps)" : "") << " at " << pos << ", search " << engine;
          EXPECT_TRUE(std::all_of(m.Memory + block.size(), m.Memory + behind.size(),
                                  [](uint8_t b) { return b == 0xE8; }))
              << c.Name << ": bytes behind the block changed, search " << engine;
        }
      }
    }
  }
}

TEST(StandardFilters, EscapeExpandsEscapedBytes) {
  const Result r = RunKind(STD_ESCAPE, {7, 2, 2, 2, 0x61, 9});
  EXPECT_EQ(r.Out, std::vector<uint8_t>({7, 2, 0x41, 9}));
  EXPECT_EQ(r.Addr, 6u);
}

TEST(StandardFilters, DeltaExample) {
  const Result r = RunKind(STD_DELTA, {1, 2, 3, 4, 5, 6}, 0, 3);
  EXPECT_EQ(r.Out, std::vector<uint8_t>({0xFF, 0xFD, 0xFB, 0xFD, 0xF9, 0xF5}));
  EXPECT_EQ(r.Addr, 6u);
}

TEST(StandardFilters, DeltaWithHugeChannelCountWritesOneBytePerChannel) {
  const Result r = RunKind(STD_DELTA, {1, 2, 3}, 0, 0xFFFFFFFF);
  EXPECT_EQ(r.Out, std::vector<uint8_t>({0xFF, 0xFE, 0xFD}));
}

TEST(StandardFilters, RgbPredictsFromTheRowAbove) {
  // Width 6 (two pixels a row), two rows; no colour-difference pass (r past
  // the end). Channel 0 takes the first four input bytes: i=0 and i=3 have
  // no row above and predict the previous byte (0 - 0xF6 = 10, 10 - 0xEC = 30);
  // i=6 has u = 30, ul = 10, prev 30: pa = pb = 20 <= pc = 40, so prev is
  // kept (30 - 0xE2 = 60); i=9 likewise predicts 60 (60 - 0xFF = 61).
  const std::vector<uint8_t> in = {0xF6, 0xEC, 0xE2, 0xFF, 0xFF, 0xFF,
                                   0xFB, 0xFB, 0xFB, 0xFF, 0xFF, 0xFF};
  const Result r = RunKind(STD_RGB, in, 0, 6, 100);
  EXPECT_EQ(r.Out[0], 10);
  EXPECT_EQ(r.Out[3], 30);
  EXPECT_EQ(r.Out[6], 60);
  EXPECT_EQ(r.Out[9], 61);
  EXPECT_EQ(r.Addr, 12u);
}

TEST(StandardFilters, AudioFirstSamplesOfOneChannel) {
  // All predictors start at zero: the first output is -b, then prev - b.
  const Result r = RunKind(STD_AUDIO, {0xFE, 0xFF, 0x00}, 0, 1);
  EXPECT_EQ(r.Out[0], 2);
  EXPECT_EQ(r.Out[1], 3);
  EXPECT_EQ(r.Out[2], 3);
}

// The decoder hands a block in the window to the machine with
// LoadAndInvoke, which lets the x86 search copy it as it goes. Whatever the
// block, the program and the memory left by earlier runs, the machine must
// end exactly as after LoadBytes and Invoke: every byte of memory, the
// registers and the output place. The lengths fall around the search's
// 64-byte steps and its copy, which runs one step ahead, and around the
// limits; the memory behind the block holds opcodes that must not be taken.
TEST(StandardFilters, LoadAndInvokeEndsAsLoadingFirst) {
  struct Case {
    const char* Name;
    int Kind;
    uint32_t Length;
    bool Interpreted;  // the byte-code run by the interpreter
    int32_t R4Change;  // a record's given R[4]: the length plus this
  };
  const Case cases[] = {
      {"empty", STD_X86_CALL, 0, false, 0},
      {"shorter than an opcode and address", STD_X86_CALL, 4, false, 0},
      {"one opcode's room", STD_X86_CALL_JUMP, 5, false, 0},
      {"just under one step", STD_X86_CALL, 63, false, 0},
      {"one step", STD_X86_CALL_JUMP, 64, false, 0},
      {"under two steps", STD_X86_CALL, 127, false, 0},
      {"two steps", STD_X86_CALL, 128, false, 0},
      {"two steps and one", STD_X86_CALL_JUMP, 129, false, 0},
      {"three steps less one", STD_X86_CALL, 191, false, 0},
      {"three steps and four", STD_X86_CALL, 196, false, 0},
      {"a page and three", STD_X86_CALL_JUMP, 4099, false, 0},
      {"the largest block", STD_X86_CALL, 0x3BFFF, false, 0},
      {"above the x86 limit", STD_X86_CALL, 0x3C000, false, 0},
      {"into the global area", STD_X86_CALL, 0x3C010, false, 0},
      {"R[4] shorter than the block", STD_X86_CALL, 5000, false, -100},
      {"R[4] longer than the block", STD_X86_CALL_JUMP, 5000, false, 300},
      {"the byte-code in the interpreter", STD_X86_CALL, 3000, true, 0},
      {"another standard program", STD_DELTA, 3000, false, 0},
  };
  std::vector<X86SearchEngine> engines = {X86_SEARCH_PORTABLE};
  if (BestX86Search() != X86_SEARCH_PORTABLE) engines.push_back(X86_SEARCH_SSE2);
  if (BestX86Search() == X86_SEARCH_AVX2) engines.push_back(X86_SEARCH_AVX2);
  std::mt19937 rng(5);
  // Code-like bytes: an opcode byte about one in six, so that opcodes fall
  // on every offset of a step and their addresses run across step edges.
  auto codeLike = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (uint8_t& x : v) {
      const uint32_t r = uint32_t(rng());
      x = r % 6 == 0 ? uint8_t(0xE8 + (r >> 8) % 2) : uint8_t(r >> 16);
    }
    return v;
  };
  const std::vector<uint8_t> stale = codeLike(FM_MEMORY_SIZE);
  for (const Case& c : cases) {
    const std::vector<uint8_t> block = codeLike(c.Length);
    DynArray<uint8_t> code;
    ASSERT_TRUE(StandardFilterCode(c.Kind, code));
    for (const X86SearchEngine engine : engines) {
      FilterMachine first, fused;
      FilterProgram firstProgram, fusedProgram;
      for (FilterMachine* m : {&first, &fused}) {
        m->RecognizeStandard = !c.Interpreted;
        m->X86Search = engine;
        m->LoadBytes(0, stale.data(), FM_MEMORY_SIZE);
      }
      first.Compile(code.Items, code.Count, firstProgram);
      fused.Compile(code.Items, code.Count, fusedProgram);
      const uint32_t values[7] = {4, 0, 0, 0, uint32_t(int32_t(c.Length) + c.R4Change)};
      const uint32_t given = 1u | (c.R4Change != 0 ? 1u << 4 : 0u);
      for (FilterProgram* p : {&firstProgram, &fusedProgram}) {
        p->PrepareRun(c.Length, 0, given, values);
        p->SetPosition(0x7FFFF000u);
      }
      first.LoadBytes(0, block.data(), c.Length);
      first.Invoke(firstProgram);
      fused.LoadAndInvoke(fusedProgram, block.data(), c.Length);

      const std::string what = std::string(c.Name) + ", search " + std::to_string(engine);
      EXPECT_EQ(0, memcmp(first.Memory, fused.Memory, FM_MEMORY_SIZE + FM_MEMORY_SPARE)) << what;
      EXPECT_EQ(0, memcmp(first.R, fused.R, sizeof first.R)) << what;
      EXPECT_EQ(firstProgram.OutputData - first.Memory, fusedProgram.OutputData - fused.Memory)
          << what;
      EXPECT_EQ(firstProgram.OutputSize, fusedProgram.OutputSize) << what;
      // And the run did its work: the x86 blocks the routine accepts come
      // out converted as by the byte loop.
      const bool x86 = c.Kind == STD_X86_CALL || c.Kind == STD_X86_CALL_JUMP;
      if (x86 && c.R4Change == 0 && c.Length < 0x3C000) {
        const std::vector<uint8_t> got(fused.Memory, fused.Memory + c.Length);
        EXPECT_EQ(got, X86Reference(block, 0x7FFFF000u, c.Kind == STD_X86_CALL_JUMP)) << what;
      }
    }
  }
}

struct LimitCase {
  int Kind;
  uint32_t Length;  // first length refused
};

TEST(StandardFilters, BlocksAboveTheLimitAreLeftAlone) {
  const LimitCase cases[] = {
      {STD_X86_CALL, 0x3C000}, {STD_IA64, 0x3C000}, {STD_ESCAPE, 0x1E000}, {STD_DELTA, 0x1E000}};
  for (const LimitCase& c : cases) {
    std::vector<uint8_t> block(c.Length, 0xE8);
    block[0] = 2;
    block[1] = 0x61;
    const Result r = RunKind(c.Kind, block, 0, 1);
    if (c.Kind == STD_DELTA) {
      EXPECT_EQ(r.Addr, c.Length);  // the address is set before the check
    } else {
      EXPECT_EQ(r.Out, block) << c.Kind;
    }
  }
}

TEST(StandardFilters, RecognitionByLengthAndCrc) {
  // A 29-byte code that is not the delta program is not recognised, even
  // with a valid check byte; the same length and CRC are what decide.
  std::vector<uint8_t> code(29, 0x11);
  EXPECT_EQ(FilterMachine::StandardKind(code.data(), 29), STD_NONE);
  EXPECT_EQ(FilterMachine::StandardKind(code.data(), 0), STD_NONE);
  code.resize(30);
  EXPECT_EQ(FilterMachine::StandardKind(code.data(), 30), STD_NONE);
}

}  // namespace
