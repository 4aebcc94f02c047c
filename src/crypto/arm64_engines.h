// The arm64 fast paths, on the ARMv8 cryptography extensions: AES-128 CBC
// with the AES instructions and the CRC-32 fold with PMULL. (SHA-1's native
// engine keeps the names sha1.h declares; sha1_arm64.cpp defines them.)
//
// They take the same data as the x86 engines in aes128.cpp and crc32.cpp and
// give identical results; those files choose them at run time, from
// DetectCpuFeatures, and the portable engines stay the fallback.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/cpu_features.h"

#if VOK_ARM64
// CBC over `blocks` whole blocks, in place allowed; `roundKeys` as
// Aes128::RoundKeys holds them (for decryption in the equivalent inverse
// form), `chain` is read and left holding the last ciphertext block.
void AesDecryptCbcArm64(const uint8_t roundKeys[176], uint8_t chain[16], const uint8_t* in,
                        uint8_t* out, size_t blocks);
void AesEncryptCbcArm64(const uint8_t roundKeys[176], uint8_t chain[16], const uint8_t* in,
                        uint8_t* out, size_t blocks);

// The fold of crc32.cpp on PMULL: `size` is at least 64; `keys` are the fold
// multipliers {512 low, 512 high, 128 low, 128 high}. Returns the register.
uint32_t Crc32FoldArm64(uint32_t crc, const uint8_t* data, size_t size, const uint64_t keys[4]);
#endif
