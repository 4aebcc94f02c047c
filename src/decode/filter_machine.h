// FilterMachine: the small 32-bit register machine whose byte-code programs
// post-process ranges of decoded output (x86 address conversion, pixel and
// audio prediction, delta coding and the like).
//
// The machine owns 0x40000 bytes of memory plus 4 spare bytes. The input
// block is copied to address 0; the global area at 0x3C000 (8 KiB) holds the
// run's registers, block length, output place, position and use count,
// followed by user data and the program's static data; the stack grows down
// from 0x40000. Every address a program forms is reduced modulo 0x40000 once,
// when the operand is resolved, and a 32-bit access at one of the last three
// addresses reaches into the spare bytes, so no access ever leaves the
// allocation whatever the byte-code says.
//
// Byte-code is prepared once (Compile) into a list of FilterCommand records
// whose operands are already decoded, and a program is shared by every run
// scheduled from it. Seven standard programs are recognised by length and
// CRC-32 and replaced by one STANDARD command that runs a native routine
// (standard_filters.cpp). The interpreter (Run) resolves both operands to
// addresses once per command and dispatches through a handler table indexed
// by opcode and byte mode; each command costs one unit of a 25,000,000 budget,
// so any program terminates, and one that exhausts it is disabled for good.
//
// The run's budget alone would let a program that stops just short of it be
// reused by a record of two or three bytes after another, each run costing a
// full budget. So an entry has a budget of its own as well: one run's worth
// plus FM_COMMANDS_PER_BYTE for every byte of the blocks its runs filter
// (the decoder grants it as blocks come due). A run may spend no more than
// is left of either; a program that meets the entry's limit fails like one
// that meets its own. The standard programs run natively and spend nothing.
#pragma once

#include <stdint.h>

#include "decode/bit_reader.h"
#include "platform/dyn_array.h"

enum {
  FM_MEMORY_SIZE = 0x40000,
  FM_MEMORY_MASK = FM_MEMORY_SIZE - 1,
  FM_MEMORY_SPARE = 4,  // a 32-bit access at 0x3FFFF ends 3 bytes past the memory
  FM_GLOBAL_ADDR = 0x3C000,
  FM_GLOBAL_SIZE = 0x2000,
  FM_STACK_TOP = 0x40000,
  FM_CODE_LIMIT = 32768,  // byte-code is parsed over at most this many bytes
  FM_BUDGET = 25000000,
  // Interpreted commands an entry earns per byte of a block it filters. The
  // byte-code forms of the standard filters, the heaviest programs a writer
  // has reason to send, need at most about 90 per byte (the audio
  // predictor; 46 for RGB, under 10 for the rest); this is over five times
  // that.
  FM_COMMANDS_PER_BYTE = 512,
};

// Offsets in the global area.
enum {
  FMG_REGISTERS = 0x00,    // 7 x 4: R[0] to R[6]
  FMG_OUTPUT_SIZE = 0x1C,  // block length on entry, output size on return
  FMG_OUTPUT_ADDR = 0x20,  // 0 on entry, output address on return
  FMG_POSITION = 0x24,     // 64-bit position of the block in the entry's output
  FMG_USE_COUNT = 0x2C,    // times the program ran before
  FMG_FIXED_SIZE = 0x40,   // user data starts here
};

enum {
  FM_CF = 1,
  FM_ZF = 2,
  FM_SF = 0x80000000u,
};

enum FilterOpcode {
  FOP_MOV,
  FOP_CMP,
  FOP_ADD,
  FOP_SUB,
  FOP_JZ,
  FOP_JNZ,
  FOP_INC,
  FOP_DEC,
  FOP_JMP,
  FOP_XOR,
  FOP_AND,
  FOP_OR,
  FOP_TEST,
  FOP_JS,
  FOP_JNS,
  FOP_JB,
  FOP_JBE,
  FOP_JA,
  FOP_JAE,
  FOP_PUSH,
  FOP_POP,
  FOP_CALL,
  FOP_RET,
  FOP_NOT,
  FOP_SHL,
  FOP_SHR,
  FOP_SAR,
  FOP_NEG,
  FOP_PUSHA,
  FOP_POPA,
  FOP_PUSHF,
  FOP_POPF,
  FOP_MOVZX,
  FOP_MOVSX,
  FOP_XCHG,
  FOP_MUL,
  FOP_DIV,
  FOP_ADC,
  FOP_SBB,
  FOP_PRINT,
  FOP_STANDARD,
  FOP_COUNT
};

