// PpmArena: the PPM model's private memory.
//
// One block of 1 to 256 MB holds everything the model builds: the text of
// the characters coded so far grows upward from HeapBase, contexts (one
// 12-byte unit each) are cut downward from UnitsHigh, state arrays (two 6-byte
// states per unit) upward from UnitsLow. Freed blocks go to 38 last-in
// first-out lists, one per size class; when a class runs dry the slow path
// merges adjacent free blocks (every 255th slow allocation), splits a larger
// block, or finally cuts units from the top of the text area, moving
// UnitsBase and TextLimit down together.
//
// Every one of these decisions is part of the format: the model restarts when
// a request fails or the text meets TextLimit, and the encoder that wrote the
// stream restarted on the same character. So the accounting below follows the
// format's rules to the byte, including the order in which lists are walked.
//
// References are 32-bit byte offsets into the allocation. The first unit of
// the allocation is padding that is never handed out and stays zero: offset 0
// means "none", and a stray read through a none reference sees a zero record
// instead of leaving the allocation. HeapBase is therefore 12, and HeapLast is
// HeapBase plus the format's allocation size minus one unit.
//
// Free blocks are linked through their first 4 bytes. While merging, a free
// block carries the mark 0xFFFF in bytes 0-1, its size in units in bytes 2-3
// and two links in bytes 4-7 and 8-11. The memory is zeroed when it is
// allocated, so that bytes never written cannot read as that mark.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "platform/byte_order.h"
#include "platform/zeroed_pages.h"

enum {
  ARENA_UNIT = 12,
  ARENA_CLASSES = 38,
  ARENA_MAX_UNITS = 128,
  // The leading padding unit; offset 0 is the "none" reference.
  ARENA_PAD = ARENA_UNIT,
};

class PpmArena {
 public:
  PpmArena();
  ~PpmArena();
  PpmArena(const PpmArena&) = delete;
  PpmArena& operator=(const PpmArena&) = delete;

  // Holds `megabytes` MB (1..256) from now on; keeps the memory when the size
  // is unchanged. No memory ends the program (ErrorState::OutOfMemory).
  void Open(int megabytes);
  void Release();
  // The largest arena Open takes, in MB. The module keeps 256 (the format's
  // largest); fuzz targets lower it, so that no input makes every run
  // allocate and clear 256 MB (the model then restarts sooner).
  static int MegabytesLimit;
  // Forgets every allocation: free lists empty, text and unit areas reset.
  void Clear();

  // Size in bytes, 0 when no memory is held.
  uint32_t Size() const { return SizeBytes; }

  // One unit for a context; 0 when none is left.
  uint32_t TakeContext() {
    if (UnitsHigh != UnitsLow) return UnitsHigh -= ARENA_UNIT;
    if (SpareChains[0]) return Pop(0);
    return TakeUnitsSlow(0);
  }
  // A block of n units (1..128), rounded up to its size class; 0 when none.
  uint32_t TakeUnits(int n) {
    const int i = IndexOfUnits[n - 1];
    if (SpareChains[i]) return Pop(i);
    const uint32_t bytes = uint32_t(UnitsOfIndex[i]) * ARENA_UNIT;
    if (UnitsHigh - UnitsLow >= bytes) {
      const uint32_t block = UnitsLow;
      UnitsLow += bytes;
      return block;
    }
    return TakeUnitsSlow(i);
  }
  void GiveUnits(uint32_t block, int n) { Push(block, IndexOfUnits[n - 1]); }
  // The array of n units enlarged to n + 1 (possibly moved); 0 when no memory
  // is left (the old array is then kept).
  uint32_t GrowUnits(uint32_t array, int n);
  // The array reduced from u to v units (possibly moved).
  uint32_t CutUnits(uint32_t array, int u, int v);

  uint8_t* At(uint32_t ref) const { return Base + ref; }
  uint8_t* Memory() const { return Base; }

  // Layout fields (offsets); see the essay above.
  uint32_t HeapBase = ARENA_PAD;
  uint32_t TextPos = 0;
  uint32_t TextLimit = 0;
  uint32_t UnitsBase = 0;
  uint32_t UnitsLow = 0;
  uint32_t UnitsHigh = 0;
  uint32_t HeapLast = 0;
  uint8_t MergeCountdown = 0;
  uint32_t SpareChains[ARENA_CLASSES] = {};

  uint8_t UnitsOfIndex[ARENA_CLASSES];
  uint8_t IndexOfUnits[ARENA_MAX_UNITS];

 private:
  uint32_t TakeUnitsSlow(int i);
  void Split(uint32_t block, int from, int to);
  void Merge();

  void Push(uint32_t block, int list) {
    Store32(block, SpareChains[list]);
    SpareChains[list] = block;
  }
  uint32_t Pop(int list) {
    const uint32_t block = SpareChains[list];
    SpareChains[list] = Load32(block);
    return block;
  }
  uint32_t Load32(uint32_t ref) const { return LoadLE32(Base + ref); }
  void Store32(uint32_t ref, uint32_t v) { StoreLE32(Base + ref, v); }
  uint32_t Load16(uint32_t ref) const { return LoadLE16(Base + ref); }
  void Store16(uint32_t ref, uint32_t v) { StoreLE16(Base + ref, v); }

  ZeroedPages Pages;
  uint8_t* Base = nullptr;  // Pages.Data
  uint32_t SizeBytes = 0;
  uint32_t AllocBytes = 0;
};
