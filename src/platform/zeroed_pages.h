// ZeroedPages: one zeroed block of memory that is read at random all over,
// on huge pages where the system offers them.
//
// The LZ decoder's 4 MiB window is read back anywhere up to its full size;
// with 4 KiB pages the far matches of large files also miss the address
// translation cache. On Linux the block is therefore mapped directly, aligned
// to 2 MiB, and its whole huge pages are offered with madvise (the system
// decides; with transparent huge pages off nothing changes). Anonymous
// mappings come zeroed and are backed only where they are touched. Elsewhere,
// when mapping fails, and in the sanitizer build (whose heap puts guard zones
// around the block), calloc.
#pragma once

#include <stddef.h>
#include <stdint.h>

class ZeroedPages {
 public:
  ZeroedPages() = default;
  ~ZeroedPages();
  ZeroedPages(const ZeroedPages&) = delete;
  ZeroedPages& operator=(const ZeroedPages&) = delete;

  // `bytes` zeroed bytes in Data, any block held before released; false
  // (Data null) when there is no memory.
  bool Allocate(size_t bytes);
  void Release();

  uint8_t* Data = nullptr;

 private:
  void* Mapped = nullptr;  // the mapping Data lies in, or null for the heap
  size_t MappedBytes = 0;
};
