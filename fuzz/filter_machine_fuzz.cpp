// Fuzz target: arbitrary byte-code prepared and run over an arbitrary block.
//
// Input layout: byte 0: bit 0 switches recognition of the standard programs
// off, bits 1-7 pick the value of R[0] (a channel count or row width);
// bytes 1-2: the byte-code length k (little-endian, cut to what is left);
// then k bytes of byte-code; the rest is the block (cut to 0x3C000 bytes).
// The program runs twice over the block, the second time on the memory the
// first run left (as consecutive runs of a stream do), and the reported
// output must lie inside the machine's memory. A second machine runs the
// same through LoadAndInvoke, as the decoder does, and must end with the
// same memory and output place.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "decode/filter_machine.h"
#include "support/block_pool.h"
#include "support/fuzz_limits.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetFuzzLimits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool recognise = (data[0] & 1) == 0;
  const uint32_t r0 = data[0] >> 1;
  size_t codeSize = size_t(data[1]) | (size_t(data[2]) << 8);
  if (codeSize > size - 3) codeSize = size - 3;
  const uint8_t* code = data + 3;
  const uint8_t* block = code + codeSize;
  size_t blockSize = size - 3 - codeSize;
  if (blockSize > 0x3C000) blockSize = 0x3C000;

  FilterMachine m, fused;
  m.RecognizeStandard = recognise;
  fused.RecognizeStandard = recognise;
  FilterProgram program, fusedProgram;
  m.Compile(code, int(codeSize), program);
  fused.Compile(code, int(codeSize), fusedProgram);
  for (int pass = 0; pass < 2; pass++) {
    m.Allocate();
    m.LoadBytes(0, block, uint32_t(blockSize));
    const uint32_t given[7] = {r0};
    program.PrepareRun(uint32_t(blockSize), uint32_t(pass), 0x01, given);
    m.Invoke(program);
    if (program.OutputData < m.Memory ||
        program.OutputData + program.OutputSize > m.Memory + FM_MEMORY_SIZE)
      abort();
    fused.Allocate();
    fusedProgram.PrepareRun(uint32_t(blockSize), uint32_t(pass), 0x01, given);
    fused.LoadAndInvoke(fusedProgram, block, uint32_t(blockSize));
    if (memcmp(m.Memory, fused.Memory, FM_MEMORY_SIZE + FM_MEMORY_SPARE) != 0 ||
        program.OutputData - m.Memory != fusedProgram.OutputData - fused.Memory ||
        program.OutputSize != fusedProgram.OutputSize)
      abort();
  }
  return 0;
}
