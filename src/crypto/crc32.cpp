// CRC-32, reflected polynomial 0xEDB88320.
//
// Table engine. Crc32Tables[0] is the classic byte table: entry n is the
// register after shifting byte n through eight steps of the polynomial.
// Crc32Tables[k][n] is the same for byte n followed by k zero bytes, so that
// the contribution of each of 16 input bytes to the register 16 bytes later
// is one lookup; the 16 lookups are independent and XORed together.
//
// Carry-less engine. Over GF(2) the raw register (no pre- or post-inversion)
// is M(x) * x^32 mod P(x), linear in the message, and the start value enters
// by XOR into the first four bytes. A 128-bit chunk A whose end lies D bits
// before a later chunk can be replaced by A * x^D mod P added into that later
// chunk without changing the result. With A split into its high-degree half
// L and low-degree half H, A * x^D = L * x^(D+64) + H * x^D, and each
// product is one PCLMULQDQ with a precomputed 32-bit remainder. Four
// accumulators advance 64 bytes per step (D = 512), then fold into one
// (D = 128). The last accumulator stands for the same number of message bytes
// as it occupies, so its 16 bytes fed to the table engine from a zero register,
// followed by the tail, give the exact register: no Barrett reduction needed.
//
// Bit order of the reflected form: the first message bit is the lowest bit
// of the first byte and the highest power of x. In a 128-bit lane loaded
// little-endian, bit i therefore holds the coefficient of x^(127-i), and a
// 64-bit constant holding the coefficient of x^d at bit 63-d multiplies so
// that the product lands in the same convention (derivation in
// FoldConstant).
#include "crypto/crc32.h"

#include <string.h>

#include "crypto/arm64_engines.h"
#include "crypto/cpu_features.h"
#include "platform/byte_order.h"

#if VOK_X86
#include <immintrin.h>
#endif

static uint32_t Crc32Tables[16][256];
static Crc32Engine ActiveEngine = CRC32_ENGINE_TABLE;

void Crc32Init() {
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    Crc32Tables[0][n] = c;
  }
  for (int k = 1; k < 16; k++)
    for (uint32_t n = 0; n < 256; n++) {
      const uint32_t prev = Crc32Tables[k - 1][n];
      Crc32Tables[k][n] = (prev >> 8) ^ Crc32Tables[0][prev & 0xFF];
    }
  const CpuFeatures& cpu = DetectCpuFeatures();
  ActiveEngine = cpu.Vpclmul  ? CRC32_ENGINE_CLMUL256
                 : cpu.Pclmul ? CRC32_ENGINE_CLMUL
                              : CRC32_ENGINE_TABLE;
}

static inline void EnsureTables() {
  if (Crc32Tables[0][1] == 0) Crc32Init();
}

uint32_t Crc32UpdateTable(uint32_t crc, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  const uint32_t(*t)[256] = Crc32Tables;
  while (size >= 16) {
    const uint32_t w0 = LoadLE32(p) ^ crc;
    const uint32_t w1 = LoadLE32(p + 4);
    const uint32_t w2 = LoadLE32(p + 8);
    const uint32_t w3 = LoadLE32(p + 12);
    crc = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^ t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^
          t[11][w1 & 0xFF] ^ t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
          t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^ t[4][w2 >> 24] ^
          t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^ t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
    p += 16;
    size -= 16;
  }
  while (size > 0) {
    crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    size--;
  }
  return crc;
}

// x^n mod P in the normal (unreflected) form: bit d is the coefficient of x^d.
static constexpr uint32_t PowerModP(int n) {
  uint32_t v = 1;
  for (int i = 0; i < n; i++) v = (v & 0x80000000u) ? (v << 1) ^ 0x04C11DB7u : v << 1;
  return v;
}

// The multiplier for one half of a lane. A half h holds coefficient x^(63-i)
// at bit i; a constant c with x^e at bit 64-e multiplies to bit i+j <->
// x^(63-i+64-j) = x^(127-(i+j)), the lane convention. e runs over 1..32, so
// the constant is x * (x^(n-1) mod P): it encodes x^n with the remainder of a
// power one lower, x^d placed at bit 63-d.
static constexpr uint64_t FoldConstant(int n) {
  const uint32_t r = PowerModP(n - 1);
  uint64_t c = 0;
  for (int d = 0; d < 32; d++)
    if ((r >> d) & 1) c |= uint64_t(1) << (63 - d);
  return c;
}

