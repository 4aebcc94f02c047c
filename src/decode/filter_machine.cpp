// The filter machine: byte-code preparation and the interpreter.
//
// Byte-code is a bit string read most significant bit first. Byte 0 is a
// check byte (the XOR of all other bytes); then one bit announces a static
// data section (a number n - 1 and n bytes), and commands follow until the
// byte position reaches the end: an opcode of 4 bits (0..7) or 6 bits (minus
// 24: 8..39), a byte-mode bit where the opcode has one, and up to two operands
// (register, immediate, or memory at [reg], [reg + base] or [base]).
//
// Operands are resolved to a byte address once per executed command: a
// register or an immediate is its 32-bit word (the machine runs on a
// little-endian host, so the first byte is the low byte a byte-mode access
// uses), a memory operand is Memory + (base + index) mod 0x40000. Handlers are
// instantiated per byte mode and picked from one table.
#include "decode/filter_machine.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>

#include "base/error_state.h"
#include "platform/byte_order.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "register and immediate operands are accessed by their first byte: little-endian only"
#endif

#define F_OPS(n) (n)
#define F_B FOF_BYTE_MODE
#define F_J FOF_JUMP
const uint8_t FilterOpcodeFlags[FOP_COUNT] = {
    F_OPS(2) | F_B,  // MOV
    F_OPS(2) | F_B,  // CMP
    F_OPS(2) | F_B,  // ADD
    F_OPS(2) | F_B,  // SUB
    F_OPS(1) | F_J,  // JZ
    F_OPS(1) | F_J,  // JNZ
    F_OPS(1) | F_B,  // INC
    F_OPS(1) | F_B,  // DEC
    F_OPS(1) | F_J,  // JMP
    F_OPS(2) | F_B,  // XOR
    F_OPS(2) | F_B,  // AND
    F_OPS(2) | F_B,  // OR
    F_OPS(2) | F_B,  // TEST
    F_OPS(1) | F_J,  // JS
    F_OPS(1) | F_J,  // JNS
    F_OPS(1) | F_J,  // JB
    F_OPS(1) | F_J,  // JBE
    F_OPS(1) | F_J,  // JA
    F_OPS(1) | F_J,  // JAE
    F_OPS(1),        // PUSH
    F_OPS(1),        // POP
    F_OPS(1) | F_J,  // CALL
    F_OPS(0),        // RET
    F_OPS(1) | F_B,  // NOT
    F_OPS(2) | F_B,  // SHL
    F_OPS(2) | F_B,  // SHR
    F_OPS(2) | F_B,  // SAR
    F_OPS(1) | F_B,  // NEG
    F_OPS(0),        // PUSHA
    F_OPS(0),        // POPA
    F_OPS(0),        // PUSHF
    F_OPS(0),        // POPF
    F_OPS(2),        // MOVZX
    F_OPS(2),        // MOVSX
    F_OPS(2) | F_B,  // XCHG
    F_OPS(2) | F_B,  // MUL
    F_OPS(2) | F_B,  // DIV
    F_OPS(2) | F_B,  // ADC
    F_OPS(2) | F_B,  // SBB
    F_OPS(0),        // PRINT
    F_OPS(1),        // STANDARD
};
#undef F_OPS
#undef F_B
#undef F_J

// ---------------------------------------------------------------------------
// Bit input

void FilterBitReader::Load(const uint8_t* bytes, int size) {
  if (size < 0) size = 0;
  if (size > FM_CODE_LIMIT) size = FM_CODE_LIMIT;
  if (size > 0) memcpy(Buffer, bytes, size_t(size));
  memset(Buffer + size, 0, PADDING);
  Size = size;
  Limit = size + PADDING - 4;
  BytePos = 0;
  BitPos = 0;
}

void FilterBitReader::ReadBytes(uint8_t* out, uint32_t n) {
  uint32_t i = 0;
  for (; i < n && BytePos < Size; i++) out[i] = uint8_t(ReadBits(8));
  if (i == n) return;
  memset(out + i, 0, n - i);
  const uint64_t bits = uint64_t(n - i) * 8;
  Skip(bits > uint64_t(Limit) * 8 ? Limit * 8 : int(bits));
}

