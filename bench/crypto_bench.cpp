// Key derivation, SHA-1 compression and AES-128-CBC throughput.
//
// The derivation baseline is OpenSSL's SHA-1 fed the same way: 262,144
// feeds of the encoded password (and salt, and counter) into one running
// context, with an intermediate digest from a copy every 16,384th. For short
// passwords that also yields the same key (nothing is overwritten), which the
// benchmark checks. The salted 8-character case is what each entry of a
// packed archive costs. The AES baseline is OpenSSL's EVP AES-128-CBC
// decryption, the same code `openssl speed -evp aes-128-cbc -decrypt`
// measures.
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>
#include <vector>

#include "crypto/aes128.h"
#include "crypto/key_cache.h"
#include "crypto/sha1.h"

#if VOK_HAVE_OPENSSL
// Has to come before the OpenSSL headers, which read it to silence the deprecation warnings for
// the low-level SHA1_* calls used below.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/evp.h>
#include <openssl/sha.h>
#endif

static const char SHORT_PASSWORD[] = "password";
static const char LONG_PASSWORD[] = "Correct horse battery staple; 40 chars!!";

// Cases 0 and 2 share the short password; they differ only in the salt that SaltFor returns.
static const char* PasswordFor(int64_t which) {
  return which == 1 ? LONG_PASSWORD : SHORT_PASSWORD;
}

static const char* LabelFor(int64_t which) {
  return which == 0 ? "8 chars" : which == 1 ? "40 chars" : "8 chars, salt";
}

// The salt of an entry: what every entry of an archive made by vokpack has.
static const uint8_t SALT[8] = {0x51, 0xA7, 0x00, 0x3C, 0xE2, 0x19, 0x84, 0x6B};

// Null stands for "no salt", so only case 2 feeds the 8 extra bytes.
static const uint8_t* SaltFor(int64_t which) {
  return which == 2 ? SALT : nullptr;
}

template <Sha1Engine E>
static void BM_DeriveKey(benchmark::State& state) {
  if (!Sha1EngineAvailable(E)) {
    state.SkipWithError("processor lacks SHA instructions");
    return;
  }
  // The engine choice outlives this function, so the previous one is saved here and put back after
  // the loop; otherwise later benchmarks would run on E.
  const Sha1Engine saved = Sha1ActiveEngine();
  Sha1UseEngine(E);
  const char* password = PasswordFor(state.range(0));
  uint8_t key[16], vector[16];
  for (auto _ : state) {
    DeriveKey(password, SaltFor(state.range(0)), key, vector);
    benchmark::DoNotOptimize(key);
  }
  Sha1UseEngine(saved);
  state.SetLabel(LabelFor(state.range(0)));
}
BENCHMARK_TEMPLATE(BM_DeriveKey, SHA1_ENGINE_NATIVE)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_DeriveKey, SHA1_ENGINE_SCALAR)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond);

#if VOK_HAVE_OPENSSL
// Builds the repeated input once, then hashes it with a 3-byte counter KEY_ITERATIONS times. The
// buffer holds two bytes per character plus the salt, so the password may have at most 128
// characters. For 8 characters and a salt, each round feeds 16 + 8 + 3 = 27 bytes.
static void OpenSslDerive(const char* password, const uint8_t* salt, uint8_t key[16],
                          uint8_t vector[16]) {
  uint8_t raw[256 + 8];
  const size_t n = strlen(password);
  for (size_t i = 0; i < n; i++) {
    // Each character becomes a 16-bit unit, low byte first, with its sign extended: 0x70 gives 70
    // 00, while 0xE9 gives E9 FF.
    const uint16_t unit = uint16_t(int16_t(int8_t(password[i])));
    raw[2 * i] = uint8_t(unit);
    raw[2 * i + 1] = uint8_t(unit >> 8);
  }
  size_t length = 2 * n;
  if (salt != nullptr) {
    memcpy(raw + length, salt, 8);
    length += 8;
  }
  SHA_CTX ctx;
  SHA1_Init(&ctx);
  uint8_t digest[20];
  for (uint32_t i = 0; i < KEY_ITERATIONS; i++) {
    SHA1_Update(&ctx, raw, length);
    // The low three bytes of the round number, lowest first: round 0x012345 feeds 45 23 01.
    // 262,144 rounds fit easily in 24 bits.
    const uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    SHA1_Update(&ctx, counter, 3);
    if (i % KEY_VECTOR_STEP == 0) {
      // SHA1_Final pads and finishes the context it is given, so the digest is taken from a copy
      // and the running hash goes on undisturbed.
      SHA_CTX copy = ctx;
      SHA1_Final(digest, &copy);
      // The last digest byte becomes one vector byte. Round 0 fills vector[0], round 16,384 fills
      // vector[1], and the 262,144 rounds give exactly 16 entries.
      vector[i / KEY_VECTOR_STEP] = digest[19];
    }
  }
  SHA1_Final(digest, &ctx);
  // The key is the first 16 of the 20 digest bytes, with the order reversed inside each 4-byte
  // word: key[0] is digest[3], key[3] is digest[0], key[4] is digest[7].
  for (int k = 0; k < 4; k++)
    for (int b = 0; b < 4; b++) key[4 * k + b] = digest[4 * k + 3 - b];
}

