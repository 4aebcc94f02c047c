// Processor features the crypto layer can use: carry-less multiplication for
// CRC-32 folding, the AES round instructions and the SHA-1 instructions.
//
// Each fast path is compiled for its instruction set with a function target
// attribute, so the rest of the program stays at the baseline instruction set
// and runs on any x86-64 (or other) processor. The portable paths are always
// built; on processors other than x86 the checks below are all false.
#pragma once

struct CpuFeatures {
  bool Pclmul = false;  // PCLMULQDQ with SSE4.1
  bool Aes = false;     // AES-NI with SSE4.1
  bool Sha = false;     // SHA extensions with SSSE3 and SSE4.1
};

// Read once from CPUID; the answer never changes during a run.
const CpuFeatures& DetectCpuFeatures();

#if defined(__x86_64__) || defined(__i386__)
#define VOK_X86 1
#else
#define VOK_X86 0
#endif
