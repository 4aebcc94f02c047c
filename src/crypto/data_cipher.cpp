// DataCipher: key set-up through the cache, then CBC in place.
#include "crypto/data_cipher.h"

#include <string.h>

#include "crypto/key_cache.h"

DataCipher::DataCipher() {
  memset(Key, 0, sizeof(Key));
  memset(Vector, 0, sizeof(Vector));
  // Covers the whole object, so KeyCacheWipe also reaches the round keys and chain inside Cipher.
  KeyMaterialTrack(this, sizeof(*this));
}

DataCipher::~DataCipher() {
  // Must precede the end of the object's lifetime, or a later KeyCacheWipe would zero whatever
  // reuses this memory.
  KeyMaterialForget(this);
  explicit_bzero(Key, sizeof(Key));
  explicit_bzero(Vector, sizeof(Vector));
  // The cipher's own destructor wipes the round keys and the chain.
}

void DataCipher::SetPassword(const char* password, const uint8_t* salt, bool forWriting,
                             bool legacy) {
  if (password == nullptr || password[0] == 0 || legacy) return;
  if (!KeyCacheFind(password, salt, Key, Vector)) {
    DeriveKey(password, salt, Key, Vector);
    KeyCacheStore(password, salt, Key, Vector);
  }
  // Runs on a cache hit too, so the chain restarts from Vector even for an unchanged password.
  Cipher.Setup(Key, Vector, forWriting);
}

void DataCipher::DecryptInPlace(uint8_t* buffer, size_t length) {
  // Rounds down to whole blocks: 37 becomes 32.
  Cipher.DecryptCbc(buffer, buffer, length & ~size_t(15));
}

void DataCipher::EncryptInPlace(uint8_t* buffer, size_t length) {
  Cipher.EncryptCbc(buffer, buffer, length & ~size_t(15));
}

void DataCipher::Wipe() {
  explicit_bzero(Key, sizeof(Key));
  explicit_bzero(Vector, sizeof(Vector));
  Cipher.Wipe();
  // Setup reads Key and Vector, so it follows their zeroing.
  Cipher.Setup(Key, Vector, false);
}
