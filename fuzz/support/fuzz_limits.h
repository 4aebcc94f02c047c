// Limits every fuzz target sets before its first input (LLVMFuzzerInitialize,
// which the replay driver calls too, so regressions replay under the same
// limits they were found with).
//
// Both lower a bound the format puts on a single input's work, never a check:
// - a filter program may run 25,000,000 commands; a looping program (every
//   backward jump the fuzzer makes) would spend that on each input. At
//   2^17 commands the budget's end, and the program's disabling, are reached
//   all the same, and the seeds' programs finish well inside it;
// - a PPM block may ask for up to 256 MB of model memory, and the sanitizer
//   allocator maps, poisons and clears every such block anew. The seeds use
//   1 MB and the PPM target 1 to 4 MB; a larger request is cut to 4 MB, so
//   the model's memory-full restarts come sooner.
#pragma once

#include "decode/filter_machine.h"
#include "decode/ppm_arena.h"

enum {
  FUZZ_FILTER_BUDGET = 1 << 17,
  FUZZ_PPM_MEGABYTES = 4,
};

inline void SetFuzzLimits() {
  FilterMachine::BudgetLimit = FUZZ_FILTER_BUDGET;
  PpmArena::MegabytesLimit = FUZZ_PPM_MEGABYTES;
}
