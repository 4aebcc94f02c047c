// Byte-code writer for the filter machine; see filter_assembler.h.
#include "pack/filter_assembler.h"

#include <string.h>

#include "crypto/crc32.h"

void FilterBitWriter::Bits(uint32_t value, int n) {
  for (int i = n - 1; i >= 0; i--) {
    if ((Count & 7) == 0) Bytes.Push(0);
    if ((value >> i) & 1) Bytes[Count >> 3] |= uint8_t(0x80 >> (Count & 7));
    Count++;
  }
}

int FilterBitWriter::NumberBits(uint32_t v) {
  if (v < 16) return 6;
  if (v < 256) return 10;
  if (v >= 0xFFFFFF00u) return 14;
  if (v < 0x10000) return 18;
  return 34;
}

void FilterBitWriter::Number(uint32_t v) {
  if (v < 16) {
    Bits(v, 6);  // 00 xxxx
  } else if (v < 256) {
    Bits(0x100 | v, 10);  // 01 xxxxxxxx, the top nibble not zero
  } else if (v >= 0xFFFFFF00u) {
    Bits(0x1000 | (v & 0xFF), 14);  // 01 0000 xxxxxxxx
  } else if (v < 0x10000) {
    Bits(2, 2);
    Bits(v, 16);
  } else {
    Bits(3, 2);
    Bits(v, 32);
  }
}

void FilterBitWriter::Align() {
  while (Count & 7) Bits(0, 1);
}

void SetFilterCheckByte(uint8_t* code, int size) {
  uint8_t x = 0;
  for (int i = 1; i < size; i++) x ^= code[i];
  if (size > 0) code[0] = x;
}

void FilterAssembler::Op(int opcode, AsmOperand a, AsmOperand b, bool byteMode) {
  Command c;
  c.Opcode = opcode;
  c.ByteMode = byteMode;
  c.A = a;
  c.B = b;
  Commands.Push(c);
}

int FilterAssembler::NewLabel() {
  Labels.Push(-1);
  return Labels.Count - 1;
}

void FilterAssembler::Bind(int label) {
  Labels[label] = Commands.Count;
}

AsmOperand FilterAssembler::Target(int label) const {
  AsmOperand o;
  o.Type = AsmOperand::LABEL;
  o.Value = uint32_t(label);
  return o;
}

void FilterAssembler::StaticData(const uint8_t* bytes, int n) {
  for (int i = 0; i < n; i++) Static.Push(bytes[i]);
}

// The shortest encoding of a jump from command `from` to command `to`.
static uint32_t JumpValue(int from, int to) {
  const int d = to - from;
  if (d >= 0 && d <= 7) return uint32_t(d);
  if (d >= -8 && d <= -1) return uint32_t(d + 16);
  if (d >= 8 && d <= 127) return uint32_t(d + 8);
  if (d >= -128 && d <= -9) return uint32_t(d + 264);
  return uint32_t(to) + 256;
}

void FilterAssembler::WriteOperand(FilterBitWriter& w, const AsmOperand& op, bool byteMode,
                                   int opcode, int index) const {
  (void)opcode;
  switch (op.Type) {
    case AsmOperand::REG:
      w.Bits(8 | uint32_t(op.Reg & 7), 4);
      break;
    case AsmOperand::IMM:
      w.Bits(0, 2);
      if (byteMode)
        w.Bits(op.Value & 0xFF, 8);
      else
        w.Number(op.Value);
      break;
    case AsmOperand::LABEL:
      w.Bits(0, 2);
      w.Number(JumpValue(index, Labels[int(op.Value)]));
      break;
    case AsmOperand::EXIT:
      // A relative jump back past command 0 wraps to a huge index, which
      // ends the program: 8 bits from the first 8 commands, 12 up to 127.
      w.Bits(0, 2);
      w.Number(index < 8 ? 8 : index < 128 ? 136 : 256 + 0xFFFF);
      break;
    case AsmOperand::MEM:
      if (op.Reg < 0) {
        w.Bits(7, 4);  // 0111
        w.Number(op.Value);
      } else if (op.Value == 0 && !op.LongBase) {
        w.Bits(2, 3);  // 010
        w.Bits(uint32_t(op.Reg), 3);
      } else {
        w.Bits(6, 4);  // 0110
        w.Bits(uint32_t(op.Reg), 3);
        w.Number(op.Value);
      }
      break;
    default:
      break;
  }
}