// Folding a lane forward by D bits: low half times x^(D+64), high half x^D.
static constexpr uint64_t FOLD512_LOW = FoldConstant(512 + 64);
static constexpr uint64_t FOLD512_HIGH = FoldConstant(512);
static constexpr uint64_t FOLD128_LOW = FoldConstant(128 + 64);
static constexpr uint64_t FOLD128_HIGH = FoldConstant(128);
// The wide fold's four 256-bit accumulators advance 128 bytes per step.
static constexpr uint64_t FOLD1024_LOW = FoldConstant(1024 + 64);
static constexpr uint64_t FOLD1024_HIGH = FoldConstant(1024);

#if VOK_X86
__attribute__((target("pclmul,sse4.1"))) static inline __m128i Fold(__m128i lane, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11));
}

// Both folds end alike: the one lane left takes in the remaining 16-byte
// steps, then its 128 bits and the last bytes go through the table.
__attribute__((target("pclmul,sse4.1"))) static uint32_t FinishFold(__m128i x, const uint8_t* p,
                                                                    size_t size) {
  const __m128i k128 = _mm_set_epi64x(int64_t(FOLD128_HIGH), int64_t(FOLD128_LOW));
  for (; size >= 16; p += 16, size -= 16)
    x = _mm_xor_si128(Fold(x, k128), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  alignas(16) uint8_t folded[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(folded), x);
  return Crc32UpdateTable(Crc32UpdateTable(0, folded, 16), p, size);
}

__attribute__((target("pclmul,sse4.1"))) static uint32_t ClmulFold(uint32_t crc, const uint8_t* p,
                                                                   size_t size) {
  const __m128i k512 = _mm_set_epi64x(int64_t(FOLD512_HIGH), int64_t(FOLD512_LOW));
  const __m128i k128 = _mm_set_epi64x(int64_t(FOLD128_HIGH), int64_t(FOLD128_LOW));
  const __m128i* in = reinterpret_cast<const __m128i*>(p);
  __m128i x0 = _mm_xor_si128(_mm_loadu_si128(in), _mm_cvtsi32_si128(int(crc)));
  __m128i x1 = _mm_loadu_si128(in + 1);
  __m128i x2 = _mm_loadu_si128(in + 2);
  __m128i x3 = _mm_loadu_si128(in + 3);
  in += 4;
  size -= 64;
  while (size >= 64) {
    x0 = _mm_xor_si128(Fold(x0, k512), _mm_loadu_si128(in));
    x1 = _mm_xor_si128(Fold(x1, k512), _mm_loadu_si128(in + 1));
    x2 = _mm_xor_si128(Fold(x2, k512), _mm_loadu_si128(in + 2));
    x3 = _mm_xor_si128(Fold(x3, k512), _mm_loadu_si128(in + 3));
    in += 4;
    size -= 64;
  }
  x1 = _mm_xor_si128(Fold(x0, k128), x1);
  x2 = _mm_xor_si128(Fold(x1, k128), x2);
  x3 = _mm_xor_si128(Fold(x2, k128), x3);
  return FinishFold(x3, reinterpret_cast<const uint8_t*>(in), size);
}
#endif

#if VOK_X86
// The same fold on 256-bit registers (VPCLMULQDQ), two lanes per
// instruction: eight 16-byte lanes in four registers advance 128 bytes per
// step (D = 1024), at twice the rate of the 128-bit fold, which the
// multiplier's throughput bounds. The eight lanes, in message order, then
// fold into one (D = 128), and the 16-byte steps and the tail finish as
// above.
__attribute__((target("vpclmulqdq,pclmul,avx2"))) static inline __m256i Fold256(__m256i lane,
                                                                                __m256i k) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(lane, k, 0x00),
                          _mm256_clmulepi64_epi128(lane, k, 0x11));
}

