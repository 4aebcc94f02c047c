// FilterAssembler: writes byte-code for the filter machine.
//
// A program is collected as a list of commands whose jump operands may name
// labels; labels stand for command indexes, so every jump's encoding (the
// shortest relative form, or 256 + index) is known once the list is complete
// and one pass writes the bits. Byte 0 of the result is the check byte (the
// XOR of all other bytes), then the static-data bit and section, then the
// commands, padded with zero bits to a whole byte (the module parses trailing
// bits of the last byte as one more command, so AssembleFitted pads with
// harmless commands instead when the length matters).
//
// AssembleFitted also makes a program look like one of the standard programs
// to the module: it ends the program with an explicit RET, fills the rest of
// the standard length with bits that are parsed but never executed, and
// solves the last 32 of them so that the CRC-32 of the whole byte-code takes
// the standard value. CRC-32 is affine over GF(2) for a fixed length and the
// check byte is linear in the free bits, so 32 free bits reach every value
// when the 32 x 32 system is regular (it is for the programs we write; the
// function reports failure otherwise).
#pragma once

#include <stdint.h>

#include "decode/filter_machine.h"
#include "platform/dyn_array.h"

// MSB-first bit writer shared by the assembler and the filter record writer.
class FilterBitWriter {
 public:
  void Bits(uint32_t value, int n);  // n <= 32
  // The variable-length number in its shortest form.
  void Number(uint32_t value);
  static int NumberBits(uint32_t value);
  // Pads with zero bits to a whole byte.
  void Align();
  int BitCount() const { return Count; }

  DynArray<uint8_t> Bytes;

 private:
  int Count = 0;
};

struct AsmOperand {
  enum Kind { NONE, REG, IMM, MEM, LABEL, EXIT };
  Kind Type = NONE;
  int Reg = 0;            // REG, and the index register of MEM (-1: none)
  uint32_t Value = 0;     // IMM value, MEM base, LABEL number
  bool LongBase = false;  // MEM with a register: write [reg + 0] instead of [reg]
};

inline AsmOperand AReg(int r) {
  AsmOperand o;
  o.Type = AsmOperand::REG;
  o.Reg = r;
  return o;
}
inline AsmOperand AImm(uint32_t v) {
  AsmOperand o;
  o.Type = AsmOperand::IMM;
  o.Value = v;
  return o;
}
// [reg + base]; base 0 uses the short [reg] form.
inline AsmOperand AMem(int r, uint32_t base = 0) {
  AsmOperand o;
  o.Type = AsmOperand::MEM;
  o.Reg = r;
  o.Value = base;
  return o;
}
// [base]
inline AsmOperand AAbs(uint32_t base) {
  AsmOperand o;
  o.Type = AsmOperand::MEM;
  o.Reg = -1;
  o.Value = base;
  return o;
}

class FilterAssembler {
 public:
  // Appends a command. A jump given an IMM operand writes that value raw
  // (the target form of the byte-code); an operand from Target() is encoded
  // from the label.
  void Op(int opcode, AsmOperand a = AsmOperand(), AsmOperand b = AsmOperand(),
          bool byteMode = false);
  void OpB(int opcode, AsmOperand a, AsmOperand b = AsmOperand()) { Op(opcode, a, b, true); }

  int NewLabel();
  void Bind(int label);  // the label names the next command appended
  AsmOperand Target(int label) const;
  // A jump target that ends the program (an index beyond every command).
  static AsmOperand Exit() {
    AsmOperand o;
    o.Type = AsmOperand::EXIT;
    return o;
  }

  void StaticData(const uint8_t* bytes, int n);

  int CommandCount() const { return Commands.Count; }

  // Plain byte-code: check byte, static data if any, commands, zero padding.
  void Assemble(DynArray<uint8_t>& out) const;
  // Byte-code of exactly `length` bytes whose CRC-32 is `crc`; false when the
  // program does not fit.
  bool AssembleFitted(int length, uint32_t crc, DynArray<uint8_t>& out) const;

 private:
  struct Command {
    int Opcode;
    bool ByteMode;
    AsmOperand A, B;
  };
  void WriteHeader(FilterBitWriter& w) const;
  void WriteCommands(FilterBitWriter& w) const;
  void WriteOperand(FilterBitWriter& w, const AsmOperand& op, bool byteMode, int opcode,
                    int index) const;

  DynArray<Command> Commands;
  DynArray<int> Labels;  // command index per label, -1 while unbound
  DynArray<uint8_t> Static;
};

// Sets byte 0 to the XOR of the other bytes.
void SetFilterCheckByte(uint8_t* code, int size);
