// ZeroedPages: zeroed, writable blocks of the size asked, aligned to huge
// pages where they are mapped, and a fresh zeroed block after each Allocate.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "platform/zeroed_pages.h"

namespace {

bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

TEST(ZeroedPages, BlocksAreZeroedWritableAndFreshAfterEachAllocate) {
  // Sizes below, at and past the huge page size, and the LZ window's.
  for (const size_t bytes :
       {size_t(100), size_t(2) << 20, (size_t(2) << 20) + 1, size_t(4) << 20}) {
    ZeroedPages block;
    ASSERT_TRUE(block.Allocate(bytes)) << bytes;
    ASSERT_NE(block.Data, nullptr) << bytes;
    EXPECT_TRUE(AllZero(block.Data, bytes)) << bytes;
    block.Data[0] = 1;
    block.Data[bytes - 1] = 2;
    // A second block replaces the first, zeroed again.
    ASSERT_TRUE(block.Allocate(bytes)) << bytes;
    EXPECT_TRUE(AllZero(block.Data, bytes)) << bytes;
    memset(block.Data, 0x5A, bytes);
    block.Release();
    EXPECT_EQ(block.Data, nullptr) << bytes;
  }
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// On Linux the block starts at a huge page, so its whole huge pages can be
// backed by them (the sanitizer build takes the heap).
TEST(ZeroedPages, MappedBlocksStartAtAHugePage) {
  ZeroedPages block;
  ASSERT_TRUE(block.Allocate(size_t(4) << 20));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block.Data) % (uintptr_t(2) << 20), 0u);
}
#endif

}  // namespace
