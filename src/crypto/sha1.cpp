// SHA-1 with in-place block compression.
//
// Feed keeps the classic structure: complete the internal buffer, then
// compress the caller's whole blocks directly from the caller's memory, then
// keep the tail. The compression overwrites each block it works on with the
// message schedule, and that overwrite is observable: whole blocks of the
// caller's data end up holding W[64]..W[79] (little-endian), the buffer is
// altered at exactly the positions of those blocks.
//
// Scalar engine: the schedule runs in a 16-word circular window; after step
// 79 the window holds W[64+k] at position k, which is exactly what the block
// must hold, so it is written back once at the end instead of word by word.
// Nothing else reads the block meanwhile, so the result is the same.
//
// Sha1CompressBlocks runs the same compression over consecutive blocks and
// leaves them as they are; it serves data fed as a plain hash (the key
// derivation of short passwords) and keeps the state in registers between
// blocks.
//
// Native engine (arm64: sha1_arm64.cpp): SHA1RNDS4 does four rounds, SHA1NEXTE derives the next E,
// SHA1MSG1/SHA1MSG2 compute four schedule words at a time. The words sit in a
// lane in reverse order (the first word in the top lane), so the last four
// schedule groups are reversed back when written over the block.
#include "crypto/sha1.h"

#include <string.h>

#include "crypto/cpu_features.h"
#include "platform/byte_order.h"

#if VOK_X86
#include <immintrin.h>
#endif

static inline uint32_t Rotl(uint32_t v, int n) {
  return (v << n) | (v >> (32 - n));
}

// One step t of the 80; f and k per group of 20. For t >= 16 the schedule
// word replaces word t mod 16 of the window.
#define SHA1_W(t)                \
  ((t) < 16 ? w[(t)&15]          \
            : (w[(t)&15] = Rotl( \
                   w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1)))
#define SHA1_STEP(t, a, b, c, d, e, f, k)    \
  do {                                       \
    e += Rotl(a, 5) + (f) + (k) + SHA1_W(t); \
    b = Rotl(b, 30);                         \
  } while (0)
#define SHA1_F1(b, c, d) (d ^ (b & (c ^ d)))
#define SHA1_F2(b, c, d) (b ^ c ^ d)
#define SHA1_F3(b, c, d) ((b & c) | (d & (b | c)))
#define SHA1_FIVE(t, F, k)                        \
  SHA1_STEP(t, a, b, c, d, e, F(b, c, d), k);     \
  SHA1_STEP(t + 1, e, a, b, c, d, F(a, b, c), k); \
  SHA1_STEP(t + 2, d, e, a, b, c, F(e, a, b), k); \
  SHA1_STEP(t + 3, c, d, e, a, b, F(d, e, a), k); \
  SHA1_STEP(t + 4, b, c, d, e, a, F(c, d, e), k)

