// A small cache of large heap blocks in front of the C library's allocator,
// for the static module.
//
// musl's allocator gives every block of 64 KiB or so its own mapping and
// unmaps it when it is freed. The module allocates such blocks once per
// entry (the buffer of an output file, the piece of a stored copy), so a
// tree of many small files paid an mmap, an munmap and the page faults of
// fresh zeroed pages for each of them: a fifth of the speed of testing a
// tree and a third of extracting one, against the dynamic module on the
// host's C library, which serves these sizes from its heap.
//
// The link wraps malloc and free of the module's own code (-Wl,--wrap,
// cmake/static_module.cmake); the C library's internal calls are not
// affected, and calloc (the decoder's buffers, once per decoder) keeps
// taking fresh zeroed memory. Freed blocks between CACHE_MIN_SIZE and
// CACHE_MAX_SIZE are kept, up to CACHE_SLOTS of them and CACHE_MAX_BYTES
// together, and handed out again by malloc for a request they can hold
// without wasting more than half of themselves. Every cached block is an
// ordinary block of the allocator, so realloc and free work on it
// unchanged. The extraction's writer thread (extract/write_behind.h) may
// free while the main thread allocates, so the slots are taken under a spin
// lock (held for a few loads and stores); the break handler never allocates.
#include <malloc.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

extern "C" {
void* __real_malloc(size_t size);
void __real_free(void* p);
}

namespace {

enum : size_t {
  CACHE_SLOTS = 8,
  CACHE_MIN_SIZE = 16 * 1024,
  CACHE_MAX_SIZE = (1 << 20) + 64 * 1024,  // a stored copy's 1 MiB piece and slack
  CACHE_MAX_BYTES = 4 << 20,
};

void* CachedBlock[CACHE_SLOTS];
size_t CachedSize[CACHE_SLOTS];
size_t CachedBytes = 0;
std::atomic_flag CacheLock = ATOMIC_FLAG_INIT;

struct CacheGuard {
  CacheGuard() {
    while (CacheLock.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~CacheGuard() { CacheLock.clear(std::memory_order_release); }
};

// The smallest cached block that holds `size` bytes and is at most twice
// that; null when there is none.
void* TakeCached(size_t size) {
  const CacheGuard guard;
  int best = -1;
  for (int i = 0; i < int(CACHE_SLOTS); i++) {
    const size_t have = CachedSize[i];
    if (CachedBlock[i] == nullptr || have < size || have / 2 > size) continue;
    if (best < 0 || have < CachedSize[best]) best = i;
  }
  if (best < 0) return nullptr;
  void* const p = CachedBlock[best];
  CachedBlock[best] = nullptr;
  CachedBytes -= CachedSize[best];
  return p;
}

bool KeepCached(void* p) {
  const size_t have = malloc_usable_size(p);
  if (have < CACHE_MIN_SIZE || have > CACHE_MAX_SIZE) return false;
  const CacheGuard guard;
  if (CachedBytes + have > CACHE_MAX_BYTES) return false;
  for (int i = 0; i < int(CACHE_SLOTS); i++) {
    if (CachedBlock[i] != nullptr) continue;
    CachedBlock[i] = p;
    CachedSize[i] = have;
    CachedBytes += have;
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

void* __wrap_malloc(size_t size) {
  if (size >= CACHE_MIN_SIZE && size <= CACHE_MAX_SIZE) {
    void* const p = TakeCached(size);
    if (p != nullptr) return p;
  }
  return __real_malloc(size);
}

void __wrap_free(void* p) {
  if (p == nullptr || KeepCached(p)) return;
  __real_free(p);
}

}  // extern "C"
