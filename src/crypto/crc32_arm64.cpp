// The CRC-32 fold of crc32.cpp on the ARMv8 PMULL instruction.
//
// The algebra and the lane convention are those of the x86 engine (see
// crc32.cpp): a 128-bit lane loaded little-endian, its low half multiplied
// by the constant for x^(D+64) and its high half by the one for x^D. PMULL
// multiplies the low 64-bit halves and PMULL2 the high ones, with the same
// bit order as PCLMULQDQ, so the constants and the remainder are the same
// and the folded lane goes to the table engine in the same way.
#include "crypto/arm64_engines.h"

#if VOK_ARM64
#include <arm_neon.h>

#include "crypto/crc32.h"

#define PMULL_TARGET __attribute__((target("+crypto")))

namespace {

// lane.low * low + lane.high * high, carry-less.
PMULL_TARGET inline uint64x2_t Fold(uint64x2_t lane, poly64_t low, poly64x2_t high) {
  const poly128_t a = vmull_p64(poly64_t(vgetq_lane_u64(lane, 0)), low);
  const poly128_t b = vmull_high_p64(vreinterpretq_p64_u64(lane), high);
  return veorq_u64(vreinterpretq_u64_p128(a), vreinterpretq_u64_p128(b));
}

inline uint64x2_t Load(const uint8_t* p) {
  return vreinterpretq_u64_u8(vld1q_u8(p));
}

}  // namespace

PMULL_TARGET uint32_t Crc32FoldArm64(uint32_t crc, const uint8_t* p, size_t size,
                                     const uint64_t keys[4]) {
  const poly64_t low512 = keys[0];
  const poly64x2_t high512 = vreinterpretq_p64_u64(vdupq_n_u64(keys[1]));
  const poly64_t low128 = keys[2];
  const poly64x2_t high128 = vreinterpretq_p64_u64(vdupq_n_u64(keys[3]));
  const uint64x2_t start = vreinterpretq_u64_u32(vsetq_lane_u32(crc, vdupq_n_u32(0), 0));
  uint64x2_t x0 = veorq_u64(Load(p), start);
  uint64x2_t x1 = Load(p + 16);
  uint64x2_t x2 = Load(p + 32);
  uint64x2_t x3 = Load(p + 48);
  p += 64;
  size -= 64;
  while (size >= 64) {
    x0 = veorq_u64(Fold(x0, low512, high512), Load(p));
    x1 = veorq_u64(Fold(x1, low512, high512), Load(p + 16));
    x2 = veorq_u64(Fold(x2, low512, high512), Load(p + 32));
    x3 = veorq_u64(Fold(x3, low512, high512), Load(p + 48));
    p += 64;
    size -= 64;
  }
  x1 = veorq_u64(Fold(x0, low128, high128), x1);
  x2 = veorq_u64(Fold(x1, low128, high128), x2);
  x3 = veorq_u64(Fold(x2, low128, high128), x3);
  while (size >= 16) {
    x3 = veorq_u64(Fold(x3, low128, high128), Load(p));
    p += 16;
    size -= 16;
  }
  uint8_t folded[16];
  vst1q_u8(folded, vreinterpretq_u8_u64(x3));
  crc = Crc32UpdateTable(0, folded, 16);
  return Crc32UpdateTable(crc, p, size);
}

#undef PMULL_TARGET
#endif
