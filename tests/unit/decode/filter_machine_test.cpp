// The filter machine: byte-code preparation, the command table's results and
// flags, byte mode, the stack commands, jump forms, the budget, memory
// wrapping and Invoke's global area. Programs are written with the packer's
// assembler and prepared by the module's Compile, so both directions of the
// byte-code encoding are exercised.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "decode/filter_machine.h"
#include "pack/filter_assembler.h"
#include "platform/byte_order.h"

namespace {

// The global data a run gets from its record: registers, length, use count.
void PrepareRun(FilterProgram& run, uint32_t length, uint32_t pos, uint32_t r0 = 0,
                uint32_t r1 = 0) {
  const uint32_t given[7] = {r0, r1};
  run.PrepareRun(length, 0, 0x03, given);
  run.SetPosition(pos);
}

// Couples one machine with one program. Compile has to come first; Invoke may then be called
// repeatedly, and the program keeps its prepared commands between calls, including changes a run
// made to them.
struct Machine {
  FilterMachine M;
  FilterProgram Program;

  void Compile(const FilterAssembler& a) {
    DynArray<uint8_t> code;
    a.Assemble(code);
    M.Compile(code.Items, code.Count, Program);
  }
  // Runs the program over `block`; returns the output it reports.
  std::vector<uint8_t> Invoke(const std::vector<uint8_t>& block, uint32_t pos = 0) {
    // Memory has to exist before the block can be loaded, and the block goes to address 0, where
    // the test programs address it.
    M.Allocate();
    M.LoadBytes(0, block.data(), uint32_t(block.size()));
    PrepareRun(Program, uint32_t(block.size()), pos);
    M.Invoke(Program);
    // OutputData points into the machine's memory, so the bytes are copied out before a later run
    // can overwrite them.
    return std::vector<uint8_t>(Program.OutputData, Program.OutputData + Program.OutputSize);
  }
};

// ---------------------------------------------------------------------------
// Arithmetic and flags

struct FlagCase {
  const char* Name;
  int Opcode;
  bool ByteMode;
  uint32_t A, B;
  // Put into the flags right before the tested command. Apart from ADC and SBB it shows which
  // commands leave flags alone: "mov keeps flags" starts with CF and must end with it.
  bool CarryIn;
  uint32_t Result;  // R0 afterwards
  uint32_t Flags;
};

// ADD and ADC report a zero result as ZF alone, even when a carry left bit 31, while SHL to zero
// gives ZF and CF together. The "equal result" rows guard the carry test: 5 + 0xFFFFFFFF + 1
// leaves 5 again, so a check for a result smaller than the first operand would miss the carry. In
// byte mode 0xFF + 1 is 0x100, so the stored byte is zero but ZF stays clear.
const FlagCase FLAG_CASES[] = {
    {"add carry out to zero", FOP_ADD, false, 0xFFFFFFFF, 1, false, 0, FM_ZF},
    {"add carry out", FOP_ADD, false, 0xFFFFFFFF, 2, false, 1, FM_CF},
    {"add into sign", FOP_ADD, false, 0x7FFFFFFF, 1, false, 0x80000000, FM_SF},
    {"add plain", FOP_ADD, false, 1, 1, false, 2, 0},
    {"add no carry at edge", FOP_ADD, false, 0xFFFFFFFE, 1, false, 0xFFFFFFFF, FM_SF},
    {"sub borrow", FOP_SUB, false, 0, 1, false, 0xFFFFFFFF, FM_CF | FM_SF},
    {"sub to zero", FOP_SUB, false, 7, 7, false, 0, FM_ZF},
    {"sub plain", FOP_SUB, false, 5, 3, false, 2, 0},
    {"sub sign without borrow", FOP_SUB, false, 0x80000001, 1, false, 0x80000000, FM_SF},
    {"cmp stores nothing", FOP_CMP, false, 3, 5, false, 3, FM_CF | FM_SF},
    {"adc carry in", FOP_ADC, false, 1, 1, true, 3, 0},
    {"adc carry in to zero", FOP_ADC, false, 0xFFFFFFFF, 0, true, 0, FM_ZF},
    {"adc equal result with carry", FOP_ADC, false, 5, 0xFFFFFFFF, true, 5, FM_CF},
    {"adc carry out", FOP_ADC, false, 0xFFFFFFFF, 5, false, 4, FM_CF},
    {"adc without carry in", FOP_ADC, false, 0xFFFFFFFF, 0, false, 0xFFFFFFFF, FM_SF},
    {"sbb borrow in", FOP_SBB, false, 5, 1, true, 3, 0},
    {"sbb borrow in to zero", FOP_SBB, false, 1, 0, true, 0, FM_ZF},
    {"sbb equal result with borrow", FOP_SBB, false, 5, 0xFFFFFFFF, true, 5, FM_CF},
    {"sbb borrow out", FOP_SBB, false, 0, 0, true, 0xFFFFFFFF, FM_CF | FM_SF},
    {"sbb without borrow in", FOP_SBB, false, 0, 0, false, 0, FM_ZF},
    // Byte mode: zero-extended operands, 32-bit arithmetic and flags, low
    // byte stored; the upper bits of the register stay.
    {"byte add wraps without flags", FOP_ADD, true, 0x123456FF, 1, false, 0x12345600, 0},
    {"byte sub borrow", FOP_SUB, true, 0xAABBCC00, 1, false, 0xAABBCCFF, FM_CF | FM_SF},
    {"byte xor", FOP_XOR, true, 0x11111111, 0x22222211, false, 0x11111100, FM_ZF},
    {"byte mul", FOP_MUL, true, 0x00000010, 0x00000020, false, 0x00000000, 0},
    {"and sign", FOP_AND, false, 0xF0000000, 0x80000000, false, 0x80000000, FM_SF},
    {"or zero", FOP_OR, false, 0, 0, false, 0, FM_ZF},
    {"test stores nothing", FOP_TEST, false, 6, 1, false, 6, FM_ZF},
    {"shl carry from bit 31", FOP_SHL, false, 0x80000001, 1, false, 2, FM_CF},
    {"shl to zero with carry", FOP_SHL, false, 0x80000000, 1, false, 0, FM_ZF | FM_CF},
    {"shl count taken mod 32", FOP_SHL, false, 3, 33, false, 6, 0},
    {"shr carry from bit 0", FOP_SHR, false, 3, 1, false, 1, FM_CF},
    {"shr logical", FOP_SHR, false, 0x80000000, 4, false, 0x08000000, 0},
    {"sar arithmetic", FOP_SAR, false, 0x80000000, 4, false, 0xF8000000, FM_SF},
    {"sar carry", FOP_SAR, false, 0x80000008, 4, false, 0xF8000000, FM_SF | FM_CF},
    {"mul low half", FOP_MUL, false, 0x10001, 0x10001, false, 0x20001, 0},
    {"div unsigned", FOP_DIV, false, 0xFFFFFFFF, 16, false, 0x0FFFFFFF, 0},
    {"div by zero does nothing", FOP_DIV, false, 1234, 0, false, 1234, 0},
    {"mov keeps flags", FOP_MOV, false, 1, 0, true, 0, FM_CF},
    {"xchg", FOP_XCHG, false, 1, 2, false, 2, 0},
    {"movzx", FOP_MOVZX, false, 0xFFFFFFFF, 0x1F2, false, 0xF2, 0},
    {"movsx", FOP_MOVSX, false, 0, 0x1F2, false, 0xFFFFFFF2, 0},
};

class FilterFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FilterFlags, ResultAndFlags) {
  const FlagCase& c = GetParam();
  FilterAssembler a;
  a.Op(FOP_MOV, AReg(0), AImm(c.A));
  a.Op(FOP_MOV, AReg(1), AImm(c.B));
  a.Op(FOP_PUSH, AImm(c.CarryIn ? uint32_t(FM_CF) : 0u));
  a.Op(FOP_POPF);
  a.Op(c.Opcode, AReg(0), AReg(1), c.ByteMode);
  Machine m;
  m.Compile(a);
  m.Invoke({1, 2, 3});
  EXPECT_EQ(m.M.R[0], c.Result) << c.Name;
  EXPECT_EQ(m.M.Flags, c.Flags) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(Commands, FilterFlags, ::testing::ValuesIn(FLAG_CASES));

struct UnaryCase {
  const char* Name;
  int Opcode;
  bool ByteMode;
  uint32_t A;
  uint32_t Result;
  uint32_t Flags;
};

// The starting CF makes the difference between clearing and keeping visible: INC and DEC drop it,
// NOT leaves it. NEG sets CF for a nonzero operand only. "byte neg" computes 0 - 0x01 =
// 0xFFFFFFFF, takes the flags from that and stores just 0xFF, so 0xAB01 becomes 0xABFF.
const UnaryCase UNARY_CASES[] = {
    {"inc to zero clears carry", FOP_INC, false, 0xFFFFFFFF, 0, FM_ZF},
    {"inc into sign", FOP_INC, false, 0x7FFFFFFF, 0x80000000, FM_SF},
    {"byte inc wraps, flags of 0x100", FOP_INC, true, 0x12FF, 0x1200, 0},
    {"dec to zero", FOP_DEC, false, 1, 0, FM_ZF},
    {"dec below zero", FOP_DEC, false, 0, 0xFFFFFFFF, FM_SF},
    {"neg zero", FOP_NEG, false, 0, 0, FM_ZF},
    {"neg one", FOP_NEG, false, 1, 0xFFFFFFFF, FM_SF | FM_CF},
    {"neg minimum", FOP_NEG, false, 0x80000000, 0x80000000, FM_SF | FM_CF},
    {"byte neg", FOP_NEG, true, 0xAB01, 0xABFF, FM_SF | FM_CF},
    {"not keeps flags", FOP_NOT, false, 0x0F0F0F0F, 0xF0F0F0F0, FM_CF},
    {"byte not", FOP_NOT, true, 0x1234560F, 0x123456F0, FM_CF},
};

class FilterUnary : public ::testing::TestWithParam<UnaryCase> {};

TEST_P(FilterUnary, ResultAndFlags) {
  const UnaryCase& c = GetParam();
  FilterAssembler a;
  a.Op(FOP_MOV, AReg(0), AImm(c.A));
  a.Op(FOP_PUSH, AImm(FM_CF));  // every case starts with CF set
  a.Op(FOP_POPF);
  a.Op(c.Opcode, AReg(0), AsmOperand(), c.ByteMode);
  Machine m;
  m.Compile(a);
  m.Invoke({1});
  EXPECT_EQ(m.M.R[0], c.Result) << c.Name;
  EXPECT_EQ(m.M.Flags, c.Flags) << c.Name;
}

INSTANTIATE_TEST_SUITE_P(Commands, FilterUnary, ::testing::ValuesIn(UNARY_CASES));

// Conditional jumps over each flag combination: R0 becomes 1 when taken.
struct JumpCase {
  int Opcode;
  uint32_t Flags;
  bool Taken;
};

// JBE is taken on ZF or CF and JA is its exact opposite, hence three rows for each. JAE looks at
// CF alone, so ZF does not stop it.
const JumpCase JUMP_CASES[] = {
    {FOP_JZ, FM_ZF, true},   {FOP_JZ, 0, false},      {FOP_JNZ, 0, true},
    {FOP_JNZ, FM_ZF, false}, {FOP_JS, FM_SF, true},   {FOP_JS, FM_CF, false},
    {FOP_JNS, FM_CF, true},  {FOP_JNS, FM_SF, false}, {FOP_JB, FM_CF, true},
    {FOP_JB, FM_ZF, false},  {FOP_JBE, FM_ZF, true},  {FOP_JBE, FM_CF, true},
    {FOP_JBE, FM_SF, false}, {FOP_JA, FM_SF, true},   {FOP_JA, FM_CF, false},
    {FOP_JA, FM_ZF, false},  {FOP_JAE, FM_ZF, true},  {FOP_JAE, FM_CF, false},
};

class FilterJumps : public ::testing::TestWithParam<JumpCase> {};

TEST_P(FilterJumps, TakenByFlags) {
  const JumpCase& c = GetParam();
  FilterAssembler a;
  const int taken = a.NewLabel(), end = a.NewLabel();
  a.Op(FOP_PUSH, AImm(c.Flags));
  a.Op(FOP_POPF);
  a.Op(c.Opcode, a.Target(taken));
  a.Op(FOP_JMP, a.Target(end));
  a.Bind(taken);
  a.Op(FOP_MOV, AReg(0), AImm(1));
  a.Bind(end);
  Machine m;
  m.Compile(a);
  m.Invoke({0});
  EXPECT_EQ(m.M.R[0], c.Taken ? 1u : 0u) << "opcode " << c.Opcode << " flags " << c.Flags;
}

INSTANTIATE_TEST_SUITE_P(Commands, FilterJumps, ::testing::ValuesIn(JUMP_CASES));

// ---------------------------------------------------------------------------
// Byte mode, memory and stack

TEST(FilterMachine, ByteModeWritesOneByteOfMemory) {
  FilterAssembler a;
  a.Op(FOP_MOV, AReg(1), AImm(0x12345678));
  a.OpB(FOP_MOV, AAbs(0x100), AReg(1));
  a.OpB(FOP_ADD, AMem(2, 0x101), AImm(0xFF));  // R2 = 0: [0x101]
  Machine m;
  m.Compile(a);
  // The block covers the written addresses and their neighbours with a known value, so a write
  // wider than one byte would show at 0x101 or 0x102.
  std::vector<uint8_t> block(0x200, 0x11);
  m.Invoke(block);
  EXPECT_EQ(m.M.Memory[0xFF], 0x11);
  EXPECT_EQ(m.M.Memory[0x100], 0x78);
  EXPECT_EQ(m.M.Memory[0x101], 0x10);  // 0x11 + 0xFF, low byte
  EXPECT_EQ(m.M.Memory[0x102], 0x11);
}

TEST(FilterMachine, AddressesWrapAndTheLastWordUsesTheSpareBytes) {
  FilterAssembler a;
  a.Op(FOP_MOV, AAbs(0x3FFFF), AImm(0x44332211));
  a.Op(FOP_MOV, AReg(0), AImm(0x40010));
  a.Op(FOP_MOV, AMem(0), AImm(0xCAFEBABE));              // 0x40010 wraps to 0x10
  a.Op(FOP_MOV, AMem(0, 0xFFFFFFF8), AImm(0x5A5A5A5A));  // 0x40008 wraps to 8
  a.Op(FOP_MOV, AReg(2), AAbs(0x7FFFF));                 // reads back 0x3FFFF
  Machine m;
  m.Compile(a);
  std::vector<uint8_t> block(0x20, 0);
  m.Invoke(block);
  EXPECT_EQ(m.M.Memory[0x3FFFF], 0x11);
  EXPECT_EQ(m.M.Memory[0x40000], 0x22);
  EXPECT_EQ(m.M.Memory[0x40002], 0x44);
  EXPECT_EQ(m.M.Memory[0], 0);  // no wrap of the word itself
  EXPECT_EQ(LoadLE32(m.M.Memory + 0x10), 0xCAFEBABEu);
  EXPECT_EQ(LoadLE32(m.M.Memory + 8), 0x5A5A5A5Au);
  EXPECT_EQ(m.M.R[2], 0x44332211u);
}

TEST(FilterMachine, PushaStoresR0FirstAndPopaRestoresInReverse) {
  FilterAssembler a;
  for (int r = 0; r < 7; r++) a.Op(FOP_MOV, AReg(r), AImm(0x100 + r));
  a.Op(FOP_PUSHA);
  a.Op(FOP_MOV, AReg(5), AReg(7));  // R7 after PUSHA
  for (int r = 0; r < 5; r++) a.Op(FOP_MOV, AReg(r), AImm(0));
  a.Op(FOP_MOV, AReg(6), AImm(0));
  a.Op(FOP_PUSH, AReg(5));  // keep it
  a.Op(FOP_POP, AReg(6));
  a.Op(FOP_POPA);
  Machine m;
  m.Compile(a);
  m.Invoke({0});
  const uint8_t* top = m.M.Memory + FM_STACK_TOP;
  for (int r = 0; r < 7; r++) EXPECT_EQ(LoadLE32(top - 4 * (r + 1)), 0x100u + r) << "R" << r;
  EXPECT_EQ(LoadLE32(top - 32), uint32_t(FM_STACK_TOP));  // R7 as it was
  for (int r = 0; r < 5; r++) EXPECT_EQ(m.M.R[r], 0x100u + r) << "R" << r;
  EXPECT_EQ(m.M.R[5], 0x105u);
  EXPECT_EQ(m.M.R[6], 0x106u);
  EXPECT_EQ(m.M.R[7], uint32_t(FM_STACK_TOP));  // POPA takes R7 from the lowest slot
}

TEST(FilterMachine, CallReturnsToTheNextCommandAndPushfPopfKeepFlags) {
  FilterAssembler a;
  const int sub = a.NewLabel(), end = a.NewLabel();
  a.Op(FOP_CALL, a.Target(sub));
  a.Op(FOP_ADD, AReg(0), AImm(10));
  // Skips the subroutine. Falling into it would set R0 back to 5, and its RET would then find an
  // empty stack and end the run.
  a.Op(FOP_JMP, a.Target(end));
  a.Bind(sub);
  a.Op(FOP_MOV, AReg(0), AImm(5));
  a.Op(FOP_CMP, AReg(0), AImm(6));  // CF|SF
  a.Op(FOP_PUSHF);
  a.Op(FOP_POP, AReg(2));
  // Everything pushed in the subroutine is popped before RET, which would otherwise take a pushed
  // value for its return address. ZF is set here so that the final check can tell that the ADD
  // replaced it.
  a.Op(FOP_PUSH, AImm(FM_ZF));
  a.Op(FOP_POPF);
  a.Op(FOP_RET);
  a.Bind(end);
  Machine m;
  m.Compile(a);
  m.Invoke({0});
  EXPECT_EQ(m.M.R[0], 15u);
  EXPECT_EQ(m.M.R[2], uint32_t(FM_CF | FM_SF));
  EXPECT_EQ(m.M.Flags, 0u);  // the ADD after the return
  EXPECT_EQ(m.M.R[7], uint32_t(FM_STACK_TOP));
}

TEST(FilterMachine, WriteIntoAnImmediateChangesTheCommand) {
  FilterAssembler a;
  a.Op(FOP_MOV, AReg(0), AImm(7));
  a.Op(FOP_ADD, AImm(100), AReg(0));  // the immediate of this command becomes 107
  Machine m;
  m.Compile(a);
  m.Invoke({0});
  EXPECT_EQ(m.Program.Commands[1].Op1.Value, 107u);
  // The program is not compiled again, so the ADD starts from the 107 left in its operand: 107 + 7
  // = 114.
  m.Invoke({0});
  EXPECT_EQ(m.Program.Commands[1].Op1.Value, 114u);  // kept for later runs
}

// ---------------------------------------------------------------------------
// Preparation

struct TargetCase {
  uint32_t Raw;
  uint32_t Target;  // for a jump at command index 20
};

// Raw values from 256 up are absolute: raw - 256. Smaller ones are relative to the jump's own
// index, with the distance raw below 8, raw - 16 from 8 to 15, raw - 8 from 16 to 135, and raw -
// 264 from 136 to 255. So 15 means -1 and gives 19, and 255 means -9 and gives 11. A target below
// zero stays as a wrapped unsigned number.
const TargetCase TARGET_CASES[] = {
    {0, 20},   {5, 25},  {7, 27},      {8, 12},
    {15, 19},  {16, 28}, {135, 147},   {136, uint32_t(20 - 128)},
    {255, 11}, {256, 0}, {256 + 3, 3}, {256 + 500, 500},
};

TEST(FilterCompile, JumpTargetForms) {
  for (const TargetCase& c : TARGET_CASES) {
    FilterAssembler a;
    // Twenty fillers put the jump at index 20, the position the table assumes.
    for (int i = 0; i < 20; i++) a.Op(FOP_PRINT);
    a.Op(FOP_JMP, AImm(c.Raw));
    Machine m;
    m.Compile(a);
    // The 20 fillers, the jump and the final RET make 22; the padding of the last byte may add one
    // more command, so the count is only a lower bound.
    ASSERT_GE(m.Program.CommandCount, 22);
    EXPECT_EQ(m.Program.Commands[20].Op1.Value, c.Target) << "raw " << c.Raw;
    EXPECT_EQ(m.Program.Commands[m.Program.CommandCount - 1].Opcode, FOP_RET);
  }
}

TEST(FilterCompile, RelativeJumpRunsABackwardLoop) {
  FilterAssembler a;
  a.Op(FOP_MOV, AReg(0), AImm(10));
  a.Op(FOP_ADD, AReg(1), AImm(3));
  a.Op(FOP_DEC, AReg(0));
  // Raw 14 is a distance of 14 - 16 = -2, from index 3 to the ADD at index 1. DEC stands directly
  // before the jump because its ZF ends the loop after ten rounds.
  a.Op(FOP_JNZ, AImm(14));  // two commands back
  Machine m;
  m.Compile(a);
  m.Invoke({0});
  EXPECT_EQ(m.M.R[1], 30u);
}

TEST(FilterCompile, OperandFormsAndNegativeNumbers) {
  FilterAssembler a;
  a.Op(FOP_MOV, AReg(3), AImm(0xFFFFFF80));  // the 14-bit form
  a.Op(FOP_MOV, AMem(4, 0xFFFFFF00), AReg(2));
  a.Op(FOP_MOV, AAbs(0x12345), AImm(0x10000));
  a.OpB(FOP_MOV, AMem(6), AImm(0xAB));
  Machine m;
  m.Compile(a);
  const FilterCommand* c = m.Program.Commands.Items;
  ASSERT_GE(m.Program.CommandCount, 5);
  EXPECT_EQ(c[0].Op1.Type, OP_REG);
  EXPECT_EQ(c[0].Op1.Value, 3u);
  EXPECT_EQ(c[0].Op2.Type, OP_IMM);
  EXPECT_EQ(c[0].Op2.Value, 0xFFFFFF80u);
  EXPECT_EQ(c[1].Op1.Type, OP_MEM);
  // For a memory operand, Value holds the index register's number and Base the displacement. An
  // absolute address has FM_NO_INDEX as Value and the address itself in Base.
  EXPECT_EQ(c[1].Op1.Value, 4u);
  EXPECT_EQ(c[1].Op1.Base, 0xFFFFFF00u);
  EXPECT_EQ(c[2].Op1.Value, uint32_t(FM_NO_INDEX));
  EXPECT_EQ(c[2].Op1.Base, 0x12345u);
  EXPECT_EQ(c[2].Op2.Value, 0x10000u);
  EXPECT_TRUE(c[3].ByteMode);
  EXPECT_EQ(c[3].Op1.Value, 6u);
  EXPECT_EQ(c[3].Op1.Base, 0u);
  EXPECT_EQ(c[3].Op2.Value, 0xABu);
}

TEST(FilterCompile, StaticDataIsReadAndCopiedBehindTheGlobalData) {
  const uint8_t data[] = {9, 8, 7, 6, 5};
  FilterAssembler a;
  a.StaticData(data, 5);
  // Reading one byte into the data gives 8, 7, 6, 5 in memory order, which is 0x05060708 as a
  // little-endian word.
  a.Op(FOP_MOV, AReg(0), AAbs(FM_GLOBAL_ADDR + FMG_FIXED_SIZE + 1));
  Machine m;
  m.Compile(a);
  EXPECT_EQ(std::vector<uint8_t>(m.Program.StaticBytes.Items,
                                 m.Program.StaticBytes.Items + m.Program.StaticBytes.Count),
            std::vector<uint8_t>(data, data + 5));
  m.Invoke({0});
  EXPECT_EQ(m.M.R[0], 0x05060708u);
}

TEST(FilterCompile, WrongCheckByteGivesAPassThrough) {
  FilterAssembler a;
  a.Op(FOP_MOV, AAbs(0), AImm(0xFFFFFFFF));
  DynArray<uint8_t> code;
  a.Assemble(code);
  code[0] ^= 1;
  Machine m;
  // Calls the machine's Compile directly, since the helper would assemble the code afresh with a
  // matching check byte. Had the MOV survived, it would have overwritten the first four bytes of
  // the block.
  m.M.Compile(code.Items, code.Count, m.Program);
  ASSERT_EQ(m.Program.CommandCount, 1);
  EXPECT_EQ(m.Program.Commands[0].Opcode, FOP_RET);
  const std::vector<uint8_t> block = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(m.Invoke(block), block);
}

TEST(FilterCompile, TrailingBitsOfTheLastByteStartAnotherCommand) {
  // One PRINT is 6 bits; with the check byte and the static bit the byte-code
  // is 15 bits, padded to 16: the last bit starts one more (zero) command.
  FilterAssembler a;
  a.Op(FOP_PRINT);
  Machine m;
  m.Compile(a);
  ASSERT_EQ(m.Program.CommandCount, 3);
  EXPECT_EQ(m.Program.Commands[0].Opcode, FOP_PRINT);
  EXPECT_EQ(m.Program.Commands[1].Opcode, FOP_MOV);
  EXPECT_EQ(m.Program.Commands[2].Opcode, FOP_RET);
}

TEST(FilterCompile, ParsingStopsAtTheCodeLimit) {
  // 40,000 bytes of PRINT commands: only the first 32,768 bytes are parsed.
  FilterBitWriter w;
  // Holds the place of the check byte, which can only be computed once all bytes behind it are
  // final. The single bit after it says that there is no static data.
  w.Bits(0, 8);
  w.Bits(0, 1);
  while (w.BitCount() < 40000 * 8 - 6) w.Bits(FOP_PRINT + 24, 6);
  w.Align();
  SetFilterCheckByte(w.Bytes.Items, w.Bytes.Count);
  FilterMachine machine;
  FilterProgram p;
  machine.Compile(w.Bytes.Items, w.Bytes.Count, p);
  // 32,768 bytes hold 262,144 / 6 = 43,690 six-bit commands. The margin of two covers the nine
  // leading bits, a command cut off at the limit and the final RET; parsing all 40,000 bytes would
  // give over 53,000.
  EXPECT_LE(p.CommandCount, 32768 * 8 / 6 + 2);
  EXPECT_GE(p.CommandCount, 32768 * 8 / 6 - 2);
}

// ---------------------------------------------------------------------------
// Run and Invoke

TEST(FilterMachine, RetOnAnEmptyStackEndsWithSuccess) {
  FilterAssembler a;
  a.Op(FOP_MOV, AReg(0), AImm(1));
  // Nothing has been pushed, so there is no return address to take: the run ends here and the MOV
  // behind it is never reached.
  a.Op(FOP_RET);
  a.Op(FOP_MOV, AReg(0), AImm(2));
  Machine m;
  m.Compile(a);
  m.Invoke({0});
  EXPECT_EQ(m.M.R[0], 1u);
  EXPECT_EQ(m.Program.Commands[0].Opcode, FOP_MOV);  // not disabled
}

TEST(FilterMachine, JumpBeyondTheProgramEndsWithSuccess) {
  FilterAssembler a;
  // Raw 1256 is the absolute index 1000, far behind the last command.
  a.Op(FOP_JMP, AImm(256 + 1000));
  a.Op(FOP_MOV, AReg(0), AImm(2));
  Machine m;
  m.Compile(a);
  m.Invoke({0});
  EXPECT_EQ(m.M.R[0], 0u);
  EXPECT_EQ(m.Program.Commands[0].Opcode, FOP_JMP);
}

// A two-command loop costs 2 per round and the budget is checked at each
// taken jump: 12,500,000 rounds fit, one more does not.
TEST(FilterMachine, BudgetIsExactAndExhaustionDisablesTheProgram) {
  // 12,500,000 rounds cost 25,000,000 in all; the second value takes the loop one round over that.
  for (uint32_t rounds : {12500000u, 12500001u}) {
    FilterAssembler a;
    a.Op(FOP_MOV, AReg(0), AImm(rounds));
    a.Bind(a.NewLabel());
    a.Op(FOP_DEC, AReg(0));
    a.Op(FOP_JNZ, AImm(15));  // one command back
    // Reached only when the loop finishes, so a two-byte output proves completion and the full
    // block proves that the run was cut off.
    a.Op(FOP_MOV, AAbs(FM_GLOBAL_ADDR + FMG_OUTPUT_SIZE), AImm(2));
    Machine m;
    m.Compile(a);
    const std::vector<uint8_t> block = {7, 8, 9};
    const std::vector<uint8_t> out = m.Invoke(block);
    if (rounds == 12500000u) {
      EXPECT_EQ(out, std::vector<uint8_t>({7, 8}));
      EXPECT_EQ(m.Program.Commands[0].Opcode, FOP_MOV);
    } else {
      EXPECT_EQ(out, block);  // the default output: the block unchanged
      EXPECT_EQ(m.Program.Commands[0].Opcode, FOP_RET);
      // Later runs, and runs sharing the commands, pass their data through.
      FilterProgram shared;
      // A program can borrow another's command array instead of holding its own; the count has to
      // be set along with the pointer. The RET now at index 0 therefore ends this run as well.
      shared.SharedCommands = &m.Program.Commands;
      shared.CommandCount = m.Program.CommandCount;
      PrepareRun(shared, 3, 0);
      m.M.LoadBytes(0, block.data(), 3);
      m.M.Invoke(shared);
      EXPECT_EQ(std::vector<uint8_t>(shared.OutputData, shared.OutputData + shared.OutputSize),
                block);
      // The register kept its initial zero, so the MOV that once stood at index 0 did not run.
      EXPECT_EQ(m.M.R[0], 0u);
    }
  }
}

TEST(FilterMachine, InvokeSetsRegistersAndReportsTheOutputArea) {
  FilterAssembler a;
  a.Op(FOP_MOV, AAbs(FM_GLOBAL_ADDR + FMG_OUTPUT_ADDR), AImm(2));
  a.Op(FOP_MOV, AAbs(FM_GLOBAL_ADDR + FMG_OUTPUT_SIZE), AImm(3));
  // Saves the R7 the program started with, to check that Invoke itself sets it.
  a.Op(FOP_MOV, AReg(1), AReg(7));
  Machine m;
  m.Compile(a);
  EXPECT_EQ(m.Invoke({1, 2, 3, 4, 5, 6}, 77), std::vector<uint8_t>({3, 4, 5}));
  EXPECT_EQ(m.M.R[1], uint32_t(FM_STACK_TOP));
  EXPECT_EQ(m.M.R[4], 6u);
  EXPECT_EQ(m.M.R[6], 77u);
}

struct AreaCase {
  // The first pair is what the program writes into the global area, the second what Invoke must
  // report. A refused area is reported as address 0 with size 0.
  uint32_t Addr, Size;
  uint32_t WantAddr, WantSize;
};

TEST(FilterMachine, OutputAreaOutsideMemoryIsEmpty) {
  const AreaCase cases[] = {
      {0x3FFF0, 0x10, 0, 0},                             // ends exactly at the top: refused
      {0x3FFF0, 0xF, 0x3FFF0, 0xF}, {0x40005, 2, 5, 2},  // the address is taken modulo the memory
      {0, 0x40001, 0, 1},                                // and so is the size
      {0x20000, 0x20000, 0, 0},
  };
  // Both values are reduced modulo 0x40000 first, then their sum must stay below 0x40000. 0x20000
  // + 0x20000 just reaches it and is refused, while 0x3FFF0 + 0xF = 0x3FFFF passes.
  for (const AreaCase& c : cases) {
    FilterAssembler a;
    a.Op(FOP_MOV, AAbs(FM_GLOBAL_ADDR + FMG_OUTPUT_ADDR), AImm(c.Addr));
    a.Op(FOP_MOV, AAbs(FM_GLOBAL_ADDR + FMG_OUTPUT_SIZE), AImm(c.Size));
    Machine m;
    m.Compile(a);
    m.Invoke({0});
    EXPECT_EQ(uint32_t(m.Program.OutputData - m.M.Memory), c.WantAddr) << c.Addr;
    EXPECT_EQ(m.Program.OutputSize, c.WantSize) << c.Addr;
  }
}

TEST(FilterMachine, LoadBytesStaysInsideMemory) {
  FilterMachine m;
  m.Allocate();
  std::vector<uint8_t> big(0x100, 0xEE);
  // Only 0x80 of the 0x100 bytes fit between 0x3FF80 and the top of memory; the rest are dropped.
  m.LoadBytes(0x3FF80, big.data(), uint32_t(big.size()));
  EXPECT_EQ(m.Memory[0x3FFFF], 0xEE);
  EXPECT_EQ(m.Memory[0x40000], 0);      // the spare bytes are not loaded into
  m.LoadBytes(0x40000, big.data(), 4);  // no effect
  // Unlike an address used by a program, a load address does not wrap: 0x40000 would otherwise
  // have landed here.
  EXPECT_EQ(m.Memory[0], 0);
}

}  // namespace