// Properties of each opcode of the byte-code (FOP_STANDARD is never encoded).
enum {
  FOF_OPS_MASK = 3,   // operand count 0..2
  FOF_BYTE_MODE = 4,  // the command carries a byte-mode bit
  FOF_JUMP = 8,       // an immediate operand is a command index
};
extern const uint8_t FilterOpcodeFlags[FOP_COUNT];

// The seven standard programs, by the kind number the format gives them.
enum StandardKind {
  STD_NONE = 0,
  STD_X86_CALL = 1,
  STD_X86_CALL_JUMP = 2,
  STD_IA64 = 3,
  STD_RGB = 4,
  STD_AUDIO = 5,
  STD_DELTA = 6,
  STD_ESCAPE = 7,
};

// A standard program is known by the length and CRC-32 of its byte-code;
// the lengths differ, so the length alone rules most programs out.
struct StandardProgram {
  int Kind;
  int Length;
  uint32_t Crc;
};
inline constexpr StandardProgram STANDARD_PROGRAMS[] = {
    {STD_X86_CALL, 53, 0xAD576887u}, {STD_X86_CALL_JUMP, 57, 0x3CD7E57Eu},
    {STD_IA64, 120, 0x3769893Fu},    {STD_DELTA, 29, 0x0E06077Du},
    {STD_RGB, 149, 0x1C2C5DC8u},     {STD_AUDIO, 216, 0xBC85E701u},
    {STD_ESCAPE, 40, 0x46B9C560u},
};

// The builds of the x86 filters' opcode search: a byte loop (processors
// without SSE2), 16-byte compares, and 32-byte compares for processors with
// AVX2. Every build converts the same.
enum X86SearchEngine {
  X86_SEARCH_PORTABLE,
  X86_SEARCH_SSE2,
  X86_SEARCH_AVX2,
};

// The fastest search this processor runs.
X86SearchEngine BestX86Search();

enum OperandType { OP_REG = 0, OP_IMM = 1, OP_MEM = 2, OP_NONE = 3 };

// An OP_MEM operand without index register has Value FM_NO_INDEX.
enum { FM_NO_INDEX = 8 };

struct Operand {
  uint8_t Type = OP_NONE;
  uint32_t Value = 0;  // register, immediate, or index register of OP_MEM
  uint32_t Base = 0;   // displacement of OP_MEM
};

struct FilterCommand {
  uint8_t Opcode = FOP_RET;
  bool ByteMode = false;
  Operand Op1;
  Operand Op2;
};

struct FilterProgram {
  // A run's start as its filter record sets it up: registers 0-6 zero but r3
  // (the global data's address), r4 (the block length) and r5 (the use
  // count), then each register whose bit is set in `given` from `values`
  // (indexed by register); and the fixed part of the global data: the
  // registers, the output size (the block length) and the use count.
  void PrepareRun(uint32_t length, uint32_t useCount, uint32_t given = 0,
                  const uint32_t* values = nullptr);
  // The block's position in the entry's output, in r6 and the global data;
  // set when the run starts.
  void SetPosition(uint64_t position);

  DynArray<FilterCommand> Commands;
  DynArray<FilterCommand>* SharedCommands = nullptr;  // runs execute their program's commands
  int CommandCount = 0;
  DynArray<uint8_t> GlobalBytes;
  DynArray<uint8_t> StaticBytes;
  uint32_t InitRegs[7] = {};
  uint8_t* OutputData = nullptr;
  uint32_t OutputSize = 0;
};

// A BitReader over a private copy of at most FM_CODE_LIMIT bytes (a filter
// record's body or a program's byte-code), followed by zero bytes, so that a
// parse that runs past the copied bytes (one command or number at most)
// reads zeros and stays inside the buffer.
class FilterBitReader : public BitReader {
 public:
  enum { PADDING = 32 };  // > the 14 bytes one command plus a peek can reach

