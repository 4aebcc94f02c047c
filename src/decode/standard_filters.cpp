// The seven standard filter programs, recognised by the length and CRC-32 of
// their byte-code and run natively.
//
// Each routine works on the machine exactly as its byte-code would: the input
// block at address 0, the data size in R[4], the block's position in the
// entry's output in R[6], parameters in R[0] and R[1], and the output place
// reported through the global words at 0x3C01C (size) and 0x3C020 (address).
// Routines that do not work in place write their output right behind the
// input, so they refuse blocks larger than 0x1DFFF bytes (two copies must fit
// below the global area); the in-place ones refuse blocks above 0x3BFFF.
// After those checks every index a routine forms stays below 0x3C003, so the
// routines need no further bounds checks whatever the registers hold; loops
// over channels are bounded by the block length and step in 64 bits, since a
// channel count from the archive may be any 32-bit value.
#include <string.h>

#include "crypto/cpu_features.h"
#include "crypto/crc32.h"
#include "decode/audio_predictor.h"
#include "decode/filter_machine.h"
#include "platform/byte_order.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// The search is inlined into each build of it, so that its scan's compares
// are compiled for the build's instruction set.
#if defined(__GNUC__)
#define VOK_INLINE_SEARCH __attribute__((always_inline))
#else
#define VOK_INLINE_SEARCH
#endif

namespace {

const uint32_t X86_MAX_BLOCK = 0x3BFFF;
const uint32_t SPLIT_MAX_BLOCK = 0x1DFFF;  // routines writing behind their input
const uint32_t X86_ADDRESS_SPAN = 0x1000000;

// One call's or jump's address at i + 1 converted back. Offsets and sums
// wrap at 32 bits like the byte-code's registers. By masks instead of
// branches: in real code the ranges mix unpredictably (calls and jumps to
// either side, and opcode bytes that are data). Addresses that need no change
// are stored back as they were.
inline void ConvertX86(uint8_t* d, uint32_t i, uint32_t pos) {
  const uint32_t a = LoadLE32(d + i + 1);
  const uint32_t o = pos + i + 1;
  const uint32_t negative = -uint32_t(int32_t(a) < 0);
  const uint32_t fromNegative = negative & -uint32_t(int32_t(a + o) >= 0);
  const uint32_t fromPositive = ~negative & -uint32_t(a < X86_ADDRESS_SPAN);
  StoreLE32(d + i + 1, a + (X86_ADDRESS_SPAN & fromNegative) - (o & fromPositive));
}

#if defined(__SSE2__)
// The opcode bytes among 64 at p, as bits. With jumps, E8 and E9 are the two
// bytes that read E9 once their lowest bit is set, so one compare finds both.
struct X86ScanSse2 {
  explicit X86ScanSse2(bool jumps)
      : LowBit(_mm_set1_epi8(jumps ? 1 : 0)), Target(_mm_set1_epi8(char(jumps ? 0xE9 : 0xE8))) {}
  uint64_t Mask16(const uint8_t* p) const {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, LowBit), Target)));
  }
  uint64_t Mask(const uint8_t* p) const {
    return Mask16(p) | Mask16(p + 16) << 16 | Mask16(p + 32) << 32 | Mask16(p + 48) << 48;
  }
  __m128i LowBit, Target;
};

#if VOK_X86
// The same in two 32-byte compares, for processors with AVX2. Its member is
// compiled for AVX2 only; the search that uses it is, as a whole, too.
struct X86ScanAvx2 {
  explicit X86ScanAvx2(bool jumps) : LowBit(jumps ? 1 : 0), Target(jumps ? 0xE9 : 0xE8) {}
  __attribute__((target("avx2"))) uint64_t Mask32(__m256i v) const {
    const __m256i low = _mm256_set1_epi8(char(LowBit));
    const __m256i target = _mm256_set1_epi8(char(Target));
    return uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(v, low), target)));
  }
  __attribute__((target("avx2"))) uint64_t Mask(const uint8_t* p) const {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    return Mask32(a) | Mask32(b) << 32;
  }
  __attribute__((target("avx2"))) uint64_t CopyMask(const uint8_t* from, uint8_t* to) const {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), b);
    return Mask32(a) | Mask32(b) << 32;
  }
  uint8_t LowBit, Target;
};
#endif

