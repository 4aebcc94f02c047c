// DataCipher: password-keyed AES-128-CBC of headers and packed data.
//
// SetPassword derives the key and initial vector from the password and an
// optional 8-byte salt (or finds them in the key cache, crypto/key_cache.h)
// and keys the cipher afresh; between SetPassword calls consecutive
// DecryptInPlace (or EncryptInPlace) calls continue one CBC chain. An empty
// password or legacy = true changes nothing: entries of the older schemes
// are not keyed and simply fail their CRC. A fresh cipher holds an all-zero
// key and vector for decryption, so even an unkeyed one behaves the same
// every time.
//
// The key material lives in the object and is wiped by its destructor, at
// exit and by the break handler (the object registers itself for the wipe).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "crypto/aes128.h"

class DataCipher {
 public:
  DataCipher();
  ~DataCipher();
  DataCipher(const DataCipher&) = delete;
  DataCipher& operator=(const DataCipher&) = delete;

  // Derives (or finds in the key cache) the key and vector for the password and
  // the 8-byte salt (null: none). An empty password or legacy = true does nothing.
  // forWriting = true keys the cipher for EncryptInPlace, false for DecryptInPlace.
  void SetPassword(const char* password, const uint8_t* salt, bool forWriting, bool legacy);
  // CBC decryption in place; length is a multiple of 16 (a remainder stays as is).
  void DecryptInPlace(uint8_t* buffer, size_t length);
  // CBC encryption in place, for a cipher keyed with forWriting = true.
  void EncryptInPlace(uint8_t* buffer, size_t length);
  // Zeroes key, vector and round keys and returns to the fresh state.
  void Wipe();

  Aes128 Cipher;
  uint8_t Key[16];
  uint8_t Vector[16];
};
