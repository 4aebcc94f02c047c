// A pool of large zeroed blocks for the fuzz targets.
//
// Every input builds fresh decoders, and each takes its big blocks with
// calloc: the LZ window (4 MiB), the PPM model's memory (1-4 MB), the filter
// machine's memory (256 KiB). The sanitizer allocator maps each such block
// anew, clears it page by page and poisons it again on free, which cost more
// than decoding a typical input. The targets link with calloc, free and
// realloc wrapped (fuzz/CMakeLists.txt): a freed large block is kept here,
// poisoned, and a later calloc of the same size gets it back cleared: its
// whole pages are handed back to the system (they read as zero and cost a
// fault only where the next input touches them), the ends are cleared. The
// module sees exactly what calloc promises, so an input decodes as it would
// alone, and a use after free still trips the sanitizer (use-after-poison).
//
// Include in exactly one file of a target.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOK_POOL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VOK_POOL_ASAN 1
#endif
#ifdef VOK_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define VOK_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VOK_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#ifndef VOK_POOL_POISON
#define VOK_POOL_POISON(p, n) ((void)(p), (void)(n))
#define VOK_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

extern "C" void* __real_calloc(size_t count, size_t size);
extern "C" void __real_free(void* p);
extern "C" void* __real_realloc(void* p, size_t size);

namespace {

// Blocks below this size come from the allocator's size classes, cheap as
// they are.
const size_t POOL_MIN_BYTES = 128 << 10;
const int POOL_SLOTS = 12;

struct PoolSlot {
  void* Block;
  size_t Bytes;
  bool InUse;
};
PoolSlot poolSlots[POOL_SLOTS];

PoolSlot* PoolFind(const void* p) {
  if (p == nullptr) return nullptr;
  for (PoolSlot& s : poolSlots)
    if (s.Block == p) return &s;
  return nullptr;
}

void PoolClear(uint8_t* block, size_t bytes) {
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (uintptr_t(block) + page - 1) & ~(page - 1);
  const uintptr_t end = (uintptr_t(block) + bytes) & ~(page - 1);
  if (end > start && madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED) == 0) {
    memset(block, 0, start - uintptr_t(block));
    memset(reinterpret_cast<uint8_t*>(end), 0, uintptr_t(block) + bytes - end);
    return;
  }
  memset(block, 0, bytes);
}

// After a run that ended through exit() (the walk target jumps back over
// the frames that owned its blocks), the blocks still in use are unreachable:
// they return to the pool.
inline void PoolReclaimAbandoned() {
  for (PoolSlot& s : poolSlots)
    if (s.Block != nullptr && s.InUse) {
      s.InUse = false;
      VOK_POOL_POISON(s.Block, s.Bytes);
    }
}

}  // namespace

extern "C" void* __wrap_calloc(size_t count, size_t size) {
  if (count != 0 && size > SIZE_MAX / count) return __real_calloc(count, size);
  const size_t bytes = count * size;
  if (bytes < POOL_MIN_BYTES) return __real_calloc(count, size);
  for (PoolSlot& s : poolSlots)
    if (s.Block != nullptr && !s.InUse && s.Bytes == bytes) {
      s.InUse = true;
      VOK_POOL_UNPOISON(s.Block, bytes);
      PoolClear(static_cast<uint8_t*>(s.Block), bytes);
      return s.Block;
    }
  void* block = __real_calloc(count, size);
  if (block == nullptr) return nullptr;
  for (PoolSlot& s : poolSlots)
    if (s.Block == nullptr) {
      s = PoolSlot{block, bytes, true};
      break;
    }
  return block;
}

extern "C" void __wrap_free(void* p) {
  if (PoolSlot* s = PoolFind(p)) {
    s->InUse = false;
    VOK_POOL_POISON(p, s->Bytes);
    return;
  }
  __real_free(p);
}

extern "C" void* __wrap_realloc(void* p, size_t size) {
  if (PoolSlot* s = PoolFind(p)) {
    // Leaves the pool: the allocator moves or frees it from now on.
    *s = PoolSlot{nullptr, 0, false};
  }
  return __real_realloc(p, size);
}
