// AES-128 in CBC mode: key schedule, table engine and AES-instruction engine.
//
// The tables are built on first use from GF(2^8) arithmetic (polynomial
// 0x11B): the S-box is the multiplicative inverse followed by the affine map
// with constant 0x63. Te[k][x] is one column of MixColumns applied to S(x)
// (coefficients 02 01 01 03, rotated by k bytes); Td[k][x] the same for
// InvMixColumns (0E 09 0D 0B) applied to the inverse S-box. A state column
// is a big-endian word of four state bytes, so round keys load with the same
// reader. The tables are read with data-dependent indices; they serve only
// processors without AES instructions.
//
// Key schedule: the 44 words of FIPS-197, stored as bytes in standard order.
// For decryption rounds 1..9 receive InvMixColumns, computed directly with
// the field multiply (36 words, once per key).
//
// The instruction engine (AES-NI here, the ARMv8 AES instructions in
// aes128_arm64.cpp) decrypts CBC eight blocks at a time: each block
// needs only its own ciphertext and the one before for the final XOR, so
// eight independent AESDEC chains hide the instruction latency. Encryption
// is inherently serial.
#include "crypto/aes128.h"

#include <string.h>

#include "crypto/arm64_engines.h"
#include "crypto/cpu_features.h"
#include "platform/byte_order.h"

#if VOK_X86
#include <immintrin.h>
#endif

namespace {

// These tables are shared by all Aes128 objects and stay zero until EnsureTables runs, which Setup
// does before it expands a key. The instruction engine depends on them too, because ExpandKey
// looks up Sbox whichever engine is active.
uint8_t Sbox[256];
uint8_t InvSbox[256];
uint32_t Te[4][256];
uint32_t Td[4][256];

// Read on each CBC call rather than stored per object, so a switch also affects objects already
// set up. That works because both engines take the same round-key bytes.
AesEngine ActiveEngine = AES_ENGINE_TABLE;
bool EngineChosen = false;

// Doubles v in the field. When the top bit is shifted out, the low byte of the polynomial is
// folded back in: 0x57 gives 0xAE, and 0x80 gives 0x1B.
uint8_t Xtime(uint8_t v) {
  return uint8_t((v << 1) ^ ((v & 0x80) ? 0x1B : 0));
}

// Shift-and-add multiplication with XOR as the addition: for b = 3, 0x57 ^ 0xAE = 0xF9. The loop
// ends at the highest set bit of b, so the small constant belongs in b.
uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    a = Xtime(a);
    b >>= 1;
  }
  return r;
}

uint8_t Rotl8(uint8_t v, int n) {
  return uint8_t((v << n) | (v >> (8 - n)));
}

// BuildTables passes n = 0 for the first table, and shifting a 32-bit value by 32 would be
// undefined, hence the separate case.
uint32_t Ror32(uint32_t v, int n) {
  return n == 0 ? v : (v >> n) | (v << (32 - n));
}

uint32_t Column(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t(b0) << 24 | uint32_t(b1) << 16 | uint32_t(b2) << 8 | b3;
}