__attribute__((target("vpclmulqdq,pclmul,avx2"))) static uint32_t ClmulFold256(uint32_t crc,
                                                                               const uint8_t* p,
                                                                               size_t size) {
  const __m256i k1024 = _mm256_set_epi64x(int64_t(FOLD1024_HIGH), int64_t(FOLD1024_LOW),
                                          int64_t(FOLD1024_HIGH), int64_t(FOLD1024_LOW));
  const __m128i k128 = _mm_set_epi64x(int64_t(FOLD128_HIGH), int64_t(FOLD128_LOW));
  const __m256i* in = reinterpret_cast<const __m256i*>(p);
  __m256i x0 =
      _mm256_xor_si256(_mm256_loadu_si256(in), _mm256_zextsi128_si256(_mm_cvtsi32_si128(int(crc))));
  __m256i x1 = _mm256_loadu_si256(in + 1);
  __m256i x2 = _mm256_loadu_si256(in + 2);
  __m256i x3 = _mm256_loadu_si256(in + 3);
  in += 4;
  size -= 128;
  while (size >= 128) {
    x0 = _mm256_xor_si256(Fold256(x0, k1024), _mm256_loadu_si256(in));
    x1 = _mm256_xor_si256(Fold256(x1, k1024), _mm256_loadu_si256(in + 1));
    x2 = _mm256_xor_si256(Fold256(x2, k1024), _mm256_loadu_si256(in + 2));
    x3 = _mm256_xor_si256(Fold256(x3, k1024), _mm256_loadu_si256(in + 3));
    in += 4;
    size -= 128;
  }
  const __m128i lanes[8] = {
      _mm256_castsi256_si128(x0), _mm256_extracti128_si256(x0, 1),
      _mm256_castsi256_si128(x1), _mm256_extracti128_si256(x1, 1),
      _mm256_castsi256_si128(x2), _mm256_extracti128_si256(x2, 1),
      _mm256_castsi256_si128(x3), _mm256_extracti128_si256(x3, 1),
  };
  __m128i x = lanes[0];
  for (int i = 1; i < 8; i++) x = _mm_xor_si128(Fold(x, k128), lanes[i]);
  return FinishFold(x, reinterpret_cast<const uint8_t*>(in), size);
}
#endif

// Below this size the table engine is as fast and the fold set-up is waste;
// the wide fold needs two of its steps.
enum { CLMUL_MIN_SIZE = 128, CLMUL256_MIN_SIZE = 256 };

uint32_t Crc32UpdateClmul256(uint32_t crc, const void* data, size_t size) {
#if VOK_X86
  if (size >= CLMUL256_MIN_SIZE) return ClmulFold256(crc, static_cast<const uint8_t*>(data), size);
#endif
  return Crc32UpdateClmul(crc, data, size);
}

uint32_t Crc32UpdateClmul(uint32_t crc, const void* data, size_t size) {
#if VOK_X86
  if (size >= CLMUL_MIN_SIZE) return ClmulFold(crc, static_cast<const uint8_t*>(data), size);
#elif VOK_ARM64
  // The same fold on PMULL (crc32_arm64.cpp).
  static const uint64_t keys[4] = {FOLD512_LOW, FOLD512_HIGH, FOLD128_LOW, FOLD128_HIGH};
  if (size >= CLMUL_MIN_SIZE)
    return Crc32FoldArm64(crc, static_cast<const uint8_t*>(data), size, keys);
#endif
  return Crc32UpdateTable(crc, data, size);
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t size) {
  EnsureTables();
  if (ActiveEngine == CRC32_ENGINE_CLMUL256) return Crc32UpdateClmul256(crc, data, size);
  if (ActiveEngine == CRC32_ENGINE_CLMUL) return Crc32UpdateClmul(crc, data, size);
  return Crc32UpdateTable(crc, data, size);
}

bool Crc32EngineAvailable(Crc32Engine engine) {
  return engine == CRC32_ENGINE_TABLE ||
         (engine == CRC32_ENGINE_CLMUL && DetectCpuFeatures().Pclmul) ||
         (engine == CRC32_ENGINE_CLMUL256 && DetectCpuFeatures().Vpclmul);
}

bool Crc32UseEngine(Crc32Engine engine) {
  EnsureTables();
  if (!Crc32EngineAvailable(engine)) return false;
  ActiveEngine = engine;
  return true;
}

Crc32Engine Crc32ActiveEngine() {
  EnsureTables();
  return ActiveEngine;
}
