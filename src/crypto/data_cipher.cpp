// PLACEHOLDER so that the layers above link while the crypto layer is written:
// helper B replaces this whole file with the real DataCipher and key cache.
#include "crypto/data_cipher.h"

#include <string.h>

DataCipher::DataCipher() {
  memset(Key, 0, sizeof Key);
  memset(Vector, 0, sizeof Vector);
}
DataCipher::~DataCipher() {}
void DataCipher::SetPassword(const char*, const uint8_t*, bool, bool) {}
void DataCipher::DecryptInPlace(uint8_t*, size_t) {}