// The number code spends two selector bits on the form of the value that
// follows: a 4-bit value (00), an 8-bit value (01 with the next four bits not
// all zero), a small negative value (01 0000, then 8 bits: -256..-1), a 16-bit
// value (10) or a 32-bit value (11, high half first). Small numbers, the common
// case in filter records, thus cost 6 or 10 bits.
uint32_t FilterBitReader::ReadNumber() {
  const uint32_t v = Peek16();
  switch (v & 0xC000) {
    case 0:
      Skip(6);
      return (v >> 10) & 15;
    case 0x4000:
      if ((v & 0x3C00) == 0) {
        Skip(14);
        return 0xFFFFFF00u | ((v >> 2) & 0xFF);
      }
      Skip(10);
      return (v >> 6) & 0xFF;
    case 0x8000:
      Skip(2);
      return ReadBits(16);
    default: {
      Skip(2);
      const uint32_t high = ReadBits(16);
      return (high << 16) | ReadBits(16);
    }
  }
}

// ---------------------------------------------------------------------------
// Runs

void FilterProgram::PrepareRun(uint32_t length, uint32_t useCount, uint32_t given,
                               const uint32_t* values) {
  memset(InitRegs, 0, sizeof InitRegs);
  InitRegs[3] = FM_GLOBAL_ADDR;
  InitRegs[4] = length;
  InitRegs[5] = useCount;
  for (int r = 0; r < 7; r++)
    if (given & (1u << r)) InitRegs[r] = values[r];
  GlobalBytes.Resize(FMG_FIXED_SIZE);
  memset(GlobalBytes.Items, 0, FMG_FIXED_SIZE);
  for (int r = 0; r < 7; r++) StoreLE32(GlobalBytes.Items + FMG_REGISTERS + 4 * r, InitRegs[r]);
  StoreLE32(GlobalBytes.Items + FMG_OUTPUT_SIZE, length);
  StoreLE32(GlobalBytes.Items + FMG_USE_COUNT, useCount);
}

void FilterProgram::SetPosition(uint64_t position) {
  InitRegs[6] = uint32_t(position);
  StoreLE32(GlobalBytes.Items + FMG_POSITION, uint32_t(position));
  StoreLE32(GlobalBytes.Items + FMG_POSITION + 4, uint32_t(position >> 32));
}

// ---------------------------------------------------------------------------
// Memory

FilterMachine::~FilterMachine() {
  free(Memory);
}

void FilterMachine::Allocate() {
  if (Memory != nullptr) return;
  // Zeroed, so that a program reading memory it never wrote sees the same
  // bytes on every run of the same stream.
  Memory = static_cast<uint8_t*>(calloc(FM_MEMORY_SIZE + FM_MEMORY_SPARE, 1));
  if (Memory == nullptr) ErrState.OutOfMemory();
}

uint32_t FilterMachine::Word(uint32_t address) const {
  uint32_t v;
  memcpy(&v, Memory + (address & FM_MEMORY_MASK), 4);
  return v;
}

void FilterMachine::SetWord(uint32_t address, uint32_t value) {
  memcpy(Memory + (address & FM_MEMORY_MASK), &value, 4);
}

void FilterMachine::LoadBytes(uint32_t address, const uint8_t* bytes, uint32_t n) {
  Allocate();
  if (n == 0 || address >= FM_MEMORY_SIZE || bytes == Memory + address) return;
  if (n > FM_MEMORY_SIZE - address) n = FM_MEMORY_SIZE - address;
  memmove(Memory + address, bytes, n);
}

// ---------------------------------------------------------------------------
// Preparation

static void ReadOperand(FilterBitReader& in, bool byteMode, Operand& op) {
  const uint32_t v = in.Peek16();
  if (v & 0x8000) {
    op.Type = OP_REG;
    op.Value = (v >> 12) & 7;
    in.Skip(4);
  } else if ((v & 0xC000) == 0) {
    op.Type = OP_IMM;
    if (byteMode) {
      op.Value = (v >> 6) & 0xFF;
      in.Skip(10);
    } else {
      in.Skip(2);
      op.Value = in.ReadNumber();
    }
  } else {
    op.Type = OP_MEM;
    if ((v & 0x2000) == 0) {
      op.Value = (v >> 10) & 7;
      op.Base = 0;
      in.Skip(6);
    } else {
      if ((v & 0x1000) == 0) {
        op.Value = (v >> 9) & 7;
        in.Skip(7);
      } else {
        op.Value = FM_NO_INDEX;
        in.Skip(4);
      }
      op.Base = in.ReadNumber();
    }
  }
}

