// Processor features the crypto layer can use: carry-less multiplication for
// CRC-32 folding (on 128-bit and on 256-bit registers), the AES round instructions and the SHA-1
// instructions; and the ones the decode layer uses, BMI2 for the LZ symbol loop's shifts and AVX2
// for the x86 filter's opcode search.
//
// On x86 they are PCLMULQDQ, VPCLMULQDQ, AES-NI, the SHA extensions, BMI1/BMI2 and AVX2
// (with the system saving the 256-bit registers, XGETBV), read from CPUID;
// on arm64 the ARMv8 cryptography extensions (PMULL, AES, SHA1), read from
// the kernel's hardware capabilities (getauxval(AT_HWCAP)). Each fast path is
// compiled for its instruction set with a function target attribute, so the
// rest of the program stays at the baseline instruction set and runs on any
// processor of its architecture. The portable paths are always built; on
// other processors the checks below are all false.
#pragma once

struct CpuFeatures {
  bool Pclmul = false;   // PCLMULQDQ with SSE4.1; arm64: PMULL
  bool Aes = false;      // AES-NI with SSE4.1; arm64: AES
  bool Sha = false;      // SHA extensions with SSSE3 and SSE4.1; arm64: SHA1
  bool Bmi2 = false;     // x86 BMI1 and BMI2 (the LZ decoder's shifts)
  bool Avx2 = false;     // x86 AVX2, enabled by the system (the x86 filter's search)
  bool Vpclmul = false;  // x86 VPCLMULQDQ with AVX2 (CRC-32 on 256-bit registers)
};

// Read once; the answer never changes during a run.
const CpuFeatures& DetectCpuFeatures();

#if defined(__x86_64__) || defined(__i386__)
#define VOK_X86 1
#else
#define VOK_X86 0
#endif

#if defined(__aarch64__)
#define VOK_ARM64 1
#else
#define VOK_ARM64 0
#endif