void BuildTables() {
  // Powers of the generator 3 give logarithms, from which inverses follow.
  uint8_t power[255];
  uint8_t log[256] = {};
  uint8_t x = 1;
  for (int i = 0; i < 255; i++) {
    power[i] = x;
    log[x] = uint8_t(i);
    // x ^ Xtime(x) is x times 3. The sequence 1, 3, 5, 15 and so on visits all 255 nonzero values
    // once before it returns to 1, so every log entry but log[0] gets set.
    x = uint8_t(x ^ Xtime(x));
  }
  for (int n = 0; n < 256; n++) {
    // The inverse of 3^e is 3^(255 - e). The modulo handles n = 1, whose logarithm 0 would
    // otherwise index power[255], one past the end. Zero has no inverse and is mapped to 0.
    const uint8_t inv = n == 0 ? 0 : power[(255 - log[n]) % 255];
    const uint8_t s =
        uint8_t(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
    InvSbox[s] = uint8_t(n);
    Sbox[n] = s;
  }
  // This needs a second pass: InvSbox is filled in the order of S-box outputs, so InvSbox[n] is
  // only certain to be set once the first loop has finished.
  for (int n = 0; n < 256; n++) {
    const uint8_t s = Sbox[n];
    const uint8_t i = InvSbox[n];
    // For n = 0, s is 0x63, so te is 0xC66363A5 and the rotation by one byte makes Te[1][0]
    // 0xA5C66363.
    const uint32_t te = Column(GfMul(s, 2), s, s, GfMul(s, 3));
    const uint32_t td = Column(GfMul(i, 14), GfMul(i, 9), GfMul(i, 13), GfMul(i, 11));
    for (int k = 0; k < 4; k++) {
      Te[k][n] = Ror32(te, 8 * k);
      Td[k][n] = Ror32(td, 8 * k);
    }
  }
}

// Does its work once and is cheap afterwards, so each public entry point that needs the tables or
// the engine choice can call it first.
void EnsureTables() {
  // The S-box maps 0 to 0x63: a zero entry means the tables are missing.
  if (Sbox[0] == 0) BuildTables();
  if (!EngineChosen) {
    ActiveEngine = DetectCpuFeatures().Aes ? AES_ENGINE_NATIVE : AES_ENGINE_TABLE;
    EngineChosen = true;
  }
}

// Multiplies one column by the InvMixColumns matrix; the & 3 wraps the row of coefficients around.
// Td cannot be used directly here, as its entries also apply the inverse S-box, which round keys
// must not go through.
uint32_t InvMixColumn(uint32_t w) {
  const uint8_t a[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
  uint8_t r[4];
  for (int i = 0; i < 4; i++)
    r[i] = GfMul(a[i], 14) ^ GfMul(a[(i + 1) & 3], 11) ^ GfMul(a[(i + 2) & 3], 13) ^
           GfMul(a[(i + 3) & 3], 9);
  return Column(r[0], r[1], r[2], r[3]);
}

void ExpandKey(const uint8_t key[16], bool encrypt, uint8_t roundKeys[176]) {
  uint32_t w[44];
  for (int i = 0; i < 4; i++) w[i] = LoadBE32(key + 4 * i);
  uint8_t rcon = 1;
  for (int i = 4; i < 44; i++) {
    uint32_t t = w[i - 1];
    if (i % 4 == 0) {
      t = Column(Sbox[(t >> 16) & 0xFF], Sbox[(t >> 8) & 0xFF], Sbox[t & 0xFF], Sbox[t >> 24]) ^
          (uint32_t(rcon) << 24);
      rcon = Xtime(rcon);
    }
    w[i] = w[i - 4] ^ t;
  }
  if (!encrypt)
    for (int i = 4; i < 40; i++) w[i] = InvMixColumn(w[i]);
  for (int i = 0; i < 44; i++) StoreBE32(roundKeys + 4 * i, w[i]);
  explicit_bzero(w, sizeof(w));
}

// One block through the table engine; rk are the 44 round-key words.
void EncryptBlockTable(const uint32_t* rk, const uint8_t in[16], uint8_t out[16]) {
  uint32_t s0 = LoadBE32(in) ^ rk[0], s1 = LoadBE32(in + 4) ^ rk[1];
  uint32_t s2 = LoadBE32(in + 8) ^ rk[2], s3 = LoadBE32(in + 12) ^ rk[3];
  for (int r = 1; r < 10; r++) {
    const uint32_t* k = rk + 4 * r;
    const uint32_t t0 = Te[0][s0 >> 24] ^ Te[1][(s1 >> 16) & 0xFF] ^ Te[2][(s2 >> 8) & 0xFF] ^
                        Te[3][s3 & 0xFF] ^ k[0];
    const uint32_t t1 = Te[0][s1 >> 24] ^ Te[1][(s2 >> 16) & 0xFF] ^ Te[2][(s3 >> 8) & 0xFF] ^
                        Te[3][s0 & 0xFF] ^ k[1];
    const uint32_t t2 = Te[0][s2 >> 24] ^ Te[1][(s3 >> 16) & 0xFF] ^ Te[2][(s0 >> 8) & 0xFF] ^
                        Te[3][s1 & 0xFF] ^ k[2];
    const uint32_t t3 = Te[0][s3 >> 24] ^ Te[1][(s0 >> 16) & 0xFF] ^ Te[2][(s1 >> 8) & 0xFF] ^
                        Te[3][s2 & 0xFF] ^ k[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  const uint32_t* k = rk + 40;
  StoreBE32(out, Column(Sbox[s0 >> 24], Sbox[(s1 >> 16) & 0xFF], Sbox[(s2 >> 8) & 0xFF],
                        Sbox[s3 & 0xFF]) ^
                     k[0]);
  StoreBE32(out + 4, Column(Sbox[s1 >> 24], Sbox[(s2 >> 16) & 0xFF], Sbox[(s3 >> 8) & 0xFF],
                            Sbox[s0 & 0xFF]) ^
                         k[1]);
  StoreBE32(out + 8, Column(Sbox[s2 >> 24], Sbox[(s3 >> 16) & 0xFF], Sbox[(s0 >> 8) & 0xFF],
                            Sbox[s1 & 0xFF]) ^
                         k[2]);
  StoreBE32(out + 12, Column(Sbox[s3 >> 24], Sbox[(s0 >> 16) & 0xFF], Sbox[(s1 >> 8) & 0xFF],
                             Sbox[s2 & 0xFF]) ^
                          k[3]);
}

void DecryptBlockTable(const uint32_t* rk, const uint8_t in[16], uint8_t out[16]) {
  uint32_t s0 = LoadBE32(in) ^ rk[40], s1 = LoadBE32(in + 4) ^ rk[41];
  uint32_t s2 = LoadBE32(in + 8) ^ rk[42], s3 = LoadBE32(in + 12) ^ rk[43];
  for (int r = 9; r >= 1; r--) {
    const uint32_t* k = rk + 4 * r;
    const uint32_t t0 = Td[0][s0 >> 24] ^ Td[1][(s3 >> 16) & 0xFF] ^ Td[2][(s2 >> 8) & 0xFF] ^
                        Td[3][s1 & 0xFF] ^ k[0];
    const uint32_t t1 = Td[0][s1 >> 24] ^ Td[1][(s0 >> 16) & 0xFF] ^ Td[2][(s3 >> 8) & 0xFF] ^
                        Td[3][s2 & 0xFF] ^ k[1];
    const uint32_t t2 = Td[0][s2 >> 24] ^ Td[1][(s1 >> 16) & 0xFF] ^ Td[2][(s0 >> 8) & 0xFF] ^
                        Td[3][s3 & 0xFF] ^ k[2];
    const uint32_t t3 = Td[0][s3 >> 24] ^ Td[1][(s2 >> 16) & 0xFF] ^ Td[2][(s1 >> 8) & 0xFF] ^
                        Td[3][s0 & 0xFF] ^ k[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  StoreBE32(out, Column(InvSbox[s0 >> 24], InvSbox[(s3 >> 16) & 0xFF], InvSbox[(s2 >> 8) & 0xFF],
                        InvSbox[s1 & 0xFF]) ^
                     rk[0]);
  StoreBE32(out + 4, Column(InvSbox[s1 >> 24], InvSbox[(s0 >> 16) & 0xFF],
                            InvSbox[(s3 >> 8) & 0xFF], InvSbox[s2 & 0xFF]) ^
                         rk[1]);
  StoreBE32(out + 8, Column(InvSbox[s2 >> 24], InvSbox[(s1 >> 16) & 0xFF],
                            InvSbox[(s0 >> 8) & 0xFF], InvSbox[s3 & 0xFF]) ^
                         rk[2]);
  StoreBE32(out + 12, Column(InvSbox[s3 >> 24], InvSbox[(s2 >> 16) & 0xFF],
                             InvSbox[(s1 >> 8) & 0xFF], InvSbox[s0 & 0xFF]) ^
                          rk[3]);
}

void LoadRoundWords(const uint8_t roundKeys[176], uint32_t rk[44]) {
  for (int i = 0; i < 44; i++) rk[i] = LoadBE32(roundKeys + 4 * i);
}

// On return chain holds the last ciphertext block, so a later call continues the same CBC stream.
void DecryptCbcTable(const uint8_t* roundKeys, uint8_t chain[16], const uint8_t* in, uint8_t* out,
                     size_t blocks) {
  uint32_t rk[44];
  LoadRoundWords(roundKeys, rk);
  uint8_t cipher[16], plain[16];
  for (size_t b = 0; b < blocks; b++) {
    // The ciphertext is saved first because with out == in the store below overwrites it, and it
    // is still needed as the next chain value.
    memcpy(cipher, in + 16 * b, 16);
    DecryptBlockTable(rk, cipher, plain);
    for (int i = 0; i < 16; i++) out[16 * b + i] = plain[i] ^ chain[i];
    memcpy(chain, cipher, 16);
  }
  explicit_bzero(rk, sizeof(rk));
  explicit_bzero(plain, sizeof(plain));
}

void EncryptCbcTable(const uint8_t* roundKeys, uint8_t chain[16], const uint8_t* in, uint8_t* out,
                     size_t blocks) {
  uint32_t rk[44];
  LoadRoundWords(roundKeys, rk);
  uint8_t plain[16];
  for (size_t b = 0; b < blocks; b++) {
    for (int i = 0; i < 16; i++) plain[i] = in[16 * b + i] ^ chain[i];
    // chain serves as the output block, so the ciphertext is already in place as the vector for
    // the next block.
    EncryptBlockTable(rk, plain, chain);
    memcpy(out + 16 * b, chain, 16);
  }
  explicit_bzero(rk, sizeof(rk));
  explicit_bzero(plain, sizeof(plain));
}

#if VOK_X86
// Enables the instructions for the marked functions only, so the rest of the file needs no special
// compiler flags. Such a function may run only after the processor check has succeeded.
#define AES_TARGET __attribute__((target("aes,sse4.1")))

AES_TARGET void DecryptCbcNative(const uint8_t* roundKeys, uint8_t chain[16], const uint8_t* in,
                                 uint8_t* out, size_t blocks) {
  const __m128i* keys = reinterpret_cast<const __m128i*>(roundKeys);
  __m128i k[11];
  // These are aligned loads, so roundKeys must lie on a 16-byte boundary; the data and chain use
  // unaligned loads and may lie anywhere.
  for (int r = 0; r < 11; r++) k[r] = _mm_load_si128(keys + r);
  __m128i vector = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  const __m128i* src = reinterpret_cast<const __m128i*>(in);
  __m128i* dst = reinterpret_cast<__m128i*>(out);
  // All eight ciphertext blocks are loaded before any plaintext is stored,
  // so out == in works.
  while (blocks >= 8) {
    __m128i c[8], x[8];
    for (int i = 0; i < 8; i++) {
      c[i] = _mm_loadu_si128(src + i);
      x[i] = _mm_xor_si128(c[i], k[10]);
    }
    // AESDEC applies InvMixColumns before it adds the key, which is the form ExpandKey prepares
    // for decryption.
    for (int r = 9; r >= 1; r--)
      for (int i = 0; i < 8; i++) x[i] = _mm_aesdec_si128(x[i], k[r]);
    for (int i = 0; i < 8; i++) x[i] = _mm_aesdeclast_si128(x[i], k[0]);
    _mm_storeu_si128(dst, _mm_xor_si128(x[0], vector));
    for (int i = 1; i < 8; i++) _mm_storeu_si128(dst + i, _mm_xor_si128(x[i], c[i - 1]));
    vector = c[7];
    src += 8;
    dst += 8;
    blocks -= 8;
  }
  // Handles what is left after the groups of eight: 21 blocks make two groups and five single
  // passes.
  while (blocks > 0) {
    const __m128i c = _mm_loadu_si128(src);
    __m128i x = _mm_xor_si128(c, k[10]);
    for (int r = 9; r >= 1; r--) x = _mm_aesdec_si128(x, k[r]);
    x = _mm_aesdeclast_si128(x, k[0]);
    _mm_storeu_si128(dst, _mm_xor_si128(x, vector));
    vector = c;
    src++;
    dst++;
    blocks--;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), vector);
}

AES_TARGET void EncryptCbcNative(const uint8_t* roundKeys, uint8_t chain[16], const uint8_t* in,
                                 uint8_t* out, size_t blocks) {
  const __m128i* keys = reinterpret_cast<const __m128i*>(roundKeys);
  __m128i k[11];
  for (int r = 0; r < 11; r++) k[r] = _mm_load_si128(keys + r);
  __m128i vector = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  for (size_t b = 0; b < blocks; b++) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * b));
    // The CBC vector and the first round key are both plain XORs ahead of round 1, so they are
    // merged here.
    x = _mm_xor_si128(_mm_xor_si128(x, vector), k[0]);
    for (int r = 1; r < 10; r++) x = _mm_aesenc_si128(x, k[r]);
    vector = _mm_aesenclast_si128(x, k[10]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b), vector);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), vector);
}
#undef AES_TARGET
#endif

}  // namespace

