#include "crypto/crc32.h"

// Plain table form; the crypto layer replaces it with a faster equal method.
static uint32_t Crc32Table[256];

void Crc32Init() {
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    Crc32Table[n] = c;
  }
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t size) {
  if (Crc32Table[1] == 0) Crc32Init();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; i++) crc = Crc32Table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}
