// The packer's standard filter byte-code against the module.
//
// Differential: for every standard kind, the honest byte-code program run by
// the interpreter (recognition switched off) must leave exactly what the
// native routine leaves, on a table of random blocks, positions and
// parameters. Recognition: the byte-code the packer writes for each kind has
// the standard length and CRC, a valid check byte, and is recognised.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <vector>

#include "crypto/crc32.h"
#include "decode/filter_machine.h"
#include "pack/filter_programs.h"

namespace {

// What one run leaves behind, copied out of the machine because OutputData points into the memory
// of a FilterMachine that is gone once RunCode returns. Addr is an offset from the start of that
// memory, so runs on two different machines can be compared.
struct Outcome {
  std::vector<uint8_t> Out;
  uint32_t Addr;
  std::vector<uint8_t> Data;  // the first 2N + 8 bytes of memory afterwards
};

// A run set up as its record would (the use count 0, r0 and r1 given).
void PrepareRun(FilterProgram& run, uint32_t length, uint32_t pos, uint32_t r0, uint32_t r1) {
  const uint32_t given[7] = {r0, r1};
  run.PrepareRun(length, 0, 0x03, given);
  run.SetPosition(pos);
}

// Compiles and runs `code` over `block` on a fresh machine, so nothing carries over between runs.
// RecognizeStandard has to be set before Compile, which is where the first command becomes
// FOP_STANDARD or stays ordinary byte-code.
Outcome RunCode(const DynArray<uint8_t>& code, bool recognise, const std::vector<uint8_t>& block,
                uint32_t pos, uint32_t r0, uint32_t r1) {
  FilterMachine m;
  m.RecognizeStandard = recognise;
  FilterProgram p;
  m.Compile(code.Items, code.Count, p);
  m.Allocate();
  m.LoadBytes(0, block.data(), uint32_t(block.size()));
  PrepareRun(p, uint32_t(block.size()), pos, r0, r1);
  m.Invoke(p);
  Outcome o;
  o.Out.assign(p.OutputData, p.OutputData + p.OutputSize);
  o.Addr = uint32_t(p.OutputData - m.Memory);
  size_t keep = 2 * block.size() + 8;
  // The comparison stops at the global area.
  if (keep > FM_GLOBAL_ADDR) keep = FM_GLOBAL_ADDR;
  o.Data.assign(m.Memory, m.Memory + keep);
  // Proves which path ran. Without it, a comparison of the two paths could be comparing one path
  // with itself.
  EXPECT_EQ(p.Commands[0].Opcode == FOP_STANDARD, recognise);
  return o;
}

// Blocks with the structure each filter looks for.
std::vector<uint8_t> MakeBlock(int kind, size_t n, std::mt19937& rng) {
  std::vector<uint8_t> b(n);
  for (uint8_t& x : b) x = uint8_t(rng());
  if (kind == STD_X86_CALL || kind == STD_X86_CALL_JUMP) {
    // An opcode is planted only where its four operand bytes still fit: a block of 4 gets none, a
    // block of 5 gets one at offset 0. Steps of 1 to 12 let a later opcode overwrite part of an
    // earlier operand.
    for (size_t i = 0; i + 5 <= n; i += 1 + rng() % 12) {
      b[i] = (rng() & 1) ? 0xE8 : 0xE9;
      uint32_t a;
      // Operands are below 2^24, from 0 down to -4095, arbitrary, or from 0 down to -63, the
      // negative ones wrapped to 32 bits.
      switch (rng() % 4) {
        case 0:
          a = rng() % 0x1000000;
          break;
        case 1:
          a = uint32_t(-int32_t(rng() % 0x1000));
          break;
        case 2:
          a = uint32_t(rng());
          break;
        default:
          a = uint32_t(-int32_t(rng() % 64));
          break;
      }
      memcpy(&b[i + 1], &a, 4);
    }
  } else if (kind == STD_ESCAPE) {
    // Random bytes alone would hold the value 2 about once in 256; here at least a quarter of them
    // do.
    for (size_t i = 0; i < n; i++)
      if (rng() % 4 == 0) b[i] = 2;
  } else if (kind == STD_IA64) {
    for (size_t i = 0; i < n; i++)
      if (rng() % 3 == 0) b[i] = uint8_t((b[i] & 0xC3) | 0x28);  // many op type 5 nibbles
  }
  return b;
}

struct DiffCase {
  int Kind;
  size_t Length;
  uint32_t Pos;
  uint32_t R0, R1;
};

class FilterDifferential : public ::testing::TestWithParam<int> {};

TEST_P(FilterDifferential, InterpreterMatchesNative) {
  const int kind = GetParam();
  FilterAssembler a;
  BuildStandardProgram(kind, a);
  DynArray<uint8_t> honest, native;
  a.Assemble(honest);
  ASSERT_TRUE(StandardFilterCode(kind, native));

  std::mt19937 rng(1234 + kind);
  std::vector<DiffCase> cases;
  const size_t lengths[] = {0, 1, 4, 5, 6, 21, 22, 37, 38, 100, 999, 4096, 20000};
  for (size_t n : lengths) {
    for (int rep = 0; rep < 3; rep++) {
      DiffCase c{kind, n, 0, 0, 0};
      c.Pos = rep == 0   ? 0
              : rep == 1 ? uint32_t(rng() % 100000)
                         : 0xFFFFFF00u + uint32_t(rng() % 256);
      if (kind == STD_DELTA || kind == STD_AUDIO) {
        const uint32_t channels[] = {1, 2, 3, 4, 7, 16, 0, uint32_t(n + 3)};
        c.R0 = channels[rng() % 8];
      } else if (kind == STD_RGB) {
        const uint32_t widths[] = {3, 6, 9, 12, 30, 300, 0, 4, 0x80000003u};
        c.R0 = widths[rng() % 9];
        c.R1 = uint32_t(rng() % 4);
      }
      cases.push_back(c);
    }
  }
  // Block sizes at the routines' limits.
  if (kind == STD_X86_CALL || kind == STD_X86_CALL_JUMP || kind == STD_IA64) {
    cases.push_back({kind, 0x3BFFF, 77, 0, 0});
    cases.push_back({kind, 0x3C000, 77, 0, 0});
  } else {
    cases.push_back({kind, 0x1DFFF, 5, 2, 1});
    cases.push_back({kind, 0x1E000, 5, 2, 1});
  }
  for (const DiffCase& c : cases) {
    const std::vector<uint8_t> block = MakeBlock(kind, c.Length, rng);
    const Outcome want = RunCode(native, true, block, c.Pos, c.R0, c.R1);
    const Outcome got = RunCode(honest, false, block, c.Pos, c.R0, c.R1);
    ASSERT_EQ(got.Addr, want.Addr) << "kind " << kind << " length " << c.Length;
    ASSERT_EQ(got.Out, want.Out) << "kind " << kind << " length " << c.Length << " pos " << c.Pos
                                 << " r0 " << c.R0 << " r1 " << c.R1;
    ASSERT_EQ(got.Data, want.Data) << "kind " << kind << " length " << c.Length;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FilterDifferential,
                         ::testing::Values(STD_X86_CALL, STD_X86_CALL_JUMP, STD_IA64, STD_RGB,
                                           STD_AUDIO, STD_DELTA, STD_ESCAPE));

// The entry's interpreter allowance per filtered byte is meant never to be
// met by a real program: the honest byte-code of every standard filter, the
// heaviest programs a writer has reason to send, stays well inside it on
// blocks of every structure and at the routines' size limits: a quarter of
// the allowance is more than any of them spends.
TEST(FilterEntryBudget, HonestProgramsNeedFarLessThanTheAllowancePerByte) {
  std::mt19937 rng(7);
  for (int kind = 1; kind <= 7; kind++) {
    FilterAssembler a;
    BuildStandardProgram(kind, a);
    DynArray<uint8_t> honest;
    a.Assemble(honest);
    const size_t limit =
        kind == STD_X86_CALL || kind == STD_X86_CALL_JUMP || kind == STD_IA64 ? 0x3BFFF : 0x1DFFF;
    for (const size_t n : {size_t(64), size_t(20000), limit}) {
      for (const uint32_t r0 : {1u, 3u, 16u}) {
        const std::vector<uint8_t> block = MakeBlock(kind, n, rng);
        FilterMachine m;
        m.RecognizeStandard = false;
        FilterProgram p;
        m.Compile(honest.Items, honest.Count, p);
        m.Allocate();
        m.LoadBytes(0, block.data(), uint32_t(block.size()));
        PrepareRun(p, uint32_t(n), 0, kind == STD_RGB ? 3 * r0 : r0, 0);
        m.Invoke(p);
        EXPECT_LE(m.CommandsRun * 4, uint64_t(FM_COMMANDS_PER_BYTE) * n)
            << "kind " << kind << " length " << n << " r0 " << r0;
      }
    }
  }
}

TEST(StandardFilterCode, HasTheStandardLengthCrcAndCheckByte) {
  for (int kind = 1; kind <= 7; kind++) {
    DynArray<uint8_t> code;
    // Starts false, so the x86 check below fails unless the call sets it.
    bool honest = false;
    ASSERT_TRUE(StandardFilterCode(kind, code, &honest)) << kind;
    EXPECT_EQ(code.Count, StandardCodeLength(kind));
    EXPECT_EQ(FilterMachine::StandardKind(code.Items, code.Count), kind);
    // The first byte must equal the XOR of all the others: 0x12 and 0x34 would need 0x26.
    uint8_t x = 0;
    for (int i = 1; i < code.Count; i++) x ^= code[i];
    EXPECT_EQ(x, code[0]) << kind;
    if (kind == STD_X86_CALL || kind == STD_X86_CALL_JUMP) {
      EXPECT_TRUE(honest) << kind;
    }
  }
}

TEST(StandardFilterCode, FittedX86ProgramStillWorksInTheInterpreter) {
  // The fitted code (fillers and forged static bytes included) run by the
  // interpreter gives the native result.
  std::mt19937 rng(99);
  for (int kind : {STD_X86_CALL, STD_X86_CALL_JUMP}) {
    DynArray<uint8_t> code;
    ASSERT_TRUE(StandardFilterCode(kind, code));
    const std::vector<uint8_t> block = MakeBlock(kind, 3000, rng);
    const Outcome want = RunCode(code, true, block, 4242, 0, 0);
    const Outcome got = RunCode(code, false, block, 4242, 0, 0);
    EXPECT_EQ(got.Out, want.Out) << kind;
    // A filter that did nothing would pass the comparison above, so the block must also have
    // changed.
    EXPECT_NE(got.Out, block) << kind;
  }
}

// One short program is fitted to every pairing of four lengths and four CRCs, then compiled to
// show that the fitting left it usable.
TEST(FilterAssembler, FittingReachesAnyCrcAtAnyRoomyLength) {
  FilterAssembler a;
  a.Op(FOP_MOV, AReg(0), AImm(1));
  const uint32_t crcs[] = {0, 0xFFFFFFFF, 0x12345678, 0xDEADBEEF};
  for (int length : {12, 13, 20, 41}) {
    for (uint32_t crc : crcs) {
      DynArray<uint8_t> code;
      ASSERT_TRUE(a.AssembleFitted(length, crc, code)) << length;
      EXPECT_EQ(code.Count, length);
      // The register starts at all ones and is inverted at the end, the usual CRC-32 convention,
      // so `crc` is the finished value.
      EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, code.Items, size_t(code.Count)), crc);
      FilterMachine m;
      // Recognition is off so that the first command can only come from the byte-code itself.
      m.RecognizeStandard = false;
      FilterProgram p;
      m.Compile(code.Items, code.Count, p);
      EXPECT_EQ(p.Commands[0].Opcode, FOP_MOV) << "check byte must hold";
    }
  }
  DynArray<uint8_t> code;
  EXPECT_FALSE(a.AssembleFitted(5, 0, code));  // too short for the program
}

}  // namespace
