// The standard filter programs in byte-code; see filter_programs.h.
//
// Conventions inside the programs: R[7] stays the stack pointer (the final
// RET ends a program only while it is at the top), jumps that end the
// program use Exit() (a target beyond every command, so that nothing placed
// after the program ever runs), and flags are used as the command table defines them: after SUB or
// CMP, CF means unsigned "below", and SF is the sign of a non-zero result, which is the signed
// comparison for the small values these programs compare.
#include "pack/filter_programs.h"

namespace {

const uint32_t OUT_SIZE = FM_GLOBAL_ADDR + FMG_OUTPUT_SIZE;
const uint32_t OUT_ADDR = FM_GLOBAL_ADDR + FMG_OUTPUT_ADDR;
// Working storage of the larger programs: between the global area's 8 KiB and
// the stack, untouched by the module.
const uint32_t SCRATCH = 0x3F000;

// x86 call (and jump) targets: relative to absolute, in place. 0 <= a < 2^24
// is tested on the top address byte, and a + 2^24 is stored by incrementing
// that byte. R[3] (0x3C000) is the limit of the block size.
void BuildX86(FilterAssembler& a, bool jumps) {
  const int top = a.NewLabel(), next = a.NewLabel(), notSmall = a.NewLabel(), skip = a.NewLabel();
  a.Op(FOP_CMP, AReg(4), AReg(3));  // N > 0x3BFFF: nothing
  a.Op(FOP_JAE, a.Exit());
  a.Op(FOP_SUB, AReg(4), AImm(5));  // R4 = last start, N - 5
  a.Op(FOP_JB, a.Exit());
  a.Op(FOP_SUB, AReg(0), AReg(0));  // R0 = i
  a.Bind(top);
  if (jumps) {
    a.Op(FOP_MOVZX, AReg(1), AMem(0));
    a.Op(FOP_SHR, AReg(1), AImm(1));
    a.Op(FOP_CMP, AReg(1), AImm(0xE8 >> 1));
  } else {
    a.OpB(FOP_CMP, AMem(0), AImm(0xE8));
  }
  a.Op(FOP_JNZ, a.Target(next));
  a.Op(FOP_INC, AReg(0));  // R0 = i + 1, the address bytes
  a.Op(FOP_MOV, AReg(1), AMem(0));
  a.Op(FOP_MOV, AReg(2), AReg(0));
  a.Op(FOP_ADD, AReg(2), AReg(6));  // o = P + i + 1
  a.OpB(FOP_CMP, AMem(0, 3), AImm(0));
  a.Op(FOP_JNZ, a.Target(notSmall));
  a.Op(FOP_SUB, AReg(1), AReg(2));
  a.Op(FOP_MOV, AMem(0), AReg(1));
  a.Op(FOP_JMP, a.Target(skip));
  a.Bind(notSmall);
  a.Op(FOP_TEST, AReg(1), AReg(1));
  a.Op(FOP_JNS, a.Target(skip));
  a.Op(FOP_ADD, AReg(2), AReg(1));
  a.Op(FOP_JS, a.Target(skip));
  a.OpB(FOP_INC, AMem(0, 3));
  a.Bind(skip);
  a.Op(FOP_ADD, AReg(0), AImm(3));
  a.Bind(next);
  a.Op(FOP_INC, AReg(0));
  a.Op(FOP_CMP, AReg(0), AReg(4));
  a.Op(FOP_JBE, a.Target(top));
}

// IA-64 bundles: the slot mask of each template is a nibble of one constant
// indexed by template / 2.
void BuildIa64(FilterAssembler& a) {
  const int bundle = a.NewLabel(), nextBundle = a.NewLabel();
  a.Op(FOP_CMP, AReg(4), AImm(0x3BFFF));
  a.Op(FOP_JA, a.Exit());
  a.Op(FOP_CMP, AReg(4), AImm(21));
  a.Op(FOP_JBE, a.Exit());
  a.Op(FOP_SUB, AReg(4), AImm(21));  // bundles start below N - 21
  a.Op(FOP_SHR, AReg(6), AImm(4));   // bundle number
  a.Op(FOP_SUB, AReg(0), AReg(0));
  a.Bind(bundle);
  a.Op(FOP_CMP, AReg(0), AReg(4));
  a.Op(FOP_JAE, a.Exit());
  a.Op(FOP_MOVZX, AReg(1), AMem(0));
  a.Op(FOP_AND, AReg(1), AImm(0x1F));
  a.Op(FOP_SUB, AReg(1), AImm(16));
  a.Op(FOP_JB, a.Target(nextBundle));
  a.Op(FOP_SHR, AReg(1), AImm(1));
  a.Op(FOP_SHL, AReg(1), AImm(2));
  a.Op(FOP_MOV, AReg(2), AImm(0x04047064));
  a.Op(FOP_SHR, AReg(2), AReg(1));
  a.Op(FOP_AND, AReg(2), AImm(7));  // slot mask
  for (int slot = 0; slot < 3; slot++) {
    const int nextSlot = a.NewLabel();
    const uint32_t typeBit = 42 + 41 * slot, fieldBit = 18 + 41 * slot;
    const uint32_t fs = fieldBit % 8;
    a.Op(FOP_TEST, AReg(2), AImm(1u << slot));
    a.Op(FOP_JZ, a.Target(nextSlot));
    a.Op(FOP_MOV, AReg(1), AMem(0, typeBit / 8));
    a.Op(FOP_SHR, AReg(1), AImm(typeBit % 8));
    a.Op(FOP_AND, AReg(1), AImm(15));
    a.Op(FOP_CMP, AReg(1), AImm(5));
    a.Op(FOP_JNZ, a.Target(nextSlot));
    a.Op(FOP_MOV, AReg(1), AMem(0, fieldBit / 8));
    a.Op(FOP_MOV, AReg(3), AReg(1));
    a.Op(FOP_SHR, AReg(3), AImm(fs));
    a.Op(FOP_SUB, AReg(3), AReg(6));
    a.Op(FOP_AND, AReg(3), AImm(0xFFFFF));
    a.Op(FOP_SHL, AReg(3), AImm(fs));
    a.Op(FOP_AND, AReg(1), AImm(~(0xFFFFFu << fs)));
    a.Op(FOP_OR, AReg(1), AReg(3));
    a.Op(FOP_MOV, AMem(0, fieldBit / 8), AReg(1));
    a.Bind(nextSlot);
  }
  a.Bind(nextBundle);
  a.Op(FOP_ADD, AReg(0), AImm(16));
  a.Op(FOP_INC, AReg(6));
  a.Op(FOP_JMP, a.Target(bundle));
}

// Delta: R0 channels, output behind the input.
void BuildDelta(FilterAssembler& a) {
  const int outer = a.NewLabel(), inner = a.NewLabel(), nextCh = a.NewLabel();
  a.Op(FOP_MOV, AAbs(OUT_ADDR), AReg(4));
  a.Op(FOP_CMP, AReg(4), AImm(0x1DFFF));
  a.Op(FOP_JA, a.Exit());
  a.Op(FOP_MOV, AReg(2), AReg(4));
  a.Op(FOP_ADD, AReg(2), AReg(4));  // R2 = 2N, end of the output
  a.Op(FOP_SUB, AReg(1), AReg(1));  // R1 = source
  a.Op(FOP_MOV, AReg(6), AReg(4));  // R6 = N + k
  a.Op(FOP_MOV, AReg(3), AReg(0));  // R3 = channels left
  a.Bind(outer);
  a.Op(FOP_CMP, AReg(6), AReg(2));  // k < N
  a.Op(FOP_JAE, a.Exit());
  a.Op(FOP_SUB, AReg(3), AImm(1));  // k < channels
  a.Op(FOP_JB, a.Exit());
  a.Op(FOP_MOV, AReg(5), AReg(6));
  a.Op(FOP_SUB, AReg(4), AReg(4));  // R4 = prev
  a.Bind(inner);
  a.Op(FOP_CMP, AReg(5), AReg(2));
  a.Op(FOP_JAE, a.Target(nextCh));
  a.OpB(FOP_SUB, AReg(4), AMem(1));
  a.Op(FOP_INC, AReg(1));
  a.OpB(FOP_MOV, AMem(5), AReg(4));
  a.Op(FOP_ADD, AReg(5), AReg(0));
  a.Op(FOP_JMP, a.Target(inner));
  a.Bind(nextCh);
  a.Op(FOP_INC, AReg(6));
  a.Op(FOP_JMP, a.Target(outer));
}

// Escape expansion: output behind the input, its size reported.
void BuildEscape(FilterAssembler& a) {
  const int loop = a.NewLabel(), store = a.NewLabel(), done = a.NewLabel();
  a.Op(FOP_CMP, AReg(4), AImm(0x1DFFF));
  a.Op(FOP_JA, a.Exit());
  a.Op(FOP_MOV, AReg(1), AReg(4));  // destination
  a.Op(FOP_SUB, AReg(0), AReg(0));  // source
  a.Bind(loop);
  a.Op(FOP_CMP, AReg(0), AReg(4));
  a.Op(FOP_JAE, a.Target(done));
  a.Op(FOP_MOVZX, AReg(2), AMem(0));
  a.Op(FOP_INC, AReg(0));
  a.Op(FOP_CMP, AReg(2), AImm(2));
  a.Op(FOP_JNZ, a.Target(store));
  a.Op(FOP_MOVZX, AReg(2), AMem(0));
  a.Op(FOP_INC, AReg(0));
  a.Op(FOP_CMP, AReg(2), AImm(2));
  a.Op(FOP_JZ, a.Target(store));
  a.Op(FOP_SUB, AReg(2), AImm(32));
  a.Bind(store);
  a.OpB(FOP_MOV, AMem(1), AReg(2));
  a.Op(FOP_INC, AReg(1));
  a.Op(FOP_JMP, a.Target(loop));
  a.Bind(done);
  a.Op(FOP_SUB, AReg(1), AReg(4));
  a.Op(FOP_MOV, AAbs(OUT_SIZE), AReg(1));
  a.Op(FOP_MOV, AAbs(OUT_ADDR), AReg(4));
}

// |value| of a small signed word in memory or a register, in place.
void Abs(FilterAssembler& a, AsmOperand v) {
  const int positive = a.NewLabel();
  a.Op(FOP_TEST, v, v);
  a.Op(FOP_JNS, a.Target(positive));
  a.Op(FOP_NEG, v);
  a.Bind(positive);
}

// Pixel prediction over three interleaved channels, R0 = row width in bytes,
// R1 = first byte of the colour-difference pass. The three distances live in
// scratch words; R1 to R3 are saved on the stack while a prediction needs
// them.
void BuildRgb(FilterAssembler& a) {
  const AsmOperand pa = AAbs(SCRATCH), pb = AAbs(SCRATCH + 4);
  const int chan = a.NewLabel(), pix = a.NewLabel(), noPred = a.NewLabel(), notP = a.NewLabel(),
            useUl = a.NewLabel(), havePred = a.NewLabel(), subtract = a.NewLabel(),
            nextChan = a.NewLabel(), post = a.NewLabel(), postLoop = a.NewLabel();
  a.Op(FOP_MOV, AAbs(OUT_ADDR), AReg(4));
  a.Op(FOP_CMP, AReg(4), AImm(0x1DFFF));
  a.Op(FOP_JA, a.Exit());
  a.Op(FOP_SUB, AReg(2), AReg(2));  // source
  a.Op(FOP_SUB, AReg(3), AReg(3));  // channel
  a.Bind(chan);
  a.Op(FOP_CMP, AReg(3), AImm(3));
  a.Op(FOP_JAE, a.Target(post));
  a.Op(FOP_MOV, AReg(5), AReg(3));  // i
  a.Op(FOP_SUB, AReg(6), AReg(6));  // prev
  a.Bind(pix);
  a.Op(FOP_CMP, AReg(5), AReg(4));
  a.Op(FOP_JAE, a.Target(nextChan));
  a.Op(FOP_CMP, AReg(5), AReg(0));  // i - (width - 3) >= 3
  a.Op(FOP_JB, a.Target(noPred));
  a.Op(FOP_PUSH, AReg(1));
  a.Op(FOP_PUSH, AReg(2));
  a.Op(FOP_PUSH, AReg(3));
  a.Op(FOP_MOV, AReg(1), AReg(4));
  a.Op(FOP_ADD, AReg(1), AReg(5));
  a.Op(FOP_SUB, AReg(1), AReg(0));       // address of the upper-left byte
  a.Op(FOP_MOVZX, AReg(3), AMem(1, 3));  // u
  a.Op(FOP_MOVZX, AReg(1), AMem(1));     // ul
  a.Op(FOP_MOV, pa, AReg(3));
  a.Op(FOP_SUB, pa, AReg(1));
  Abs(a, pa);  // |u - ul|
  a.Op(FOP_MOV, pb, AReg(6));
  a.Op(FOP_SUB, pb, AReg(1));
  Abs(a, pb);  // |prev - ul|
  a.Op(FOP_MOV, AReg(2), AReg(6));
  a.Op(FOP_ADD, AReg(2), AReg(3));
  a.Op(FOP_SUB, AReg(2), AReg(1));
  a.Op(FOP_SUB, AReg(2), AReg(1));
  Abs(a, AReg(2));  // |prev + u - 2 ul|
  a.Op(FOP_CMP, pa, pb);
  a.Op(FOP_JA, a.Target(notP));
  a.Op(FOP_CMP, pa, AReg(2));
  a.Op(FOP_JA, a.Target(notP));
  a.Op(FOP_MOV, AReg(3), AReg(6));
  a.Op(FOP_JMP, a.Target(havePred));
  a.Bind(notP);
  a.Op(FOP_CMP, pb, AReg(2));
  a.Op(FOP_JA, a.Target(useUl));
  a.Op(FOP_JMP, a.Target(havePred));  // u is in R3
  a.Bind(useUl);
  a.Op(FOP_MOV, AReg(3), AReg(1));
  a.Bind(havePred);
  a.Op(FOP_MOV, AReg(6), AReg(3));
  a.Op(FOP_POP, AReg(3));
  a.Op(FOP_POP, AReg(2));
  a.Op(FOP_POP, AReg(1));
  a.Bind(noPred);
  a.Bind(subtract);
  a.OpB(FOP_SUB, AReg(6), AMem(2));  // prev = predicted - input, a byte
  a.Op(FOP_INC, AReg(2));
  a.Op(FOP_ADD, AReg(5), AReg(4));
  a.OpB(FOP_MOV, AMem(5), AReg(6));
  a.Op(FOP_SUB, AReg(5), AReg(4));
  a.Op(FOP_ADD, AReg(5), AImm(3));
  a.Op(FOP_JMP, a.Target(pix));
  a.Bind(nextChan);
  a.Op(FOP_INC, AReg(3));
  a.Op(FOP_JMP, a.Target(chan));
  a.Bind(post);
  a.Op(FOP_CMP, AReg(4), AImm(2));
  a.Op(FOP_JBE, a.Exit());
  a.Op(FOP_MOV, AReg(6), AReg(4));
  a.Op(FOP_SUB, AReg(6), AImm(2));  // N - 2
  a.Op(FOP_CMP, AReg(1), AReg(6));
  a.Op(FOP_JAE, a.Exit());
  a.Op(FOP_MOV, AReg(5), AReg(1));
  a.Op(FOP_ADD, AReg(5), AReg(4));
  a.Op(FOP_ADD, AReg(6), AReg(4));
  a.Bind(postLoop);
  a.Op(FOP_CMP, AReg(5), AReg(6));
  a.Op(FOP_JAE, a.Exit());
  a.OpB(FOP_ADD, AMem(5), AMem(5, 1));
  a.OpB(FOP_ADD, AMem(5, 2), AMem(5, 1));
  a.Op(FOP_ADD, AReg(5), AImm(3));
  a.Op(FOP_JMP, a.Target(postLoop));
}

// Adaptive audio prediction, R0 = channels. Per-channel state in scratch
// words at R3: prev, delta, d1, d2, d3, k1, k2, k3, dif[7], count, and two
// temporaries.
void BuildAudio(FilterAssembler& a) {
  enum {
    PREV = 0,
    DELTA = 4,
    D1 = 8,
    D2 = 12,
    D3 = 16,
    K1 = 20,
    K2 = 24,
    K3 = 28,
    DIF = 32,
    COUNT = 60,
    TMP = 64,
    BYTE = 68,
    STATE_WORDS = 16
  };
  auto v = [](uint32_t off) { return AMem(3, off); };
  const int chan = a.NewLabel(), sample = a.NewLabel(), nextChan = a.NewLabel(),
            noAdapt = a.NewLabel();
  a.Op(FOP_MOV, AAbs(OUT_ADDR), AReg(4));
  a.Op(FOP_CMP, AReg(4), AImm(0x1DFFF));
  a.Op(FOP_JA, a.Exit());
  a.Op(FOP_SUB, AReg(2), AReg(2));  // source
  a.Op(FOP_SUB, AReg(6), AReg(6));  // channel
  a.Op(FOP_MOV, AReg(3), AImm(SCRATCH));
  a.Bind(chan);
  a.Op(FOP_CMP, AReg(6), AReg(0));
  a.Op(FOP_JAE, a.Exit());
  a.Op(FOP_CMP, AReg(6), AReg(4));
  a.Op(FOP_JAE, a.Exit());
  for (int w = 0; w < STATE_WORDS; w++) a.Op(FOP_MOV, v(4 * w), AImm(0));
  a.Op(FOP_MOV, AReg(5), AReg(6));  // i
  a.Bind(sample);
  a.Op(FOP_CMP, AReg(5), AReg(4));
  a.Op(FOP_JAE, a.Target(nextChan));
  a.Op(FOP_MOV, v(D3), v(D2));
  a.Op(FOP_MOV, AReg(1), v(DELTA));
  a.Op(FOP_SUB, AReg(1), v(D1));
  a.Op(FOP_MOV, v(D2), AReg(1));
  a.Op(FOP_MOV, v(D1), v(DELTA));
  a.Op(FOP_MOV, AReg(1), v(PREV));
  a.Op(FOP_SHL, AReg(1), AImm(3));
  for (int j = 0; j < 3; j++) {
    a.Op(FOP_MOV, v(TMP), v(K1 + 4 * j));
    a.Op(FOP_MUL, v(TMP), v(D1 + 4 * j));
    a.Op(FOP_ADD, AReg(1), v(TMP));
  }
  a.Op(FOP_SHR, AReg(1), AImm(3));
  a.Op(FOP_AND, AReg(1), AImm(0xFF));  // predicted
  a.Op(FOP_MOVZX, v(BYTE), AMem(2));
  a.Op(FOP_INC, AReg(2));
  a.Op(FOP_SUB, AReg(1), v(BYTE));  // v = predicted - byte
  a.Op(FOP_ADD, AReg(5), AReg(4));
  a.OpB(FOP_MOV, AMem(5), AReg(1));
  a.Op(FOP_SUB, AReg(5), AReg(4));
  a.Op(FOP_MOV, v(TMP), AReg(1));
  a.Op(FOP_SUB, v(TMP), v(PREV));
  a.Op(FOP_MOVSX, v(DELTA), v(TMP));
  a.Op(FOP_MOV, v(PREV), AReg(1));
  a.Op(FOP_MOVSX, AReg(1), v(BYTE));
  a.Op(FOP_SHL, AReg(1), AImm(3));  // e
  a.Op(FOP_MOV, v(TMP), AReg(1));
  Abs(a, v(TMP));
  a.Op(FOP_ADD, v(DIF), v(TMP));
  for (int j = 0; j < 3; j++) {
    a.Op(FOP_MOV, v(TMP), AReg(1));
    a.Op(FOP_SUB, v(TMP), v(D1 + 4 * j));
    Abs(a, v(TMP));
    a.Op(FOP_ADD, v(DIF + 4 + 8 * j), v(TMP));
    a.Op(FOP_MOV, v(TMP), AReg(1));
    a.Op(FOP_ADD, v(TMP), v(D1 + 4 * j));
    Abs(a, v(TMP));
    a.Op(FOP_ADD, v(DIF + 8 + 8 * j), v(TMP));
  }
  a.Op(FOP_TEST, v(COUNT), AImm(31));
  a.Op(FOP_JNZ, a.Target(noAdapt));
  // Smallest distance, the first one on ties: index in R1, value in TMP.
  a.Op(FOP_SUB, AReg(1), AReg(1));
  a.Op(FOP_MOV, v(TMP), v(DIF));
  for (int j = 1; j < 7; j++) {
    const int notLess = a.NewLabel();
    a.Op(FOP_CMP, v(DIF + 4 * j), v(TMP));
    a.Op(FOP_JAE, a.Target(notLess));
    a.Op(FOP_MOV, v(TMP), v(DIF + 4 * j));
    a.Op(FOP_MOV, AReg(1), AImm(uint32_t(j)));
    a.Bind(notLess);
  }
  for (int j = 0; j < 7; j++) a.Op(FOP_MOV, v(DIF + 4 * j), AImm(0));
  for (int j = 1; j < 7; j++) {
    const int skip = a.NewLabel();
    const AsmOperand k = v(K1 + 4 * ((j - 1) / 2));
    a.Op(FOP_CMP, AReg(1), AImm(uint32_t(j)));
    a.Op(FOP_JNZ, a.Target(skip));
    if (j % 2 == 1) {  // decrement while k >= -16
      a.Op(FOP_CMP, k, AImm(uint32_t(-16)));
      a.Op(FOP_JS, a.Target(skip));
      a.Op(FOP_DEC, k);
    } else {  // increment while k <= 15
      a.Op(FOP_CMP, k, AImm(16));
      a.Op(FOP_JNS, a.Target(skip));
      a.Op(FOP_INC, k);
    }
    a.Bind(skip);
  }
  a.Bind(noAdapt);
  a.Op(FOP_INC, v(COUNT));
  a.Op(FOP_ADD, AReg(5), AReg(0));
  a.Op(FOP_JMP, a.Target(sample));
  a.Bind(nextChan);
  a.Op(FOP_INC, AReg(6));
  a.Op(FOP_JMP, a.Target(chan));
}

// The length and CRC-32 the module recognises the program by; Length 0 for
// no standard program.
StandardProgram CodeOf(int kind) {
  for (const StandardProgram& p : STANDARD_PROGRAMS)
    if (p.Kind == kind) return p;
  return {STD_NONE, 0, 0};
}

}  // namespace

