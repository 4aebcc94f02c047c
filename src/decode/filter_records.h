// FilterRecord: a filter program of the stream, or one scheduled run of it.
//
// Program records live in LzDecoder::ProgramTable, indexed by filter number,
// and hold the prepared byte-code. A scheduled run (LzDecoder::Schedule)
// names a window range and carries its own registers, global data and static
// data; its commands are its program record's, shared through
// Program.SharedCommands, so a program disabled by one run stays disabled for
// every run. Both are heap objects owned by the decoder's lists and deleted
// by ResetFilters or when the run has been written out.
#pragma once

#include <stdint.h>

#include "decode/filter_machine.h"

struct FilterRecord {
  int RangeStart = 0;        // window position of the block (runs)
  uint32_t RangeLength = 0;  // bytes in the block
  int UseCount = 0;          // program: runs before; run: the value when scheduled
  bool AfterWrap = false;    // skip at the next flush: the block starts after a wrap
  FilterProgram Program;
};
