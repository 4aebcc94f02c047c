// PpmArena: allocation, splitting and merging of 12-byte units. See the header
// for the layout; every rule here decides when the model restarts.
#include "decode/ppm_arena.h"

#include <string.h>

#include "base/error_state.h"

namespace {

// Mark of a free block while merging (bytes 0-1).
const uint32_t FREE_MARK = 0xFFFF;
// Merged sizes must stay below this (the size field is 16 bits).
const uint32_t MERGE_LIMIT = 0x10000;

}  // namespace

PpmArena::PpmArena() {
  // Size classes: 1, 2, 3, 4, then steps of 2 up to 12, of 3 up to 24, of 4
  // up to 128.
  int units = 1;
  for (int i = 0; i < ARENA_CLASSES; i++) {
    UnitsOfIndex[i] = uint8_t(units);
    units += i < 3 ? 1 : i < 7 ? 2 : i < 11 ? 3 : 4;
  }
  int index = 0;
  for (int n = 1; n <= ARENA_MAX_UNITS; n++) {
    if (UnitsOfIndex[index] < n) index++;
    IndexOfUnits[n - 1] = uint8_t(index);
  }
}

PpmArena::~PpmArena() {
  Release();
}

void PpmArena::Release() {
  Pages.Release();
  Base = nullptr;
  SizeBytes = 0;
  AllocBytes = 0;
}

int PpmArena::MegabytesLimit = 256;

void PpmArena::Open(int megabytes) {
  if (megabytes > MegabytesLimit) megabytes = MegabytesLimit;
  const uint32_t size = uint32_t(megabytes) << 20;
  if (Base && size == SizeBytes) return;
  Release();
  // The format's block is (size / 12) * 12 + 12 bytes; ours has the padding
  // unit in front.
  const uint32_t heap = size / ARENA_UNIT * ARENA_UNIT + ARENA_UNIT;
  // The model walks its memory at random, one context and one state list per
  // symbol: huge pages spare it most address translation misses.
  if (!Pages.Allocate(size_t(heap) + ARENA_PAD)) ErrState.OutOfMemory();
  Base = Pages.Data;
  SizeBytes = size;
  AllocBytes = heap + ARENA_PAD;
  HeapBase = ARENA_PAD;
  HeapLast = HeapBase + heap - ARENA_UNIT;
}

void PpmArena::Clear() {
  memset(SpareChains, 0, sizeof(SpareChains));
  MergeCountdown = 0;
  const uint32_t part2 = 84 * (SizeBytes / 96);
  const uint32_t part1 = SizeBytes - part2;
  TextPos = HeapBase;
  UnitsBase = UnitsLow = TextLimit = HeapBase + part1;
  UnitsHigh = UnitsLow + part2;
}

void PpmArena::Split(uint32_t block, int from, int to) {
  int rest = UnitsOfIndex[from] - UnitsOfIndex[to];
  uint32_t p = block + uint32_t(UnitsOfIndex[to]) * ARENA_UNIT;
  const int j = IndexOfUnits[rest - 1];
  if (UnitsOfIndex[j] != rest) {
    const int k = UnitsOfIndex[j - 1];
    Push(p, j - 1);
    p += uint32_t(k) * ARENA_UNIT;
    rest -= k;
  }
  Push(p, IndexOfUnits[rest - 1]);
}

uint32_t PpmArena::TakeUnitsSlow(int i) {
  if (MergeCountdown == 0) {
    MergeCountdown = 255;
    Merge();
    if (SpareChains[i]) return Pop(i);
  }
  for (int j = i + 1; j < ARENA_CLASSES; j++) {
    if (SpareChains[j]) {
      const uint32_t block = Pop(j);
      Split(block, j, i);
      return block;
    }
  }
  MergeCountdown--;
  const uint32_t k = uint32_t(UnitsOfIndex[i]) * ARENA_UNIT;
  if (TextLimit - TextPos > k) {
    TextLimit -= k;
    UnitsBase -= k;
    return UnitsBase;
  }
  return 0;
}

// All free blocks go into one circular doubly linked list (newest first);
// each block then absorbs the marked blocks directly behind it, and the
// results are cut back into size classes. The list's head is not in the
// arena: offset 0 stands for it, with its two links held here.
void PpmArena::Merge() {
  uint32_t headNext = 0, headPrev = 0;
  auto next = [&](uint32_t b) { return b ? Load32(b + 4) : headNext; };
  auto prev = [&](uint32_t b) { return b ? Load32(b + 8) : headPrev; };
  auto setNext = [&](uint32_t b, uint32_t v) {
    if (b)
      Store32(b + 4, v);
    else
      headNext = v;
  };
  auto setPrev = [&](uint32_t b, uint32_t v) {
    if (b)
      Store32(b + 8, v);
    else
      headPrev = v;
  };

  if (UnitsLow != UnitsHigh) Base[UnitsLow] = 0;

  for (int list = 0; list < ARENA_CLASSES; list++) {
    while (SpareChains[list]) {
      const uint32_t b = Pop(list);
      Store16(b, FREE_MARK);
      Store16(b + 2, UnitsOfIndex[list]);
      const uint32_t first = headNext;
      setNext(b, first);
      setPrev(b, 0);
      setPrev(first, b);
      headNext = b;
    }
  }

  for (uint32_t b = headNext; b != 0; b = next(b)) {
    for (;;) {
      const uint32_t size = Load16(b + 2);
      const uint32_t behind = b + size * ARENA_UNIT;
      // A reference past the allocation cannot be a free block; valid
      // streams never get there, corrupt ones must not read outside.
      if (behind > AllocBytes - 4) break;
      if (Load16(behind) != FREE_MARK) break;
      const uint32_t behindSize = Load16(behind + 2);
      if (size + behindSize >= MERGE_LIMIT) break;
      const uint32_t n = next(behind), p = prev(behind);
      setNext(p, n);
      setPrev(n, p);
      Store16(b + 2, size + behindSize);
    }
  }

  while (headNext != 0) {
    uint32_t b = headNext;
    const uint32_t n = next(b);
    setNext(0, n);
    setPrev(n, 0);
    int s = int(Load16(b + 2));
    for (; s > ARENA_MAX_UNITS; s -= ARENA_MAX_UNITS, b += ARENA_MAX_UNITS * ARENA_UNIT) {
      Push(b, ARENA_CLASSES - 1);
    }
    int j = IndexOfUnits[s - 1];
    if (UnitsOfIndex[j] != s) {
      j--;
      const int k = s - UnitsOfIndex[j];
      Push(b + uint32_t(s - k) * ARENA_UNIT, k - 1);
    }
    Push(b, j);
  }
}

uint32_t PpmArena::GrowUnits(uint32_t array, int n) {
  if (n < 1 || n >= ARENA_MAX_UNITS) return 0;  // only a corrupt model asks
  const int i0 = IndexOfUnits[n - 1];
  if (i0 == IndexOfUnits[n]) return array;
  const uint32_t grown = TakeUnits(n + 1);
  if (!grown) return 0;
  memcpy(Base + grown, Base + array, size_t(n) * ARENA_UNIT);
  Push(array, i0);
  return grown;
}

uint32_t PpmArena::CutUnits(uint32_t array, int u, int v) {
  const int a = IndexOfUnits[u - 1];
  const int b = IndexOfUnits[v - 1];
  if (a == b) return array;
  if (SpareChains[b]) {
    const uint32_t cut = Pop(b);
    memcpy(Base + cut, Base + array, size_t(v) * ARENA_UNIT);
    Push(array, a);
    return cut;
  }
  Split(array, a, b);
  return array;
}
