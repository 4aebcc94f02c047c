#include "crypto/wipe_memory.h"

#include <atomic>

void WipeMemory(void* data, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  for (size_t i = 0; i < size; i++) p[i] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}
