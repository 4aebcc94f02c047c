// The crypto engines of the processor this program runs on, each one forced
// through the engine hooks (AesUseEngine, Sha1UseEngine, Crc32UseEngine):
// the portable engine and the accelerated one give the published test
// vectors and agree with each other on every length, split, alignment and
// in-place use that takes a different path through them, the SHA-1 block
// overwrite included. With --require-native it fails where an accelerated
// engine is missing, so that a run meant to exercise them cannot pass
// without them. Prints one line per failure; exit 0 when all agree.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "crypto/aes128.h"
#include "crypto/crc32.h"
#include "crypto/sha1.h"

namespace {

int Failures = 0;

void Check(bool ok, const char* what, long detail = -1) {
  if (ok) return;
  Failures++;
  if (detail >= 0)
    printf("FAIL: %s (%ld)\n", what, detail);
  else
    printf("FAIL: %s\n", what);
}

// Reproducible bytes, different for every seed.
void Fill(uint8_t* p, size_t n, uint32_t seed) {
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; i++) {
    x = x * 1664525u + 1013904223u;
    p[i] = uint8_t(x >> 24);
  }
}

void CheckAes() {
  // FIPS-197 appendix C.1.
  uint8_t key[16], plain[16];
  for (int i = 0; i < 16; i++) {
    key[i] = uint8_t(i);
    plain[i] = uint8_t(0x11 * i);
  }
  static const uint8_t cipher[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                     0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
  static const uint8_t zero[16] = {};
  static uint8_t data[4096 + 16], table[sizeof data], native[sizeof data], back[sizeof data];
  for (const AesEngine engine : {AES_ENGINE_TABLE, AES_ENGINE_NATIVE}) {
    if (!AesUseEngine(engine)) continue;
    Aes128 aes;
    uint8_t out[16];
    aes.Setup(key, zero, true);
    aes.EncryptCbc(plain, out, 16);
    Check(memcmp(out, cipher, 16) == 0, "AES-128 encryption of the FIPS-197 example", engine);
    aes.Setup(key, zero, false);
    aes.DecryptCbc(cipher, out, 16);
    Check(memcmp(out, plain, 16) == 0, "AES-128 decryption of the FIPS-197 example", engine);
  }
  if (!AesEngineAvailable(AES_ENGINE_NATIVE)) return;
  // Block counts around the eight-block step, split calls, in place.
  const size_t counts[] = {1, 7, 8, 9, 15, 16, 17, 255, 256};
  for (const size_t blocks : counts) {
    const size_t n = 16 * blocks;
    Fill(data, n, uint32_t(blocks));
    Fill(key, 16, uint32_t(blocks + 1000));
    uint8_t vector[16];
    Fill(vector, 16, uint32_t(blocks + 2000));
    Aes128 a;
    AesUseEngine(AES_ENGINE_TABLE);
    a.Setup(key, vector, true);
    a.EncryptCbc(data, table, n);
    AesUseEngine(AES_ENGINE_NATIVE);
    a.Setup(key, vector, true);
    a.EncryptCbc(data, native, n);
    Check(memcmp(table, native, n) == 0, "AES-128 CBC encryption: engines differ", long(blocks));
    for (const AesEngine engine : {AES_ENGINE_TABLE, AES_ENGINE_NATIVE}) {
      AesUseEngine(engine);
      a.Setup(key, vector, false);
      memcpy(back, table, n);
      const size_t first = 16 * (blocks / 3);
      a.DecryptCbc(back, back, first);
      a.DecryptCbc(back + first, back + first, n - first);
      Check(memcmp(back, data, n) == 0, "AES-128 CBC decryption in place, in two calls",
            long(blocks * 10 + engine));
    }
  }
}

void Digest(const uint32_t words[5], uint8_t out[20]) {
  for (int i = 0; i < 5; i++)
    for (int k = 0; k < 4; k++) out[4 * i + k] = uint8_t(words[i] >> (24 - 8 * k));
}

void CheckSha1() {
  static const uint8_t abc[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                  0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  for (const Sha1Engine engine : {SHA1_ENGINE_SCALAR, SHA1_ENGINE_NATIVE}) {
    if (!Sha1UseEngine(engine)) continue;
    Sha1 h;
    h.Begin();
    uint8_t text[3] = {'a', 'b', 'c'};
    h.Feed(text, 3);
    uint32_t words[5];
    h.Finish(words);
    uint8_t digest[20];
    Digest(words, digest);
    Check(memcmp(digest, abc, 20) == 0, "SHA-1 of abc", engine);
  }
  if (!Sha1EngineAvailable(SHA1_ENGINE_NATIVE)) return;
  // Feeds that complete the buffer and then compress whole blocks of the
  // caller's memory: state and overwritten bytes must be the same.
  const uint32_t heads[] = {0, 3, 63};
  const uint32_t lengths[] = {1, 64, 150, 200, 1000};
  for (const uint32_t head : heads)
    for (const uint32_t length : lengths) {
      static uint8_t scalarData[1100], nativeData[1100];
      uint32_t scalarWords[5], nativeWords[5];
      for (const Sha1Engine engine : {SHA1_ENGINE_SCALAR, SHA1_ENGINE_NATIVE}) {
        Sha1UseEngine(engine);
        uint8_t* data = engine == SHA1_ENGINE_SCALAR ? scalarData : nativeData;
        uint8_t first[64];
        Fill(first, head, head + 7);
        Fill(data, length, length);
        Sha1 h;
        h.Begin();
        h.Feed(first, head);
        h.Feed(data, length);
        h.Finish(engine == SHA1_ENGINE_SCALAR ? scalarWords : nativeWords);
      }
      const long id = long(head) * 10000 + length;
      Check(memcmp(scalarWords, nativeWords, sizeof scalarWords) == 0,
            "SHA-1 state: engines differ", id);
      Check(memcmp(scalarData, nativeData, length) == 0, "SHA-1 block overwrite: engines differ",
            id);
    }
  static uint8_t blocks[64 * 9];
  Fill(blocks, sizeof blocks, 99);
  uint32_t scalarState[5] = {1, 2, 3, 4, 5}, nativeState[5] = {1, 2, 3, 4, 5};
  Sha1BlocksScalar(scalarState, blocks, 9);
  Sha1BlocksNative(nativeState, blocks, 9);
  Check(memcmp(scalarState, nativeState, sizeof scalarState) == 0,
        "SHA-1 blocks without overwrite: engines differ");
}

void CheckCrc32() {
  Crc32Init();
  const uint8_t digits[] = "123456789";
  for (const Crc32Engine engine : {CRC32_ENGINE_TABLE, CRC32_ENGINE_CLMUL}) {
    if (!Crc32UseEngine(engine)) continue;
    Check(~Crc32Update(0xFFFFFFFFu, digits, 9) == 0xCBF43926u, "CRC-32 check value", engine);
  }
  if (!Crc32EngineAvailable(CRC32_ENGINE_CLMUL)) return;
  static uint8_t data[5000 + 16];
  Fill(data, sizeof data, 5);
  // Lengths around the fold's thresholds (64-byte steps, 16-byte steps,
  // the tail), at every alignment of a 16-byte lane, from two registers.
  for (size_t offset = 0; offset < 16; offset++)
    for (size_t length = 0; length <= 5000; length += (length < 300 ? 1 : 97)) {
      const uint32_t start = uint32_t(length) * 0x9E3779B9u;
      const uint32_t table = Crc32UpdateTable(start, data + offset, length);
      const uint32_t fold = Crc32UpdateClmul(start, data + offset, length);
      if (table != fold) Check(false, "CRC-32: engines differ", long(offset * 100000 + length));
    }
}

}  // namespace

int main(int argc, char** argv) {
  const bool requireNative = argc > 1 && strcmp(argv[1], "--require-native") == 0;
  const bool aes = AesEngineAvailable(AES_ENGINE_NATIVE);
  const bool sha = Sha1EngineAvailable(SHA1_ENGINE_NATIVE);
  const bool clmul = Crc32EngineAvailable(CRC32_ENGINE_CLMUL);
  printf("accelerated engines: AES %s, SHA-1 %s, CRC-32 fold %s\n", aes ? "yes" : "no",
         sha ? "yes" : "no", clmul ? "yes" : "no");
  if (requireNative && !(aes && sha && clmul)) Check(false, "an accelerated engine is missing");
  CheckAes();
  CheckSha1();
  CheckCrc32();
  if (Failures != 0) {
    printf("%d failures\n", Failures);
    return 1;
  }
  printf("crypto engines: portable and accelerated agree\n");
  return 0;
}