  // Copies min(size, FM_CODE_LIMIT) bytes and starts at bit 0.
  void Load(const uint8_t* bytes, int size);

  // As BitReader's, but the position stops inside the padding, which then
  // reads as zeros forever.
  void Skip(int bits) {
    BitReader::Skip(bits);
    if (BytePos > Limit) BytePos = Limit;
  }
  uint32_t ReadBits(int n) {  // n <= 16
    const uint32_t v = Peek16() >> (16 - n);
    Skip(n);
    return v;
  }
  // The variable-length number of filter records and filter byte-code:
  // 2 selector bits, then 4, 8, 8 (negative form), 16 or 32 bits.
  uint32_t ReadNumber();
  // n bytes of 8 bits each. Past the copied bytes everything reads as zero,
  // so the rest is filled at once and the position moved on as reading would.
  void ReadBytes(uint8_t* out, uint32_t n);
  // Whether n more bytes lie inside the copied bytes.
  bool Holds(uint32_t n) const {
    return uint64_t(BytePos) * 8 + uint64_t(BitPos) + uint64_t(n) * 8 <= uint64_t(Size) * 8;
  }

  int Size = 0;  // bytes copied

 private:
  int Limit = 0;  // last position a read may start at (Size + a margin inside the padding)
};
static_assert(int(FM_CODE_LIMIT) <= int(BR_BUFFER_SIZE) &&
                  int(FilterBitReader::PADDING) <= int(BR_SPARE_BYTES),
              "a filter record and its padding fit a BitReader's buffer");

class FilterMachine {
 public:
  FilterMachine() {}
  ~FilterMachine();
  FilterMachine(const FilterMachine&) = delete;
  FilterMachine& operator=(const FilterMachine&) = delete;

  void Allocate();
  void Compile(const uint8_t* code, int size, FilterProgram& program);
  void LoadBytes(uint32_t address, const uint8_t* bytes, uint32_t n);
  void Invoke(FilterProgram& program);
  // LoadBytes(0, bytes, n), then Invoke(program), with the same result. A
  // standard x86 program over exactly these n bytes copies them as its
  // search goes, so the block is read once; `bytes` lie outside the memory.
  void LoadAndInvoke(FilterProgram& program, const uint8_t* bytes, uint32_t n);
  bool Run(FilterCommand* commands, int count);

  static int StandardKind(const uint8_t* code, int size);
  void RunStandard(int kind);

  uint32_t Word(uint32_t address) const;
  void SetWord(uint32_t address, uint32_t value);

  uint8_t* Memory = nullptr;
  uint32_t R[8] = {};
  uint32_t Flags = 0;
  // Test hook: false makes Compile ignore the standard programs, so that
  // their byte-code runs in the interpreter.
  bool RecognizeStandard = true;
  // The build of the x86 filters' search that runs; tests ask for each.
  X86SearchEngine X86Search = BestX86Search();
  // Commands one run may execute. The module keeps FM_BUDGET; fuzz targets
  // lower it, so that a looping program costs little per input (the budget
  // path is reached all the same).
  static int64_t BudgetLimit;

  // The entry's budget (see above): StartEntryBudget sets it to one run's
  // worth, GrantForBytes adds to it. Unlimited until the first
  // StartEntryBudget, for callers that run programs without a decoder.
  void StartEntryBudget() { EntryCommandsLeft = BudgetLimit; }
  void GrantForBytes(uint32_t n) { EntryCommandsLeft += int64_t(n) * FM_COMMANDS_PER_BYTE; }
  int64_t EntryCommandsLeft = INT64_MAX / 2;
  // Commands interpreted since the machine was made, for tests and
  // measurements.
  uint64_t CommandsRun = 0;

 private:
  FilterBitReader CodeReader;
  // The block LoadAndInvoke hands to the standard routine, which loads it.
  const uint8_t* PendingInput = nullptr;
  uint32_t PendingSize = 0;
};
