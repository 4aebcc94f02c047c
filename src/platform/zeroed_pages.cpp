// ZeroedPages: a mapping aligned to huge pages, or the heap.
#include "platform/zeroed_pages.h"

#include <stdlib.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VOK_ZEROED_HEAP_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOK_ZEROED_HEAP_ONLY 1
#endif
#endif

ZeroedPages::~ZeroedPages() {
  Release();
}

bool ZeroedPages::Allocate(size_t bytes) {
  Release();
#if defined(__linux__) && defined(MADV_HUGEPAGE) && !defined(VOK_ZEROED_HEAP_ONLY)
  const size_t huge = size_t(2) << 20;
  const size_t mapped = (bytes + 2 * huge - 1) & ~(huge - 1);
  void* const map =
      mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map != MAP_FAILED) {
    Mapped = map;
    MappedBytes = mapped;
    Data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(map) + huge - 1) &
                                      ~uintptr_t(huge - 1));
    // Only the whole huge pages inside the block: a partial one at its end
    // would be backed in full (up to 2 MiB more) for the few bytes in it.
    const size_t wholePages = bytes & ~(huge - 1);
    if (wholePages != 0) madvise(Data, wholePages, MADV_HUGEPAGE);
    return true;
  }
#endif
  Data = static_cast<uint8_t*>(calloc(1, bytes));
  return Data != nullptr;
}

void ZeroedPages::Release() {
#if defined(__linux__)
  if (Mapped != nullptr) {
    munmap(Mapped, MappedBytes);
    Mapped = nullptr;
    MappedBytes = 0;
    Data = nullptr;
  }
#endif
  free(Data);
  Data = nullptr;
}
