// Aes128: AES-128 (FIPS-197) in cipher-block-chaining mode.
//
// `RoundKeys` holds the 11 round keys in the byte order of the standard
// (round 0 first). For decryption, rounds 1..9 carry the inverse column
// mixing (the equivalent inverse cipher), so that each decryption round is
// the mirror of an encryption round; that is also the form the processor's
// AES instructions expect. `Chain` is the CBC chaining value: the last
// ciphertext block, or the initial vector after Setup. An object is bound to
// the direction it was set up for; the other direction's call does nothing.
//
// Two engines give identical results: one with the processor's AES
// instructions (picked at run time when available; CBC decryption works on
// eight blocks at once, since the blocks are independent until the final
// XOR) and a table-driven one. Both are always built and tested.
#pragma once

#include <stddef.h>
#include <stdint.h>

class Aes128 {
 public:
  // Set up for decryption with an all-zero key and vector: a defined state.
  Aes128();
  // Wipes the round keys and the chain.
  ~Aes128();
  Aes128(const Aes128&) = delete;
  Aes128& operator=(const Aes128&) = delete;

  // Expands the key for decryption (encrypt = false) or encryption and starts the
  // CBC chain from `vector`.
  void Setup(const uint8_t key[16], const uint8_t vector[16], bool encrypt);
  // CBC over whole 16-byte blocks, in place allowed; the chain runs on across calls.
  // A remainder of the length below 16 is left as it is.
  void DecryptCbc(const uint8_t* in, uint8_t* out, size_t length);
  void EncryptCbc(const uint8_t* in, uint8_t* out, size_t length);
  // Zeroes round keys and chain in a way the compiler keeps.
  void Wipe();

  alignas(16) uint8_t RoundKeys[11 * 16];
  alignas(16) uint8_t Chain[16];
  bool Encrypting = false;
};

enum AesEngine { AES_ENGINE_TABLE, AES_ENGINE_NATIVE };

bool AesEngineAvailable(AesEngine engine);
// Makes every Aes128 use `engine` (tests, benchmarks). False, and no change,
// when the processor lacks it.
bool AesUseEngine(AesEngine engine);
AesEngine AesActiveEngine();