// One step's opcodes, at d + i, taken from its mask: false once the search
// has passed `last`. `skip` carries the address bytes that run into the next
// step.
VOK_INLINE_SEARCH inline bool TakeStep(uint8_t* d, uint32_t i, uint32_t last, uint32_t pos,
                                       uint64_t mask, uint32_t& skip) {
  mask &= ~0ull << skip;
  skip = 0;
  while (mask != 0) {
    const uint32_t at = uint32_t(__builtin_ctzll(mask));
    if (i + at > last) return false;
    ConvertX86(d, i + at, pos);
    const uint32_t next = at + 5;
    if (next >= 64) {
      skip = next - 64;
      break;
    }
    mask &= ~0ull << next;
  }
  return true;
}

// 64 bytes per step as one mask, and every opcode of a step taken from it:
// real code has one about every 45 bytes, so a search that stops at each
// would branch unpredictably on every piece. The loads from any i <= last
// end at most 63 bytes past the block, and a block ends well below the
// machine's memory end (X86_MAX_BLOCK). The address bytes an opcode
// converts lie behind it, so the mask, taken before, only needs them
// cleared; those running into the next step are skipped there.
//
// With `from` other than d the block comes from there. With CopyAhead (the
// AVX2 build; the SSE2 build, for older processors, copies first and keeps
// the module small) it is copied as the search goes, one step ahead of the
// conversions (an address may run four bytes
// into the next step, which must be in place by then): one pass over bytes
// that, in the decoder's window, have mostly left the cache, instead of a
// copy and a second pass. The masks then come from the bytes as copied,
// which differ from d's only in address bytes the skip leaves alone. The
// loads from `from` stay inside the block; the last steps are copied
// whole, and searched in place.
template <bool CopyAhead, class Scan>
VOK_INLINE_SEARCH inline void SearchX86(uint8_t* d, const uint8_t* from, uint32_t n, uint32_t pos,
                                        const Scan& scan) {
  const uint32_t last = n - 5;  // the last position an opcode is looked for at
  uint32_t skip = 0;            // bytes at the start of the next step to leave alone
  uint32_t i = 0;
  if constexpr (CopyAhead) {
    if (from != d && n >= 128) {
      uint64_t mask = scan.CopyMask(from, d);
      for (; n - i >= 128; i += 64) {
        const uint64_t next = scan.CopyMask(from + i + 64, d + i + 64);
        TakeStep(d, i, last, pos, mask, skip);  // i + 63 < last: never at the end
        mask = next;
      }
      // Step i is in place, the bytes behind it not yet; from step i on
      // the search goes on in place.
      memcpy(d + i + 64, from + i + 64, n - i - 64);
      from = d;
    }
  }
  if (from != d) memcpy(d, from, n);
  for (; i <= last; i += 64)
    if (!TakeStep(d, i, last, pos, scan.Mask(d + i), skip)) return;
}

#if VOK_X86
__attribute__((target("avx2"))) void SearchX86Avx2(uint8_t* d, const uint8_t* from, uint32_t n,
                                                   uint32_t pos, bool jumps) {
  SearchX86<true>(d, from, n, pos, X86ScanAvx2(jumps));
}
#endif
#endif  // __SSE2__

