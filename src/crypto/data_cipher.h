// DataCipher: password-keyed AES-128-CBC decryption of headers and packed data.
// (Interface fixed here; the crypto layer implements it with the key cache.)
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
  void SetPassword(const char* password, const uint8_t* salt, bool forWriting, bool legacy);
  // CBC decryption in place; length is a multiple of 16 (a remainder stays as is).
  void DecryptInPlace(uint8_t* buffer, size_t length);

  Aes128 Cipher;
  uint8_t Key[16];
  uint8_t Vector[16];
};
