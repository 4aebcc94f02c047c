// SHA-1's native engine on arm64: the ARMv8 SHA1 instructions.
//
// SHA1C, SHA1P and SHA1M do four rounds with the choose, parity and majority
// functions; SHA1H gives the E of the next group (A rotated by 30);
// SHA1SU0/SHA1SU1 compute four schedule words from the sixteen before. The
// words sit in a lane in message order (unlike x86, where the first word is
// in the top lane), so after group 19 the four message registers hold
// W[64]..W[79] as the block must keep them, and they are stored as they are:
// the overwrite of the caller's block is the same as the scalar engine's.
#include "crypto/sha1.h"

#include "crypto/cpu_features.h"

#if VOK_ARM64
#include <arm_neon.h>

#define SHA1_TARGET __attribute__((target("+crypto")))

// Group g (rounds 4g..4g+3). For g >= 4 the group's schedule words are
// computed first into slot g mod 4, which held group g-4.
#define SHA1_SCHEDULE(g) \
  m[(g)&3] =             \
      vsha1su1q_u32(vsha1su0q_u32(m[(g)&3], m[((g) + 1) & 3], m[((g) + 2) & 3]), m[((g) + 3) & 3])
#define SHA1_GROUP(g, ROUNDS, k)                               \
  do {                                                         \
    if ((g) >= 4) SHA1_SCHEDULE(g);                            \
    const uint32x4_t wk = vaddq_u32(m[(g)&3], vdupq_n_u32(k)); \
    const uint32_t next = vsha1h_u32(vgetq_lane_u32(abcd, 0)); \
    abcd = ROUNDS(abcd, e, wk);                                \
    e = next;                                                  \
  } while (0)
#define SHA1_FIVE(g, ROUNDS, k) \
  SHA1_GROUP(g, ROUNDS, k);     \
  SHA1_GROUP(g + 1, ROUNDS, k); \
  SHA1_GROUP(g + 2, ROUNDS, k); \
  SHA1_GROUP(g + 3, ROUNDS, k); \
  SHA1_GROUP(g + 4, ROUNDS, k)

// The 80 rounds of one block. On entry m holds the block's words in host
// order and (abcdRun, eRun) the chaining state; on exit the state has the
// block added and m holds the last four schedule groups.
SHA1_TARGET __attribute__((always_inline)) static inline void Sha1RoundsArm64(uint32x4_t& abcdRun,
                                                                              uint32_t& eRun,
                                                                              uint32x4_t m[4]) {
  uint32x4_t abcd = abcdRun;
  uint32_t e = eRun;
  SHA1_FIVE(0, vsha1cq_u32, 0x5A827999u);
  SHA1_FIVE(5, vsha1pq_u32, 0x6ED9EBA1u);
  SHA1_FIVE(10, vsha1mq_u32, 0x8F1BBCDCu);
  SHA1_FIVE(15, vsha1pq_u32, 0xCA62C1D6u);
  abcdRun = vaddq_u32(abcdRun, abcd);
  eRun += e;
}

#undef SHA1_FIVE
#undef SHA1_GROUP
#undef SHA1_SCHEDULE

SHA1_TARGET static inline void LoadBlock(const uint8_t* p, uint32x4_t m[4]) {
  for (int i = 0; i < 4; i++) m[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(p + 16 * i)));
}

SHA1_TARGET void Sha1CompressNative(uint32_t state[5], uint8_t block[64]) {
  uint32x4_t abcd = vld1q_u32(state);
  uint32_t e = state[4];
  uint32x4_t m[4];
  LoadBlock(block, m);
  Sha1RoundsArm64(abcd, e, m);
  vst1q_u32(state, abcd);
  state[4] = e;
  for (int i = 0; i < 4; i++) vst1q_u8(block + 16 * i, vreinterpretq_u8_u32(m[i]));
}

// The same rounds over consecutive blocks with the state kept in registers
// and nothing written back: the path of data that must stay as it is.
SHA1_TARGET void Sha1BlocksNative(uint32_t state[5], const uint8_t* data, size_t blocks) {
  if (blocks == 0) return;
  uint32x4_t abcd = vld1q_u32(state);
  uint32_t e = state[4];
  for (size_t b = 0; b < blocks; b++) {
    uint32x4_t m[4];
    LoadBlock(data + 64 * b, m);
    Sha1RoundsArm64(abcd, e, m);
  }
  vst1q_u32(state, abcd);
  state[4] = e;
}

#undef SHA1_TARGET
#endif