// Opcodes (E8, or E9 with `jumps`) are looked for from 0 to n - 5; the four
// address bytes behind one are skipped, so the next is looked for behind
// them. The block is at d, or at `from` (outside the machine's memory) to be
// copied to d.
void RunX86(uint8_t* d, const uint8_t* from, uint32_t n, uint32_t pos, bool jumps, int engine) {
  if (n > X86_MAX_BLOCK) return;
  if (n < 5) {
    if (from != d) memcpy(d, from, n);
    return;
  }
#if defined(__SSE2__)
#if VOK_X86
  if (engine == X86_SEARCH_AVX2 && DetectCpuFeatures().Avx2) {
    SearchX86Avx2(d, from, n, pos, jumps);
    return;
  }
#endif
  if (engine != X86_SEARCH_PORTABLE) {
    SearchX86<false>(d, from, n, pos, X86ScanSse2(jumps));
    return;
  }
#endif
  (void)engine;
  if (from != d) memcpy(d, from, n);
  for (uint32_t i = 0; i <= n - 5; i++) {
    if (d[i] == 0xE8 || (jumps && d[i] == 0xE9)) {
      ConvertX86(d, i, pos);
      i += 4;
    }
  }
}

void RunIa64(uint8_t* d, uint32_t n, uint32_t pos) {
  static const uint8_t SlotMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  if (n > X86_MAX_BLOCK || n <= 21) return;
  uint32_t bundleNo = pos >> 4;
  for (uint32_t i = 0; i < n - 21; i += 16, bundleNo++) {
    uint8_t* bundle = d + i;
    const int t = int(bundle[0] & 0x1F) - 16;
    if (t < 0) continue;
    const uint32_t mask = SlotMasks[t];
    for (uint32_t slot = 0; slot < 3; slot++) {
      if (!(mask & (1u << slot))) continue;
      const uint32_t typeBit = 42 + 41 * slot;
      if (((LoadLE32(bundle + typeBit / 8) >> (typeBit % 8)) & 15) != 5) continue;
      const uint32_t fieldBit = 18 + 41 * slot;
      uint8_t* p = bundle + fieldBit / 8;
      const uint32_t shift = fieldBit % 8;
      const uint32_t word = LoadLE32(p);
      const uint32_t field = ((word >> shift) - bundleNo) & 0xFFFFF;
      StoreLE32(p, (word & ~(0xFFFFFu << shift)) | (field << shift));
    }
  }
}

void RunDelta(uint8_t* d, uint32_t n, uint32_t channels) {
  if (n > SPLIT_MAX_BLOCK) return;
  const uint8_t* src = d;
  for (uint32_t k = 0; k < channels && k < n; k++) {
    uint8_t prev = 0;
    for (uint64_t dst = n + k; dst < 2 * n; dst += channels) {
      prev = uint8_t(prev - *src++);
      d[dst] = prev;
    }
  }
}

inline int Abs(int v) {
  return v < 0 ? -v : v;
}

void RunRgb(uint8_t* d, uint32_t n, uint32_t widthReg, uint32_t posR) {
  if (n > SPLIT_MAX_BLOCK) return;
  // The row width comes from a register; as an unsigned value minus 3 it is
  // at least -3, so i - width never exceeds i + 3.
  const int64_t width = int64_t(widthReg) - 3;
  const uint8_t* src = d;
  uint8_t* out = d + n;
  for (uint32_t k = 0; k < 3; k++) {
    uint32_t prev = 0;
    for (uint32_t i = k; i < n; i += 3) {
      uint32_t predicted = prev;
      const int64_t up = int64_t(i) - width;
      if (up >= 3) {
        const int u = out[up], ul = out[up - 3], p = int(prev);
        const int q = p + u - ul;
        const int pa = Abs(q - p), pb = Abs(q - u), pc = Abs(q - ul);
        if (pa <= pb && pa <= pc)
          predicted = uint32_t(p);
        else if (pb <= pc)
          predicted = uint32_t(u);
        else
          predicted = uint32_t(ul);
      }
      prev = (predicted - *src++) & 0xFF;
      out[i] = uint8_t(prev);
    }
  }
  for (int64_t i = posR; i < int64_t(n) - 2; i += 3) {
    out[i] = uint8_t(out[i] + out[i + 1]);
    out[i + 2] = uint8_t(out[i + 2] + out[i + 1]);
  }
}

