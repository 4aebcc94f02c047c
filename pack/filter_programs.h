// Byte-code programs for the seven standard filters.
//
// Each BuildStandardProgram writes, in the machine's own byte-code, a program
// that does what the module's native routine for that kind does, under the
// register setup every filter record gives a run: R[3] = 0x3C000, R[4] = the
// block length, R[6] = the block's position, parameters in R[0] and R[1], and
// no user data. The differential tests run these programs in the interpreter
// against the native routines.
//
// The module recognises a standard program only by its length and CRC-32, and
// the lengths are small. StandardFilterCode returns the byte-code the packer
// writes into filter records: the honest program itself, fitted to the
// standard length with a forged CRC, where it fits (the two x86 kinds), and
// otherwise a byte-code of the right length and CRC that holds only commands
// that change nothing, which the module never interprets because it
// recognises it first.
#pragma once

#include <stdint.h>

#include "pack/filter_assembler.h"

void BuildStandardProgram(int kind, FilterAssembler& a);

// Byte length and CRC-32 under which the module recognises `kind`.
int StandardCodeLength(int kind);
uint32_t StandardCodeCrc(int kind);

// The byte-code for `kind` (1..7); *honest tells whether it is the program of
// BuildStandardProgram. False for an unknown kind.
bool StandardFilterCode(int kind, DynArray<uint8_t>& out, bool* honest = nullptr);
