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

void FilterAssembler::Assemble(DynArray<uint8_t>& out) const {
  FilterBitWriter w;
  w.Bits(0, 8);
  if (Static.Count > 0) {
    w.Bits(1, 1);
    w.Number(uint32_t(Static.Count - 1));
    for (int i = 0; i < Static.Count; i++) w.Bits(Static[i], 8);
  } else {
    w.Bits(0, 1);
  }
  WriteCommands(w);
  w.Align();
  SetFilterCheckByte(w.Bytes.Items, w.Bytes.Count);
  out = w.Bytes;
}

namespace {

// Commands that change nothing, used to fill a program to a given length:
// PRINT (6 bits), MOV R0,R0 (13), XCHG R0,R0 (15), MOV [R0],[R0] (17).
const int FILLER_SIZES[] = {6, 13, 15, 17};

void WriteFiller(FilterBitWriter& w, int kind) {
  switch (kind) {
    case 0:
      w.Bits(FOP_PRINT + 24, 6);
      break;
    case 1:
      w.Bits(FOP_MOV, 4), w.Bits(0, 1), w.Bits(8, 4), w.Bits(8, 4);
      break;
    case 2:
      w.Bits(FOP_XCHG + 24, 6), w.Bits(0, 1), w.Bits(8, 4), w.Bits(8, 4);
      break;
    default:
      w.Bits(FOP_MOV, 4), w.Bits(0, 1), w.Bits(2, 3), w.Bits(0, 3), w.Bits(2, 3), w.Bits(0, 3);
      break;
  }
}

// Fillers summing to exactly `bits`: the count of each kind, or false.
bool PlanFillers(int bits, int counts[4]) {
  if (bits < 0) return false;
  // Small DP over the sum; `from` remembers the filler that reached each sum.
  DynArray<int> from(bits + 1);
  for (int i = 0; i <= bits; i++) from[i] = -1;
  from[0] = 4;
  for (int s = 1; s <= bits; s++)
    for (int k = 0; k < 4 && from[s] < 0; k++)
      if (s >= FILLER_SIZES[k] && from[s - FILLER_SIZES[k]] >= 0) from[s] = k;
  if (from[bits] < 0) return false;
  for (int k = 0; k < 4; k++) counts[k] = 0;
  for (int s = bits; s > 0; s -= FILLER_SIZES[from[s]]) counts[from[s]]++;
  return true;
}

// Solves A x = t over GF(2) for 32 columns given as words; false if singular.
bool Solve32(const uint32_t columns[32], uint32_t target, uint32_t& x) {
  uint32_t rows[32];  // row r: bit c = column c's bit r; bit 32.. kept apart
  uint32_t rhs = target;
  for (int r = 0; r < 32; r++) {
    rows[r] = 0;
    for (int c = 0; c < 32; c++) rows[r] |= ((columns[c] >> r) & 1u) << c;
  }
  uint32_t rhsBits[32];
  for (int r = 0; r < 32; r++) rhsBits[r] = (rhs >> r) & 1u;
  int pivotRow[32];
  int row = 0;
  for (int c = 0; c < 32; c++) {
    int p = -1;
    for (int r = row; r < 32; r++)
      if ((rows[r] >> c) & 1u) {
        p = r;
        break;
      }
    if (p < 0) return false;
    uint32_t t = rows[p];
    rows[p] = rows[row];
    rows[row] = t;
    t = rhsBits[p];
    rhsBits[p] = rhsBits[row];
    rhsBits[row] = t;
    for (int r = 0; r < 32; r++)
      if (r != row && ((rows[r] >> c) & 1u)) {
        rows[r] ^= rows[row];
        rhsBits[r] ^= rhsBits[row];
      }
    pivotRow[c] = row;
    row++;
  }
  x = 0;
  for (int c = 0; c < 32; c++) x |= rhsBits[pivotRow[c]] << c;
  return true;
}

uint32_t CodeCrc(const DynArray<uint8_t>& code) {
  return ~Crc32Update(0xFFFFFFFFu, code.Items, size_t(code.Count));
}

}  // namespace

bool FilterAssembler::AssembleFitted(int length, uint32_t crc, DynArray<uint8_t>& out) const {
  // The code part once, to know its size.
  FilterBitWriter codeBits;
  WriteCommands(codeBits);
  const int total = length * 8;
  // Try static sections with 0..15 extra bytes beyond the program's own and
  // the four free ones, and the free bytes at each end of the section.
  for (int extra = 0; extra < 16; extra++) {
    const int staticCount = Static.Count + 4 + extra;
    const int fixed = 8 + 1 + FilterBitWriter::NumberBits(uint32_t(staticCount - 1)) +
                      staticCount * 8 + codeBits.BitCount();
    int counts[4];
    if (!PlanFillers(total - fixed, counts)) continue;
    for (int placement = 0; placement < 2; placement++) {
      // free bytes first (placement 0) or last (1); extra padding bytes are zeros
      const int freeAt = placement == 0 ? 0 : Static.Count + extra;
      auto build = [&](uint32_t freeWord, DynArray<uint8_t>& code) {
        FilterBitWriter w;
        w.Bits(0, 8);
        w.Bits(1, 1);
        w.Number(uint32_t(staticCount - 1));
        int own = 0;
        for (int i = 0; i < staticCount; i++) {
          uint8_t b;
          if (i >= freeAt && i < freeAt + 4)
            b = uint8_t(freeWord >> (8 * (i - freeAt)));
          else if (own < Static.Count && (placement == 1 || i >= 4))
            b = Static[own++];
          else
            b = 0;
          w.Bits(b, 8);
        }
        WriteCommands(w);
        for (int k = 0; k < 4; k++)
          for (int j = 0; j < counts[k]; j++) WriteFiller(w, k);
        SetFilterCheckByte(w.Bytes.Items, w.Bytes.Count);
        code = w.Bytes;
      };
      DynArray<uint8_t> code;
      build(0, code);
      if (code.Count != length) return false;  // internal: the plan must be exact
      const uint32_t base = CodeCrc(code);
      uint32_t columns[32];
      for (int c = 0; c < 32; c++) {
        build(1u << c, code);
        columns[c] = CodeCrc(code) ^ base;
      }
      uint32_t x;
      if (!Solve32(columns, crc ^ base, x)) continue;
      build(x, out);
      return CodeCrc(out) == crc;
    }
  }
  return false;
}
