// Aes128: AES-128 (FIPS-197) in CBC mode. (Interface fixed here; the crypto
// layer implements it, with processor AES instructions where present.)
#pragma once

#include <stddef.h>
#include <stdint.h>

class Aes128 {
 public:
  // Expands the key for decryption (encrypt = false) or encryption and starts the
  // CBC chain from `vector`.
  void Setup(const uint8_t key[16], const uint8_t vector[16], bool encrypt);
  // CBC over whole 16-byte blocks, in place allowed; the chain runs on across calls.
  void DecryptCbc(const uint8_t* in, uint8_t* out, size_t length);
  void EncryptCbc(const uint8_t* in, uint8_t* out, size_t length);
  void Wipe();

  alignas(16) uint8_t RoundKeys[11 * 16];
  alignas(16) uint8_t Chain[16];
  bool Encrypting = false;
};