void FilterAssembler::WriteCommands(FilterBitWriter& w) const {
  for (int i = 0; i < Commands.Count; i++) {
    const Command& c = Commands[i];
    if (c.Opcode < 8)
      w.Bits(uint32_t(c.Opcode), 4);
    else
      w.Bits(uint32_t(c.Opcode + 24), 6);
    const uint8_t flags = FilterOpcodeFlags[c.Opcode];
    if (flags & FOF_BYTE_MODE) w.Bits(c.ByteMode ? 1 : 0, 1);
    const bool byteMode = (flags & FOF_BYTE_MODE) && c.ByteMode;
    const int ops = flags & FOF_OPS_MASK;
    if (ops >= 1) WriteOperand(w, c.A, byteMode, c.Opcode, i);
    if (ops == 2) WriteOperand(w, c.B, byteMode, c.Opcode, i);
  }
}

void FilterAssembler::WriteHeader(FilterBitWriter& w) const {
  w.Bits(0, 8);  // the check byte, set at the end
  if (Static.Count > 0) {
    w.Bits(1, 1);
    w.Number(uint32_t(Static.Count - 1));
    for (int i = 0; i < Static.Count; i++) w.Bits(Static[i], 8);
  } else {
    w.Bits(0, 1);
  }
}

void FilterAssembler::Assemble(DynArray<uint8_t>& out) const {
  FilterBitWriter w;
  WriteHeader(w);
  WriteCommands(w);
  w.Align();
  SetFilterCheckByte(w.Bytes.Items, w.Bytes.Count);
  out = w.Bytes;
}

namespace {

// Solves A x = t over GF(2): A has 32 rows and n <= 64 columns (column c is
// columns[c]); free unknowns are set to 0. False when t is out of reach.
bool SolveGf2(const uint32_t* columns, int n, uint32_t target, uint64_t& x) {
  uint64_t rows[32];
  uint32_t rhs[32];
  for (int r = 0; r < 32; r++) {
    rows[r] = 0;
    for (int c = 0; c < n; c++) rows[r] |= uint64_t((columns[c] >> r) & 1u) << c;
    rhs[r] = (target >> r) & 1u;
  }
  int pivotCol[32];
  int rank = 0;
  for (int c = 0; c < n && rank < 32; c++) {
    int p = -1;
    for (int r = rank; r < 32; r++)
      if ((rows[r] >> c) & 1u) {
        p = r;
        break;
      }
    if (p < 0) continue;
    const uint64_t tr = rows[p];
    rows[p] = rows[rank];
    rows[rank] = tr;
    const uint32_t tb = rhs[p];
    rhs[p] = rhs[rank];
    rhs[rank] = tb;
    for (int r = 0; r < 32; r++)
      if (r != rank && ((rows[r] >> c) & 1u)) {
        rows[r] ^= rows[rank];
        rhs[r] ^= rhs[rank];
      }
    pivotCol[rank++] = c;
  }
  for (int r = rank; r < 32; r++)
    if (rhs[r]) return false;
  x = 0;
  for (int r = 0; r < rank; r++) x |= uint64_t(rhs[r]) << pivotCol[r];
  return true;
}

uint32_t CodeCrc(const DynArray<uint8_t>& code) {
  return ~Crc32Update(0xFFFFFFFFu, code.Items, size_t(code.Count));
}

}  // namespace

bool FilterAssembler::AssembleFitted(int length, uint32_t crc, DynArray<uint8_t>& out) const {
  // [check][static][commands][RET][tail]. The explicit RET ends every path
  // that falls off the program's last command, and jumps to the end use
  // Exit(), so nothing after the RET ever runs: the tail is parsed as
  // commands but never executed, which makes all of its bits free. Up to 64
  // of them (the last ones) are solved for; 32 would do when the system is
  // regular, more make a solution certain in practice.
  FilterBitWriter probe;
  WriteHeader(probe);
  WriteCommands(probe);
  const int tail = length * 8 - probe.BitCount() - 6;
  if (tail < 32) return false;
  const int freeBits = tail < 64 ? tail : 64;
  auto build = [&](uint64_t freeWord, DynArray<uint8_t>& code) {
    FilterBitWriter w;
    WriteHeader(w);
    WriteCommands(w);
    w.Bits(FOP_RET + 24, 6);
    for (int i = 0; i < tail - freeBits; i++) w.Bits(0, 1);
    for (int i = freeBits - 1; i >= 0; i--) w.Bits(uint32_t(freeWord >> i) & 1u, 1);
    SetFilterCheckByte(w.Bytes.Items, w.Bytes.Count);
    code = w.Bytes;
  };
  DynArray<uint8_t> code;
  build(0, code);
  const uint32_t base = CodeCrc(code);
  uint32_t columns[64];
  for (int c = 0; c < freeBits; c++) {
    build(uint64_t(1) << c, code);
    columns[c] = CodeCrc(code) ^ base;
  }
  uint64_t x;
  if (!SolveGf2(columns, freeBits, crc ^ base, x)) return false;
  build(x, out);
  return out.Count == length && CodeCrc(out) == crc;
}
