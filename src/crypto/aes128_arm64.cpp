// AES-128 CBC on the ARMv8 AES instructions.
//
// AESD is AddRoundKey, InvShiftRows and InvSubBytes in that order, and AESIMC
// the inverse column mixing; x86's AESDEC puts the key addition last. With
// the round keys of the equivalent inverse cipher (rounds 1..9 mixed, as
// Aes128::Setup stores them for decryption) a decryption is therefore
// AESD+AESIMC with keys 10..2, AESD with key 1 and an XOR with key 0: the
// same bytes as the x86 and table engines. Encryption mirrors it with
// AESE+AESMC over keys 0..8, AESE with key 9 and an XOR with key 10.
//
// CBC decryption works on eight blocks at once, as on x86: the blocks are
// independent until the final XOR with the ciphertext before, and eight
// chains hide the instructions' latency. All eight ciphertext blocks are
// loaded before any plaintext is stored, so out == in works.
#include "crypto/arm64_engines.h"

#if VOK_ARM64
#include <arm_neon.h>

#define AES_TARGET __attribute__((target("+crypto")))

namespace {

AES_TARGET inline uint8x16_t DecryptBlock(uint8x16_t x, const uint8x16_t k[11]) {
  for (int r = 10; r >= 2; r--) x = vaesimcq_u8(vaesdq_u8(x, k[r]));
  return veorq_u8(vaesdq_u8(x, k[1]), k[0]);
}

}  // namespace

AES_TARGET void AesDecryptCbcArm64(const uint8_t roundKeys[176], uint8_t chain[16],
                                   const uint8_t* in, uint8_t* out, size_t blocks) {
  uint8x16_t k[11];
  for (int r = 0; r < 11; r++) k[r] = vld1q_u8(roundKeys + 16 * r);
  uint8x16_t vector = vld1q_u8(chain);
  while (blocks >= 8) {
    uint8x16_t c[8], x[8];
    for (int i = 0; i < 8; i++) c[i] = x[i] = vld1q_u8(in + 16 * i);
    for (int r = 10; r >= 2; r--)
      for (int i = 0; i < 8; i++) x[i] = vaesimcq_u8(vaesdq_u8(x[i], k[r]));
    for (int i = 0; i < 8; i++) x[i] = veorq_u8(vaesdq_u8(x[i], k[1]), k[0]);
    vst1q_u8(out, veorq_u8(x[0], vector));
    for (int i = 1; i < 8; i++) vst1q_u8(out + 16 * i, veorq_u8(x[i], c[i - 1]));
    vector = c[7];
    in += 128;
    out += 128;
    blocks -= 8;
  }
  while (blocks > 0) {
    const uint8x16_t c = vld1q_u8(in);
    vst1q_u8(out, veorq_u8(DecryptBlock(c, k), vector));
    vector = c;
    in += 16;
    out += 16;
    blocks--;
  }
  vst1q_u8(chain, vector);
}

AES_TARGET void AesEncryptCbcArm64(const uint8_t roundKeys[176], uint8_t chain[16],
                                   const uint8_t* in, uint8_t* out, size_t blocks) {
  uint8x16_t k[11];
  for (int r = 0; r < 11; r++) k[r] = vld1q_u8(roundKeys + 16 * r);
  uint8x16_t vector = vld1q_u8(chain);
  for (size_t b = 0; b < blocks; b++) {
    uint8x16_t x = veorq_u8(vld1q_u8(in + 16 * b), vector);
    for (int r = 0; r < 9; r++) x = vaesmcq_u8(vaeseq_u8(x, k[r]));
    vector = veorq_u8(vaeseq_u8(x, k[9]), k[10]);
    vst1q_u8(out + 16 * b, vector);
  }
  vst1q_u8(chain, vector);
}

#undef AES_TARGET
#endif