void RunAudio(uint8_t* d, uint32_t n, uint32_t channels) {
  if (n > SPLIT_MAX_BLOCK) return;
  const uint8_t* src = d;
  uint8_t* out = d + n;
  for (uint32_t k = 0; k < channels && k < n; k++) {
    AudioPredictor predictor;
    for (uint64_t i = k; i < n; i += channels) {
      const uint32_t b = *src++;
      const uint32_t v = predictor.Predict() - b;
      out[i] = uint8_t(v);
      predictor.Update(b, v);
    }
  }
}

// Returns the number of bytes written behind the input.
uint32_t RunEscape(uint8_t* d, uint32_t n) {
  uint32_t src = 0, dst = n;
  while (src < n) {
    uint8_t b = d[src++];
    // A 2 as the last input byte takes the byte behind the input, as the
    // byte-code does; that is the first output byte, inside memory.
    if (b == 2) {
      const uint8_t x = d[src++];
      b = x == 2 ? 2 : uint8_t(x - 32);
    }
    d[dst++] = b;
  }
  return dst - n;
}

}  // namespace

X86SearchEngine BestX86Search() {
#if defined(__SSE2__)
  return DetectCpuFeatures().Avx2 ? X86_SEARCH_AVX2 : X86_SEARCH_SSE2;
#else
  return X86_SEARCH_PORTABLE;
#endif
}

int FilterMachine::StandardKind(const uint8_t* code, int size) {
  if (size <= 0) return STD_NONE;
  bool lengthKnown = false;
  for (const StandardProgram& e : STANDARD_PROGRAMS) lengthKnown |= e.Length == size;
  if (!lengthKnown) return STD_NONE;
  const uint32_t crc = ~Crc32Update(0xFFFFFFFFu, code, size_t(size));
  for (const StandardProgram& e : STANDARD_PROGRAMS)
    if (e.Length == size && e.Crc == crc) return e.Kind;
  return STD_NONE;
}

void FilterMachine::RunStandard(int kind) {
  Allocate();
  uint8_t* d = Memory;
  const uint32_t n = R[4], pos = R[6];
  // The block LoadAndInvoke left to load: the x86 search copies it as it
  // goes when it covers exactly the block; everything else finds it in
  // memory as after LoadBytes.
  const uint8_t* from = d;
  if (PendingInput != nullptr) {
    const bool x86 = kind == STD_X86_CALL || kind == STD_X86_CALL_JUMP;
    if (x86 && PendingSize == n && n <= X86_MAX_BLOCK)
      from = PendingInput;
    else
      LoadBytes(0, PendingInput, PendingSize);
    PendingInput = nullptr;
  }
  switch (kind) {
    case STD_X86_CALL:
    case STD_X86_CALL_JUMP:
      RunX86(d, from, n, pos, kind == STD_X86_CALL_JUMP, X86Search);
      break;
    case STD_IA64:
      RunIa64(d, n, pos);
      break;
    case STD_DELTA:
      SetWord(FM_GLOBAL_ADDR + FMG_OUTPUT_ADDR, n);
      RunDelta(d, n, R[0]);
      break;
    case STD_RGB:
      SetWord(FM_GLOBAL_ADDR + FMG_OUTPUT_ADDR, n);
      RunRgb(d, n, R[0], R[1]);
      break;
    case STD_AUDIO:
      SetWord(FM_GLOBAL_ADDR + FMG_OUTPUT_ADDR, n);
      RunAudio(d, n, R[0]);
      break;
    case STD_ESCAPE:
      if (n > SPLIT_MAX_BLOCK) break;
      SetWord(FM_GLOBAL_ADDR + FMG_OUTPUT_SIZE, RunEscape(d, n));
      SetWord(FM_GLOBAL_ADDR + FMG_OUTPUT_ADDR, n);
      break;
    default:
      break;
  }
}