// The 80 steps on the block at `in`; the final schedule window goes to `out`
// when it is not null.
static inline void ScalarBlock(uint32_t state[5], const uint8_t* in, uint8_t* out) {
  uint32_t w[16];
  for (int i = 0; i < 16; i++) w[i] = LoadBE32(in + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  SHA1_FIVE(0, SHA1_F1, 0x5A827999u);
  SHA1_FIVE(5, SHA1_F1, 0x5A827999u);
  SHA1_FIVE(10, SHA1_F1, 0x5A827999u);
  SHA1_FIVE(15, SHA1_F1, 0x5A827999u);
  SHA1_FIVE(20, SHA1_F2, 0x6ED9EBA1u);
  SHA1_FIVE(25, SHA1_F2, 0x6ED9EBA1u);
  SHA1_FIVE(30, SHA1_F2, 0x6ED9EBA1u);
  SHA1_FIVE(35, SHA1_F2, 0x6ED9EBA1u);
  SHA1_FIVE(40, SHA1_F3, 0x8F1BBCDCu);
  SHA1_FIVE(45, SHA1_F3, 0x8F1BBCDCu);
  SHA1_FIVE(50, SHA1_F3, 0x8F1BBCDCu);
  SHA1_FIVE(55, SHA1_F3, 0x8F1BBCDCu);
  SHA1_FIVE(60, SHA1_F2, 0xCA62C1D6u);
  SHA1_FIVE(65, SHA1_F2, 0xCA62C1D6u);
  SHA1_FIVE(70, SHA1_F2, 0xCA62C1D6u);
  SHA1_FIVE(75, SHA1_F2, 0xCA62C1D6u);
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  if (out != nullptr)
    for (int i = 0; i < 16; i++) StoreLE32(out + 4 * i, w[i]);
}

void Sha1CompressScalar(uint32_t state[5], uint8_t block[64]) {
  ScalarBlock(state, block, block);
}

void Sha1BlocksScalar(uint32_t state[5], const uint8_t* data, size_t blocks) {
  for (size_t b = 0; b < blocks; b++) ScalarBlock(state, data + 64 * b, nullptr);
}

#undef SHA1_W
#undef SHA1_STEP
#undef SHA1_F1
#undef SHA1_F2
#undef SHA1_F3
#undef SHA1_FIVE

#if VOK_X86
// Group g (rounds 4g..4g+3). For g >= 4 the group's schedule words are
// computed first into slot g mod 4, which held group g-4. `e` alternates: it
// is derived from the ABCD of the group before.
#define SHA1_SCHEDULE(g)                                                               \
  m[(g)&3] = _mm_sha1msg2_epu32(                                                       \
      _mm_xor_si128(_mm_sha1msg1_epu32(m[(g)&3], m[((g) + 1) & 3]), m[((g) + 2) & 3]), \
      m[((g) + 3) & 3])
#define SHA1_GROUP(g)                             \
  do {                                            \
    if ((g) >= 4) SHA1_SCHEDULE(g);               \
    e = _mm_sha1nexte_epu32(prev, m[(g)&3]);      \
    prev = abcd;                                  \
    abcd = _mm_sha1rnds4_epu32(abcd, e, (g) / 5); \
  } while (0)

// The 80 rounds of one block on the SHA extensions. On entry m holds the
// block's words in host order and (abcdRun, eRun) the chaining state; on exit
// the state has the block added and m holds the last four schedule groups.
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void Sha1RoundsNative(
    __m128i& abcdRun, __m128i& eRun, __m128i m[4]) {
  const __m128i abcdStart = abcdRun;
  const __m128i eStart = eRun;
  __m128i abcd = abcdStart;
  __m128i e = _mm_add_epi32(eStart, m[0]);
  __m128i prev = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
  SHA1_GROUP(1);
  SHA1_GROUP(2);
  SHA1_GROUP(3);
  SHA1_GROUP(4);
  SHA1_GROUP(5);
  SHA1_GROUP(6);
  SHA1_GROUP(7);
  SHA1_GROUP(8);
  SHA1_GROUP(9);
  SHA1_GROUP(10);
  SHA1_GROUP(11);
  SHA1_GROUP(12);
  SHA1_GROUP(13);
  SHA1_GROUP(14);
  SHA1_GROUP(15);
  SHA1_GROUP(16);
  SHA1_GROUP(17);
  SHA1_GROUP(18);
  SHA1_GROUP(19);
  eRun = _mm_sha1nexte_epu32(prev, eStart);
  abcdRun = _mm_add_epi32(abcd, abcdStart);
}

__attribute__((target("sha,sse4.1,ssse3"))) void Sha1CompressNative(uint32_t state[5],
                                                                    uint8_t block[64]) {
  const __m128i reverseBytes = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i* lanes = reinterpret_cast<__m128i*>(block);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e = _mm_set_epi32(int(state[4]), 0, 0, 0);
  __m128i m[4];
  for (int i = 0; i < 4; i++) m[i] = _mm_shuffle_epi8(_mm_loadu_si128(lanes + i), reverseBytes);
  Sha1RoundsNative(abcd, e, m);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = uint32_t(_mm_extract_epi32(e, 3));
  // Groups 16..19 (W[64]..W[79]) are in slots 0..3, first word in the top lane.
  for (int i = 0; i < 4; i++) _mm_storeu_si128(lanes + i, _mm_shuffle_epi32(m[i], 0x1B));
}

// The same rounds over consecutive blocks with the state kept in registers
// and nothing written back: the path of data that must stay as it is.
__attribute__((target("sha,sse4.1,ssse3"))) void Sha1BlocksNative(uint32_t state[5],
                                                                  const uint8_t* data,
                                                                  size_t blocks) {
  if (blocks == 0) return;
  const __m128i reverseBytes = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e = _mm_set_epi32(int(state[4]), 0, 0, 0);
  for (size_t b = 0; b < blocks; b++) {
    const __m128i* lanes = reinterpret_cast<const __m128i*>(data + 64 * b);
    __m128i m[4];
    for (int i = 0; i < 4; i++) m[i] = _mm_shuffle_epi8(_mm_loadu_si128(lanes + i), reverseBytes);
    Sha1RoundsNative(abcd, e, m);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = uint32_t(_mm_extract_epi32(e, 3));
}

#undef SHA1_SCHEDULE
#undef SHA1_GROUP
#elif !VOK_ARM64  // the arm64 engine is in sha1_arm64.cpp
void Sha1CompressNative(uint32_t state[5], uint8_t block[64]) {
  Sha1CompressScalar(state, block);
}
void Sha1BlocksNative(uint32_t state[5], const uint8_t* data, size_t blocks) {
  Sha1BlocksScalar(state, data, blocks);
}
#endif

typedef void (*CompressFunction)(uint32_t state[5], uint8_t block[64]);
typedef void (*BlocksFunction)(uint32_t state[5], const uint8_t* data, size_t blocks);

static void ResolveCompress(uint32_t state[5], uint8_t block[64]);
static void ResolveBlocks(uint32_t state[5], const uint8_t* data, size_t blocks);

// Constant-initialised, so a Sha1 used during static initialisation works:
// the first compression resolves the engine.
static CompressFunction ActiveCompress = ResolveCompress;
static BlocksFunction ActiveBlocks = ResolveBlocks;

static void SetEngine(Sha1Engine engine) {
  const bool native = engine == SHA1_ENGINE_NATIVE;
  ActiveCompress = native ? Sha1CompressNative : Sha1CompressScalar;
  ActiveBlocks = native ? Sha1BlocksNative : Sha1BlocksScalar;
}

static void PickEngine() {
  SetEngine(DetectCpuFeatures().Sha ? SHA1_ENGINE_NATIVE : SHA1_ENGINE_SCALAR);
}

static void ResolveCompress(uint32_t state[5], uint8_t block[64]) {
  PickEngine();
  ActiveCompress(state, block);
}

static void ResolveBlocks(uint32_t state[5], const uint8_t* data, size_t blocks) {
  PickEngine();
  ActiveBlocks(state, data, blocks);
}

bool Sha1EngineAvailable(Sha1Engine engine) {
  return engine == SHA1_ENGINE_SCALAR || (engine == SHA1_ENGINE_NATIVE && DetectCpuFeatures().Sha);
}

bool Sha1UseEngine(Sha1Engine engine) {
  if (!Sha1EngineAvailable(engine)) return false;
  SetEngine(engine);
  return true;
}

Sha1Engine Sha1ActiveEngine() {
  if (ActiveCompress == ResolveCompress) PickEngine();
  return ActiveCompress == Sha1CompressNative ? SHA1_ENGINE_NATIVE : SHA1_ENGINE_SCALAR;
}

void Sha1CompressBlocks(uint32_t state[5], const uint8_t* data, size_t blocks) {
  ActiveBlocks(state, data, blocks);
}

void Sha1::Begin() {
  State[0] = 0x67452301u;
  State[1] = 0xEFCDAB89u;
  State[2] = 0x98BADCFEu;
  State[3] = 0x10325476u;
  State[4] = 0xC3D2E1F0u;
  Count[0] = 0;
  Count[1] = 0;
}

void Sha1::Compress(uint8_t block[64]) {
  ActiveCompress(State, block);
}

void Sha1::Feed(uint8_t* data, uint32_t length) {
  if (length == 0) return;
  uint32_t j = (Count[0] >> 3) & 63;
  const uint32_t bits = length << 3;
  Count[0] += bits;
  if (Count[0] < bits) Count[1]++;
  Count[1] += length >> 29;
  uint32_t i = 0;
  if (length >= 64 - j) {
    memcpy(Buffer + j, data, 64 - j);
    ActiveCompress(State, Buffer);
    for (i = 64 - j; length - i >= 64; i += 64) ActiveCompress(State, data + i);
    j = 0;
  }
  memcpy(Buffer + j, data + i, length - i);
}

void Sha1::Finish(uint32_t words[5]) {
  // The bit count before padding, most significant byte first.
  uint8_t lengthBytes[8];
  for (int k = 0; k < 4; k++) {
    lengthBytes[k] = uint8_t(Count[1] >> (24 - 8 * k));
    lengthBytes[4 + k] = uint8_t(Count[0] >> (24 - 8 * k));
  }
  // Padding goes straight into the buffer: the same bytes as feeding 0x80,
  // the zeros and the length one by one, and no caller memory involved.
  uint32_t j = (Count[0] >> 3) & 63;
  Buffer[j++] = 0x80;
  if (j > 56) {
    memset(Buffer + j, 0, 64 - j);
    ActiveCompress(State, Buffer);
    j = 0;
  }
  memset(Buffer + j, 0, 56 - j);
  memcpy(Buffer + 56, lengthBytes, 8);
  ActiveCompress(State, Buffer);
  for (int k = 0; k < 5; k++) words[k] = State[k];
  explicit_bzero(State, sizeof(State));
  explicit_bzero(Count, sizeof(Count));
  explicit_bzero(Buffer, sizeof(Buffer));
  explicit_bzero(lengthBytes, sizeof(lengthBytes));
}