static void AppendReturn(FilterProgram& program) {
  FilterCommand ret;
  ret.Opcode = FOP_RET;
  program.Commands.Push(ret);
  program.CommandCount++;
}

void FilterMachine::Compile(const uint8_t* code, int size, FilterProgram& program) {
  program.Commands.Clear();
  program.StaticBytes.Clear();
  program.CommandCount = 0;
  if (size <= 0) {
    AppendReturn(program);
    return;
  }
  uint8_t check = 0;
  for (int i = 1; i < size; i++) check ^= code[i];
  if (check != code[0]) {
    AppendReturn(program);
    return;
  }
  const int kind = RecognizeStandard ? StandardKind(code, size) : STD_NONE;
  if (kind != STD_NONE) {
    FilterCommand std;
    std.Opcode = FOP_STANDARD;
    std.Op1.Type = OP_IMM;
    std.Op1.Value = uint32_t(kind);
    program.Commands.Push(std);
    program.CommandCount++;
    AppendReturn(program);
    return;
  }

  FilterBitReader& in = CodeReader;
  in.Load(code, size);
  const int limit = in.Size;  // parsing never goes past the copied bytes
  in.Skip(8);
  if (in.ReadBits(1)) {
    const uint32_t n = in.ReadNumber() + 1;
    for (uint32_t i = 0; i < n && in.BytePos < limit; i++) {
      program.StaticBytes.Push(uint8_t(in.ReadBits(8)));
    }
  }
  while (in.BytePos < limit) {
    FilterCommand cmd;
    uint32_t opcode = in.Peek16();
    if (opcode & 0x8000) {
      opcode = (opcode >> 10) - 24;
      in.Skip(6);
    } else {
      opcode >>= 12;
      in.Skip(4);
    }
    cmd.Opcode = uint8_t(opcode);
    const uint8_t flags = FilterOpcodeFlags[opcode];
    cmd.ByteMode = (flags & FOF_BYTE_MODE) ? in.ReadBits(1) != 0 : false;
    const int ops = flags & FOF_OPS_MASK;
    if (ops >= 1) ReadOperand(in, cmd.ByteMode, cmd.Op1);
    if (ops == 2) ReadOperand(in, cmd.ByteMode, cmd.Op2);
    if (ops == 1 && (flags & FOF_JUMP) && cmd.Op1.Type == OP_IMM) {
      // Targets become command indexes; forms below 256 are relative to this
      // command. Negative results wrap to huge indexes, which end the program.
      const uint32_t v = cmd.Op1.Value;
      const uint32_t here = uint32_t(program.CommandCount);
      uint32_t target;
      if (v >= 256)
        target = v - 256;
      else if (v < 8)
        target = here + v;
      else if (v < 16)
        target = here + v - 16;
      else if (v < 136)
        target = here + v - 8;
      else
        target = here + v - 264;
      cmd.Op1.Value = target;
    }
    program.Commands.Push(cmd);
    program.CommandCount++;
  }
  AppendReturn(program);
}

// ---------------------------------------------------------------------------
// Interpreter

