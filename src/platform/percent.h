// Percent: part * 100 / total, truncated; 0 when total is 0, 100 when part
// exceeds total. Used by the progress display and the listing. The result
// always lies in 0..100: sizes read from an archive may be anything, and a
// negative value (a 64-bit field above 2^63) gives 0 rather than nonsense.
#pragma once

#include <stdint.h>

inline int Percent(int64_t part, int64_t total) {
  if (total <= 0 || part <= 0) return 0;
  if (part > total) return 100;
  // The product needs more than 64 bits for parts above INT64_MAX / 100.
  return int(static_cast<__int128>(part) * 100 / total);
}