bool AesEngineAvailable(AesEngine engine) {
  return engine == AES_ENGINE_TABLE || (engine == AES_ENGINE_NATIVE && DetectCpuFeatures().Aes);
}

// An unavailable engine returns false and leaves the current one active. EnsureTables comes first
// so that its automatic choice cannot later replace the engine picked here.
bool AesUseEngine(AesEngine engine) {
  EnsureTables();
  if (!AesEngineAvailable(engine)) return false;
  ActiveEngine = engine;
  return true;
}

AesEngine AesActiveEngine() {
  EnsureTables();
  return ActiveEngine;
}

// Runs a complete Setup for decryption, so all fields are defined before the caller supplies its
// own key.
Aes128::Aes128() {
  static const uint8_t zero[16] = {};
  Setup(zero, zero, false);
}

Aes128::~Aes128() {
  Wipe();
}

// Starts a new CBC stream in one direction. The vector is copied, so the caller's buffer is not
// changed as the chain advances.
void Aes128::Setup(const uint8_t key[16], const uint8_t vector[16], bool encrypt) {
  EnsureTables();
  Encrypting = encrypt;
  memcpy(Chain, vector, 16);
  ExpandKey(key, encrypt, RoundKeys);
}

void Aes128::DecryptCbc(const uint8_t* in, uint8_t* out, size_t length) {
  const size_t blocks = length / 16;
  if (in == nullptr || out == nullptr || blocks == 0 || Encrypting) return;
#if VOK_X86
  if (ActiveEngine == AES_ENGINE_NATIVE) {
    DecryptCbcNative(RoundKeys, Chain, in, out, blocks);
    return;
  }
#elif VOK_ARM64
  if (ActiveEngine == AES_ENGINE_NATIVE) {
    AesDecryptCbcArm64(RoundKeys, Chain, in, out, blocks);
    return;
  }
#endif
  DecryptCbcTable(RoundKeys, Chain, in, out, blocks);
}

void Aes128::EncryptCbc(const uint8_t* in, uint8_t* out, size_t length) {
  const size_t blocks = length / 16;
  if (in == nullptr || out == nullptr || blocks == 0 || !Encrypting) return;
#if VOK_X86
  if (ActiveEngine == AES_ENGINE_NATIVE) {
    EncryptCbcNative(RoundKeys, Chain, in, out, blocks);
    return;
  }
#elif VOK_ARM64
  if (ActiveEngine == AES_ENGINE_NATIVE) {
    AesEncryptCbcArm64(RoundKeys, Chain, in, out, blocks);
    return;
  }
#endif
  EncryptCbcTable(RoundKeys, Chain, in, out, blocks);
}

// Clears the chain along with the keys, so a new Setup is needed before the object is used again.
void Aes128::Wipe() {
  explicit_bzero(RoundKeys, sizeof(RoundKeys));
  explicit_bzero(Chain, sizeof(Chain));
  Encrypting = false;
}