namespace {

// Result of a handler: FM_FALL continues with the next command; any other
// value is a transfer target. FM_END (beyond every command index) ends the
// program with success.
typedef int64_t Next;
const Next FM_FALL = -1;
const Next FM_END = int64_t(1) << 32;

template <bool B>
inline uint32_t Get(const uint8_t* p) {
  if (B) return *p;
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

template <bool B>
inline void Set(uint8_t* p, uint32_t v) {
  if (B)
    *p = uint8_t(v);
  else
    memcpy(p, &v, 4);
}

inline uint32_t ZeroSign(uint32_t r) {
  return r == 0 ? uint32_t(FM_ZF) : (r & FM_SF);
}

struct Exec {
  FilterMachine& M;
  uint32_t Here;  // index of the command being executed
  uint8_t* Stack(uint32_t sp) const { return M.Memory + (sp & FM_MEMORY_MASK); }
};

typedef Next (*Handler)(Exec& x, FilterCommand& c, uint8_t* a, uint8_t* b);

template <bool B>
Next OpMov(Exec&, FilterCommand&, uint8_t* a, uint8_t* b) {
  Set<B>(a, Get<B>(b));
  return FM_FALL;
}
template <bool B>
Next OpCmp(Exec& x, FilterCommand&, uint8_t* a, uint8_t* b) {
  const uint32_t v = Get<B>(a), r = v - Get<B>(b);
  x.M.Flags = r == 0 ? uint32_t(FM_ZF) : (r > v ? uint32_t(FM_CF) : 0) | (r & FM_SF);
  return FM_FALL;
}
template <bool B>
Next OpAdd(Exec& x, FilterCommand&, uint8_t* a, uint8_t* b) {
  const uint32_t v = Get<B>(a), r = v + Get<B>(b);
  Set<B>(a, r);
  x.M.Flags = r == 0 ? uint32_t(FM_ZF) : (r < v ? uint32_t(FM_CF) : 0) | (r & FM_SF);
  return FM_FALL;
}
template <bool B>
Next OpSub(Exec& x, FilterCommand&, uint8_t* a, uint8_t* b) {
  const uint32_t v = Get<B>(a), r = v - Get<B>(b);
  Set<B>(a, r);
  x.M.Flags = r == 0 ? uint32_t(FM_ZF) : (r > v ? uint32_t(FM_CF) : 0) | (r & FM_SF);
  return FM_FALL;
}
template <bool B>
Next OpInc(Exec& x, FilterCommand&, uint8_t* a, uint8_t*) {
  const uint32_t r = Get<B>(a) + 1;
  Set<B>(a, r);
  x.M.Flags = ZeroSign(r);
  return FM_FALL;
}
template <bool B>
Next OpDec(Exec& x, FilterCommand&, uint8_t* a, uint8_t*) {
  const uint32_t r = Get<B>(a) - 1;
  Set<B>(a, r);
  x.M.Flags = ZeroSign(r);
  return FM_FALL;
}
template <bool B>
Next OpXor(Exec& x, FilterCommand&, uint8_t* a, uint8_t* b) {
  const uint32_t r = Get<B>(a) ^ Get<B>(b);
  Set<B>(a, r);
  x.M.Flags = ZeroSign(r);
  return FM_FALL;
}
template <bool B>
Next OpAnd(Exec& x, FilterCommand&, uint8_t* a, uint8_t* b) {
  const uint32_t r = Get<B>(a) & Get<B>(b);
  Set<B>(a, r);
  x.M.Flags = ZeroSign(r);
  return FM_FALL;
}
template <bool B>
Next OpOr(Exec& x, FilterCommand&, uint8_t* a, uint8_t* b) {
  const uint32_t r = Get<B>(a) | Get<B>(b);
  Set<B>(a, r);
  x.M.Flags = ZeroSign(r);
  return FM_FALL;
}
template <bool B>
Next OpTest(Exec& x, FilterCommand&, uint8_t* a, uint8_t* b) {
  x.M.Flags = ZeroSign(Get<B>(a) & Get<B>(b));
  return FM_FALL;
}

// Jumps read their target as a 32-bit value whatever the operand type.
template <uint32_t Mask, uint32_t Want>
Next OpJumpIf(Exec& x, FilterCommand&, uint8_t* a, uint8_t*) {
  return (x.M.Flags & Mask) == Want ? Next(Get<false>(a)) : FM_FALL;
}
Next OpJmp(Exec&, FilterCommand&, uint8_t* a, uint8_t*) {
  return Get<false>(a);
}
Next OpJbe(Exec& x, FilterCommand&, uint8_t* a, uint8_t*) {
  return (x.M.Flags & (FM_CF | FM_ZF)) ? Next(Get<false>(a)) : FM_FALL;
}
Next OpPush(Exec& x, FilterCommand&, uint8_t* a, uint8_t*) {
  x.M.R[7] -= 4;
  Set<false>(x.Stack(x.M.R[7]), Get<false>(a));
  return FM_FALL;
}
Next OpPop(Exec& x, FilterCommand&, uint8_t* a, uint8_t*) {
  Set<false>(a, Get<false>(x.Stack(x.M.R[7])));
  x.M.R[7] += 4;
  return FM_FALL;
}
Next OpCall(Exec& x, FilterCommand&, uint8_t* a, uint8_t*) {
  x.M.R[7] -= 4;
  Set<false>(x.Stack(x.M.R[7]), x.Here + 1);
  return Get<false>(a);
}
Next OpRet(Exec& x, FilterCommand&, uint8_t*, uint8_t*) {
  if (x.M.R[7] >= FM_STACK_TOP) return FM_END;
  const uint32_t target = Get<false>(x.Stack(x.M.R[7]));
  x.M.R[7] += 4;
  return target;
}
template <bool B>
Next OpNot(Exec&, FilterCommand&, uint8_t* a, uint8_t*) {
  Set<B>(a, ~Get<B>(a));
  return FM_FALL;
}
template <bool B>
Next OpShl(Exec& x, FilterCommand&, uint8_t* a, uint8_t* b) {
  const uint32_t v = Get<B>(a), n = Get<B>(b);
  const uint32_t r = v << (n & 31);
  Set<B>(a, r);
  x.M.Flags = ZeroSign(r) | (((v << ((n - 1) & 31)) & 0x80000000u) ? uint32_t(FM_CF) : 0);
  return FM_FALL;
}
template <bool B>
Next OpShr(Exec& x, FilterCommand&, uint8_t* a, uint8_t* b) {
  const uint32_t v = Get<B>(a), n = Get<B>(b);
  const uint32_t r = v >> (n & 31);
  Set<B>(a, r);
  x.M.Flags = ZeroSign(r) | ((v >> ((n - 1) & 31)) & FM_CF);
  return FM_FALL;
}
template <bool B>
Next OpSar(Exec& x, FilterCommand&, uint8_t* a, uint8_t* b) {
  const uint32_t v = Get<B>(a), n = Get<B>(b);
  const uint32_t r = uint32_t(int32_t(v) >> (n & 31));
  Set<B>(a, r);
  x.M.Flags = ZeroSign(r) | (uint32_t(int32_t(v) >> ((n - 1) & 31)) & FM_CF);
  return FM_FALL;
}
template <bool B>
Next OpNeg(Exec& x, FilterCommand&, uint8_t* a, uint8_t*) {
  const uint32_t r = 0u - Get<B>(a);
  Set<B>(a, r);
  x.M.Flags = r == 0 ? uint32_t(FM_ZF) : (r & FM_SF) | FM_CF;
  return FM_FALL;
}
Next OpPusha(Exec& x, FilterCommand&, uint8_t*, uint8_t*) {
  const uint32_t sp = x.M.R[7];
  for (uint32_t i = 0; i < 8; i++) Set<false>(x.Stack(sp - 4 * (i + 1)), x.M.R[i]);
  x.M.R[7] = sp - 32;
  return FM_FALL;
}
Next OpPopa(Exec& x, FilterCommand&, uint8_t*, uint8_t*) {
  const uint32_t sp = x.M.R[7];
  for (uint32_t i = 0; i < 8; i++) x.M.R[7 - i] = Get<false>(x.Stack(sp + 4 * i));
  return FM_FALL;
}
Next OpPushf(Exec& x, FilterCommand&, uint8_t*, uint8_t*) {
  x.M.R[7] -= 4;
  Set<false>(x.Stack(x.M.R[7]), x.M.Flags);
  return FM_FALL;
}
Next OpPopf(Exec& x, FilterCommand&, uint8_t*, uint8_t*) {
  x.M.Flags = Get<false>(x.Stack(x.M.R[7]));
  x.M.R[7] += 4;
  return FM_FALL;
}
Next OpMovzx(Exec&, FilterCommand&, uint8_t* a, uint8_t* b) {
  Set<false>(a, *b);
  return FM_FALL;
}
Next OpMovsx(Exec&, FilterCommand&, uint8_t* a, uint8_t* b) {
  Set<false>(a, uint32_t(int32_t(int8_t(*b))));
  return FM_FALL;
}
template <bool B>
Next OpXchg(Exec&, FilterCommand&, uint8_t* a, uint8_t* b) {
  const uint32_t t = Get<B>(a);
  Set<B>(a, Get<B>(b));
  Set<B>(b, t);
  return FM_FALL;
}
template <bool B>
Next OpMul(Exec&, FilterCommand&, uint8_t* a, uint8_t* b) {
  Set<B>(a, Get<B>(a) * Get<B>(b));
  return FM_FALL;
}
template <bool B>
Next OpDiv(Exec&, FilterCommand&, uint8_t* a, uint8_t* b) {
  const uint32_t d = Get<B>(b);
  if (d != 0) Set<B>(a, Get<B>(a) / d);
  return FM_FALL;
}
template <bool B>
Next OpAdc(Exec& x, FilterCommand&, uint8_t* a, uint8_t* b) {
  const uint32_t c = x.M.Flags & FM_CF;
  const uint32_t v = Get<B>(a), r = v + Get<B>(b) + c;
  Set<B>(a, r);
  x.M.Flags = r == 0 ? uint32_t(FM_ZF)
                     : ((r < v || (r == v && c != 0)) ? uint32_t(FM_CF) : 0) | (r & FM_SF);
  return FM_FALL;
}
template <bool B>
Next OpSbb(Exec& x, FilterCommand&, uint8_t* a, uint8_t* b) {
  const uint32_t c = x.M.Flags & FM_CF;
  const uint32_t v = Get<B>(a), r = v - Get<B>(b) - c;
  Set<B>(a, r);
  x.M.Flags = r == 0 ? uint32_t(FM_ZF)
                     : ((r > v || (r == v && c != 0)) ? uint32_t(FM_CF) : 0) | (r & FM_SF);
  return FM_FALL;
}
Next OpNothing(Exec&, FilterCommand&, uint8_t*, uint8_t*) {
  return FM_FALL;
}
Next OpStandard(Exec& x, FilterCommand& c, uint8_t*, uint8_t*) {
  x.M.RunStandard(int(c.Op1.Value));
  return FM_FALL;
}

// Two entries per opcode: word mode, then byte mode. Commands without a
// byte-mode bit always have ByteMode false, so their second entry is unused.
#define BOTH(op) op<false>, op<true>
#define SAME(op) op, op
const Handler Handlers[FOP_COUNT * 2] = {
    BOTH(OpMov),
    BOTH(OpCmp),
    BOTH(OpAdd),
    BOTH(OpSub),
    SAME((OpJumpIf<FM_ZF, FM_ZF>)),
    SAME((OpJumpIf<FM_ZF, 0>)),
    BOTH(OpInc),
    BOTH(OpDec),
    SAME(OpJmp),
    BOTH(OpXor),
    BOTH(OpAnd),
    BOTH(OpOr),
    BOTH(OpTest),
    SAME((OpJumpIf<FM_SF, FM_SF>)),
    SAME((OpJumpIf<FM_SF, 0>)),
    SAME((OpJumpIf<FM_CF, FM_CF>)),
    SAME(OpJbe),
    SAME((OpJumpIf<FM_CF | FM_ZF, 0>)),
    SAME((OpJumpIf<FM_CF, 0>)),
    SAME(OpPush),
    SAME(OpPop),
    SAME(OpCall),
    SAME(OpRet),
    BOTH(OpNot),
    BOTH(OpShl),
    BOTH(OpShr),
    BOTH(OpSar),
    BOTH(OpNeg),
    SAME(OpPusha),
    SAME(OpPopa),
    SAME(OpPushf),
    SAME(OpPopf),
    SAME(OpMovzx),
    SAME(OpMovsx),
    BOTH(OpXchg),
    BOTH(OpMul),
    BOTH(OpDiv),
    BOTH(OpAdc),
    BOTH(OpSbb),
    SAME(OpNothing),
    SAME(OpStandard),
};
#undef BOTH
#undef SAME

}  // namespace

int64_t FilterMachine::BudgetLimit = FM_BUDGET;

bool FilterMachine::Run(FilterCommand* commands, int count) {
  Allocate();
  if (count <= 0) return true;
  uint32_t none = 0;  // what an OP_NONE operand reads and writes
  Exec x{*this, 0};
  // A standard program is one native command: it spends nothing of the
  // entry's budget. Any other run gets what is left of it, at most its own.
  const bool native = commands[0].Opcode == FOP_STANDARD;
  int64_t budget = BudgetLimit;
  if (!native && EntryCommandsLeft < budget) budget = EntryCommandsLeft;
  if (budget <= 0) return false;
  const int64_t granted = budget;
  bool ok;
  uint32_t ip = 0;
  for (;;) {
    FilterCommand& c = commands[ip];
    uint8_t* ops[2];
    for (int k = 0; k < 2; k++) {
      Operand& op = k == 0 ? c.Op1 : c.Op2;
      switch (op.Type) {
        case OP_REG:
          ops[k] = reinterpret_cast<uint8_t*>(&R[op.Value & 7]);
          break;
        case OP_IMM:
          ops[k] = reinterpret_cast<uint8_t*>(&op.Value);
          break;
        case OP_MEM: {
          const uint32_t index = op.Value < FM_NO_INDEX ? R[op.Value] : 0;
          ops[k] = Memory + ((op.Base + index) & FM_MEMORY_MASK);
          break;
        }
        default:
          ops[k] = reinterpret_cast<uint8_t*>(&none);
          break;
      }
    }
    x.Here = ip;
    const unsigned slot = c.Opcode < FOP_COUNT ? c.Opcode * 2u + (c.ByteMode ? 1 : 0)
                                               : FOP_PRINT * 2u;  // codes above 40 do nothing
    const Next next = Handlers[slot](x, c, ops[0], ops[1]);
    if (next == FM_FALL) {
      budget--;
      if (++ip < uint32_t(count)) continue;
      ok = true;  // lists from Compile end with RET anyway
      break;
    }
    if (next >= count) {
      ok = true;
      break;
    }
    if (--budget <= 0) {
      ok = false;
      break;
    }
    ip = uint32_t(next);
  }
  const int64_t spent = granted - budget;
  CommandsRun += uint64_t(spent);
  if (!native) EntryCommandsLeft -= spent;
  return ok;
}

void FilterMachine::LoadAndInvoke(FilterProgram& program, const uint8_t* bytes, uint32_t n) {
  // Only a program that starts with its standard routine hands the loading
  // over: Run always executes that command first (a native run's budget is
  // the whole BudgetLimit). A block below the global area leaves the order
  // of the two loads (block, then global data) without effect.
  const DynArray<FilterCommand>& commands =
      program.SharedCommands != nullptr ? *program.SharedCommands : program.Commands;
  const bool native = program.CommandCount > 0 && commands.Count > 0 &&
                      commands[0].Opcode == FOP_STANDARD && BudgetLimit > 0;
  if (!native || n == 0 || n > FM_GLOBAL_ADDR) {
    LoadBytes(0, bytes, n);
    Invoke(program);
    return;
  }
  PendingInput = bytes;
  PendingSize = n;
  Invoke(program);
  assert(PendingInput == nullptr);
}

void FilterMachine::Invoke(FilterProgram& program) {
  Allocate();
  for (int i = 0; i < 7; i++) R[i] = program.InitRegs[i];
  uint8_t* global = Memory + FM_GLOBAL_ADDR;
  int globalSize = program.GlobalBytes.Count;
  if (globalSize > FM_GLOBAL_SIZE) globalSize = FM_GLOBAL_SIZE;
  if (globalSize > 0) memcpy(global, program.GlobalBytes.Items, size_t(globalSize));
  int staticSize = program.StaticBytes.Count;
  if (staticSize > FM_GLOBAL_SIZE - globalSize) staticSize = FM_GLOBAL_SIZE - globalSize;
  if (staticSize > 0) memcpy(global + globalSize, program.StaticBytes.Items, size_t(staticSize));
  R[7] = FM_STACK_TOP;
  Flags = 0;

  DynArray<FilterCommand>& commands =
      program.SharedCommands != nullptr ? *program.SharedCommands : program.Commands;
  int count = program.CommandCount;
  if (count > commands.Count) count = commands.Count;
  if (!Run(commands.Items, count) && commands.Count > 0) {
    // A program that ran out of budget becomes a pass-through for every later
    // run, including the runs that share its commands.
    commands[0] = FilterCommand();
  }

  uint32_t addr = Word(FM_GLOBAL_ADDR + FMG_OUTPUT_ADDR) & FM_MEMORY_MASK;
  uint32_t size = Word(FM_GLOBAL_ADDR + FMG_OUTPUT_SIZE) & FM_MEMORY_MASK;
  if (addr + size >= FM_MEMORY_SIZE) addr = size = 0;
  program.OutputData = Memory + addr;
  program.OutputSize = size;
}
