// CPUID queries (x86) and hardware capabilities (arm64) for the crypto
// layer's fast paths.
#include "crypto/cpu_features.h"

#if VOK_X86
#include <cpuid.h>
#endif
#if VOK_ARM64
#include <sys/auxv.h>
// The kernel's bits (arch/arm64/include/uapi/asm/hwcap.h), for C libraries
// whose headers lack them.
#ifndef HWCAP_AES
#define HWCAP_AES (1ul << 3)
#endif
#ifndef HWCAP_PMULL
#define HWCAP_PMULL (1ul << 4)
#endif
#ifndef HWCAP_SHA1
#define HWCAP_SHA1 (1ul << 5)
#endif
#endif

static CpuFeatures ReadCpuFeatures() {
  CpuFeatures f;
#if VOK_X86
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
  const bool ssse3 = (c & (1u << 9)) != 0;
  const bool sse41 = (c & (1u << 19)) != 0;
  f.Pclmul = sse41 && (c & (1u << 1)) != 0;
  f.Aes = sse41 && (c & (1u << 25)) != 0;
  // The 256-bit registers are usable only when the system saves them on a
  // context switch: OSXSAVE, and XCR0 with the SSE and AVX state bits.
  bool ymmSaved = false;
  if ((c & (1u << 27)) != 0 && (c & (1u << 28)) != 0) {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    ymmSaved = (lo & 6u) == 6u;
  }
  unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
  if (__get_cpuid_count(7, 0, &a7, &b7, &c7, &d7) != 0) {
    f.Sha = ssse3 && sse41 && (b7 & (1u << 29)) != 0;
    f.Bmi2 = (b7 & (1u << 3)) != 0 && (b7 & (1u << 8)) != 0;
    f.Avx2 = ymmSaved && (b7 & (1u << 5)) != 0;
    f.Vpclmul = f.Avx2 && f.Pclmul && (c7 & (1u << 10)) != 0;
  }
#endif
#if VOK_ARM64
  const unsigned long hwcap = getauxval(AT_HWCAP);
  f.Pclmul = (hwcap & HWCAP_PMULL) != 0;
  f.Aes = (hwcap & HWCAP_AES) != 0;
  f.Sha = (hwcap & HWCAP_SHA1) != 0;
#endif
  return f;
}

const CpuFeatures& DetectCpuFeatures() {
  // Initialised on the first call, so even static initialisers may ask.
  static const CpuFeatures features = ReadCpuFeatures();
  return features;
}