void BuildStandardProgram(int kind, FilterAssembler& a) {
  switch (kind) {
    case STD_X86_CALL:
      BuildX86(a, false);
      break;
    case STD_X86_CALL_JUMP:
      BuildX86(a, true);
      break;
    case STD_IA64:
      BuildIa64(a);
      break;
    case STD_RGB:
      BuildRgb(a);
      break;
    case STD_AUDIO:
      BuildAudio(a);
      break;
    case STD_DELTA:
      BuildDelta(a);
      break;
    case STD_ESCAPE:
      BuildEscape(a);
      break;
    default:
      break;
  }
}

int StandardCodeLength(int kind) {
  return CodeOf(kind).Length;
}
uint32_t StandardCodeCrc(int kind) {
  return CodeOf(kind).Crc;
}

bool StandardFilterCode(int kind, DynArray<uint8_t>& out, bool* honest) {
  const StandardProgram c = CodeOf(kind);
  if (c.Length == 0) return false;
  FilterAssembler program;
  BuildStandardProgram(kind, program);
  if (program.AssembleFitted(c.Length, c.Crc, out)) {
    if (honest != nullptr) *honest = true;
    return true;
  }
  const FilterAssembler empty;  // only commands that change nothing
  if (honest != nullptr) *honest = false;
  return empty.AssembleFitted(c.Length, c.Crc, out);
}