static void BM_OpenSslDeriveLoop(benchmark::State& state) {
  const char* password = PasswordFor(state.range(0));
  const uint8_t* salt = SaltFor(state.range(0));
  uint8_t key[16], vector[16];
  // Compares both key and vector before the timed loop, so the check does not enter the figure.
  // The 40-character case is left out, since the two derivations are expected to agree for short
  // passwords only; it is timed without a comparison.
  if (state.range(0) != 1) {
    uint8_t ours[16], oursVector[16];
    DeriveKey(password, salt, ours, oursVector);
    OpenSslDerive(password, salt, key, vector);
    if (memcmp(ours, key, 16) != 0 || memcmp(oursVector, vector, 16) != 0) {
      state.SkipWithError("keys differ");
      return;
    }
  }
  for (auto _ : state) {
    OpenSslDerive(password, salt, key, vector);
    benchmark::DoNotOptimize(key);
  }
  state.SetLabel(LabelFor(state.range(0)));
}
BENCHMARK(BM_OpenSslDeriveLoop)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
#endif

template <Sha1Engine E>
static void BM_Sha1Compress(benchmark::State& state) {
  if (!Sha1EngineAvailable(E)) {
    state.SkipWithError("processor lacks SHA instructions");
    return;
  }
  // An arbitrary starting state. It is never reset, so each block's compression depends on the
  // result of the previous one, as in a real hash.
  uint32_t h[5] = {1, 2, 3, 4, 5};
  std::vector<uint8_t> data(4096, 0x5A);
  for (auto _ : state) {
    // 64 blocks of 64 bytes per iteration, without padding or a length block, so only the
    // compression function is measured.
    for (size_t at = 0; at < data.size(); at += 64)
      E == SHA1_ENGINE_NATIVE ? Sha1CompressNative(h, data.data() + at)
                              : Sha1CompressScalar(h, data.data() + at);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK_TEMPLATE(BM_Sha1Compress, SHA1_ENGINE_NATIVE);
BENCHMARK_TEMPLATE(BM_Sha1Compress, SHA1_ENGINE_SCALAR);

template <AesEngine E>
static void BM_AesCbcDecrypt(benchmark::State& state) {
  if (!AesEngineAvailable(E)) {
    state.SkipWithError("processor lacks AES instructions");
    return;
  }
  const AesEngine saved = AesActiveEngine();
  // Selected before Setup, so both the key setup and the decryption run with E active.
  AesUseEngine(E);
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Aes128 aes;
  aes.Setup(key, key, false);
  std::vector<uint8_t> data(size_t(state.range(0)), 0xA5);
  for (auto _ : state) {
    // Decrypts in place, so each iteration works on the previous one's output. The contents change
    // but the amount of work does not; the registered sizes are all whole 16-byte blocks.
    aes.DecryptCbc(data.data(), data.data(), data.size());
    benchmark::ClobberMemory();
  }
  AesUseEngine(saved);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK_TEMPLATE(BM_AesCbcDecrypt, AES_ENGINE_NATIVE)->Arg(16)->Arg(1024)->Arg(16384);
BENCHMARK_TEMPLATE(BM_AesCbcDecrypt, AES_ENGINE_TABLE)->Arg(16)->Arg(1024)->Arg(16384);

// Runs on whichever engine is active, without selecting one. A single size is measured; in CBC
// encryption each block needs the ciphertext of the one before, so blocks cannot be processed side
// by side as in decryption.
static void BM_AesCbcEncrypt(benchmark::State& state) {
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  Aes128 aes;
  aes.Setup(key, key, true);
  std::vector<uint8_t> data(16384, 0xA5);
  for (auto _ : state) {
    aes.EncryptCbc(data.data(), data.data(), data.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_AesCbcEncrypt);

#if VOK_HAVE_OPENSSL
static void BM_OpenSslAesCbcDecrypt(benchmark::State& state) {
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, key);
  // With padding on, EVP holds back the last block until the final call, so the first 16-byte
  // update would produce no output. Turned off, every update decrypts all the bytes it is given.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::vector<uint8_t> data(size_t(state.range(0)), 0xA5);
  int outLength = 0;
  for (auto _ : state) {
    // No final call or new initialisation happens between iterations; the context carries the
    // chaining block from one update to the next.
    EVP_DecryptUpdate(ctx, data.data(), &outLength, data.data(), int(data.size()));
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OpenSslAesCbcDecrypt)->Arg(16)->Arg(1024)->Arg(16384);
#endif

BENCHMARK_MAIN();
